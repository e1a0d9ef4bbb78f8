#pragma once

#include "System/UnlockPlatform.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// Remote unlock on X11: the password is typed with XTest into whatever screen locker holds the
// keyboard, on a display connection of its own. The lock state, display wake-up and refresh come
// from the screen-state monitor through the hooks. Typed text is never logged.
// Xlib stays out of this header: its macros break other code.
class X11UnlockPlatform final : public UnlockPlatform {
public:
    // Empty hooks: the lock state reads as unknown (so nothing is typed), the others do nothing.
    // They are called without this object's lock held and must hold their targets weakly.
    struct Hooks {
        std::function<std::optional<bool>()> screenLocked;
        std::function<void()> wakeDisplay;
        std::function<void()> refreshLockState;
    };

    // `displayName` empty: $DISPLAY. Throws std::runtime_error without a display, XTEST or XKB.
    explicit X11UnlockPlatform(Hooks hooks, const std::string& displayName = {});
    ~X11UnlockPlatform() override;
    X11UnlockPlatform(const X11UnlockPlatform&) = delete;
    X11UnlockPlatform& operator=(const X11UnlockPlatform&) = delete;

    std::optional<bool> screenLocked() override;
    // Probes with a keyboard grab of our own: only a client that already holds one makes it fail.
    bool lockerHoldsKeyboard() override;
    void wakeDisplay() override;
    // A high surrogate waits for its low half and both are typed as one character; a surrogate
    // without its partner types U+FFFD.
    bool typeUnit(char16_t unit) override;
    bool pressReturn() override;
    void refreshLockState() override;

private:
    struct State;
    bool typeCharacter(char32_t character);  // under mutex_
    bool flushPendingHalf();                 // under mutex_

    const Hooks hooks_;
    std::mutex mutex_;
    std::unique_ptr<State> state_;  // under mutex_
};

}  // namespace corvane
