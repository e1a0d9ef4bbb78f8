#pragma once

#include "Services/ClientSession.h"
#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Who is connected: checks password proofs, issues session tokens, keeps each session's attached
// connections, locks new logins out after repeated failures and publishes sorted summaries.
// Safe from any thread; connections are cancelled and onChange is called outside the lock.
class SessionManager {
public:
    using Clock = std::function<ClientSession::TimePoint()>;
    // The SHA-256 of the access password; none when no password can be read.
    using PasswordKeyProvider = std::function<std::optional<crypto::SymmetricKey>()>;
    using ChangeHandler = std::function<void(const std::vector<SessionSummary>&)>;

    // Defaults: HostSettings::shared().passwordKey() and the system clock.
    explicit SessionManager(PasswordKeyProvider passwordKey = {}, Clock clock = {});

    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // 32 bytes from the secure random source, one per control connection.
    static Bytes makeNonce();

    // Set before any session exists; runs on the thread that caused the change.
    void setOnChange(ChangeHandler handler);

    // Checks a proof (hexadecimal HMAC-SHA-256 of the nonce keyed with the password key, either case)
    // and counts consecutive failures. Without a readable password every proof is refused.
    bool verify(std::string_view auth, ByteView nonce);

    ClientSessionPtr create(std::string clientName, std::string clientType, std::string remote,
                            TransportConnectionPtr control);
    // Cancels the session's attached connections (not its control connection, which is the one ending).
    void end(const std::string& token);
    // No value, and no notification, for an unknown token.
    ClientSessionPtr attach(TransportConnectionPtr connection, const std::string& token);
    void detach(const TransportConnection& connection, const std::string& token);
    // Cancels every attached and control connection of every session.
    void endAll();

    std::vector<SessionSummary> summaries() const;
    // The distant past until the first lock-out.
    ClientSession::TimePoint lockedUntil() const;
    bool isLockedOut() const;
    ClientSession::TimePoint now() const { return clock_(); }
    std::optional<crypto::SymmetricKey> passwordKey() const;

private:
    void notify();
    std::vector<SessionSummary> summariesLocked() const;

    const PasswordKeyProvider passwordKey_;
    const Clock clock_;

    mutable std::mutex mutex_;
    ChangeHandler onChange_;
    std::map<std::string, ClientSessionPtr> sessions_;
    int failureCount_ = 0;
    ClientSession::TimePoint lockedUntil_ = ClientSession::TimePoint::min();
};

}  // namespace corvane
