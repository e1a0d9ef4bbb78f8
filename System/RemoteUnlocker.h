#pragma once

#include "Protocol/HostError.h"
#include "Support/Bytes.h"
#include "Support/Crypto.h"
#include "System/SerialWorker.h"
#include "System/UnlockPlatform.h"
#include "System/WipedBuffer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Unlocks the lock screen with the login password a client sends encrypted: types it into the screen
// locker and watches the lock state. One attempt at a time; three failures lock it out for 300 s. The
// decrypted password lives only in wiped buffers and is never logged.
class RemoteUnlocker {
public:
    using Completion = std::function<void(std::optional<HostError> error, bool alreadyUnlocked)>;

    // Time and waiting, replaceable so tests run on virtual time.
    struct Clock {
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
        std::function<std::chrono::steady_clock::time_point()> steadyNow = [] {
            return std::chrono::steady_clock::now();
        };
        // Empty: a real wait, cut short when the unlocker is destroyed.
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    // The rest of the host. Empty functions read as false / do nothing. Each may be called from the
    // unlocker's worker thread and must hold its target weakly.
    struct Hooks {
        std::function<bool()> allowRemoteUnlock;
        std::function<bool()> autoPrivacyMode;
        std::function<void()> broadcastHostState;
        std::function<void()> enablePrivacyShield;
        // Runs the task once, `delay` from now, on a thread of the scheduler's choosing.
        std::function<void(std::chrono::seconds delay, std::function<void()> task)> schedule;
    };

    RemoteUnlocker(std::shared_ptr<UnlockPlatform> platform, Hooks hooks);
    RemoteUnlocker(std::shared_ptr<UnlockPlatform> platform, Hooks hooks, Clock clock);
    RemoteUnlocker(const RemoteUnlocker&) = delete;
    RemoteUnlocker& operator=(const RemoteUnlocker&) = delete;
    // Cuts a running attempt short (no Return is pressed after an interrupted password) and waits for it.
    ~RemoteUnlocker();

    // HKDF-SHA-256 of the password key, salted with the connection nonce, info = unlock label + token.
    static crypto::SymmetricKey sessionKey(const crypto::SymmetricKey& passwordKey, ByteView nonce,
                                           std::string_view sessionToken);

    // One attempt with a base64 combined box. The completion is called exactly once: on the caller's
    // thread when the request is refused or the screen is not locked, else on the worker thread.
    void unlock(std::string ciphertext, const crypto::SymmetricKey& key, Completion completion);

    // The distant past when no lock-out was ever set.
    std::chrono::system_clock::time_point lockedUntil() const;
    // Now is before lockedUntil(): HOST_STATE's "remoteUnlockRateLimited".
    bool isLockedOut() const;

private:
    struct Outcome {
        std::optional<HostError> error;
        bool alreadyUnlocked = false;
    };

    void attempt(WipedBuffer<std::uint8_t> password, Completion completion);
    Outcome runAttempt(WipedBuffer<std::uint8_t> password);
    // Typing is only safe while the locker owns the keyboard; otherwise keys go to whatever has focus.
    bool lockerHoldsKeyboard();
    Outcome succeeded(std::chrono::steady_clock::time_point started);
    Outcome failed();
    Outcome unfinished(std::string_view reason);
    void recordFailure();
    void pause(std::chrono::milliseconds duration);

    std::shared_ptr<UnlockPlatform> platform_;
    Hooks hooks_;
    Clock clock_;

    mutable std::mutex mutex_;
    int failures_ = 0;  // under mutex_
    std::chrono::system_clock::time_point lockedUntil_ =
        std::chrono::system_clock::time_point::min();  // under mutex_
    bool busy_ = false;                                // under mutex_

    SerialWorker worker_;  // last: stopped first, while everything an attempt uses is still alive
};

}  // namespace corvane
