#pragma once

#include <optional>

namespace corvane {

// What the remote unlocker needs from the desktop session. Called from the unlocker's worker
// thread and, for screenLocked(), from the requesting connection's thread.
class UnlockPlatform {
public:
    virtual ~UnlockPlatform() = default;

    // True while the session is locked; nullopt when the state cannot be read.
    virtual std::optional<bool> screenLocked() = 0;
    // True when the screen locker holds the keyboard grab, so typed keys reach it and nothing else.
    virtual bool lockerHoldsKeyboard() = 0;
    virtual void wakeDisplay() = 0;
    // One key press carrying this UTF-16 unit. False when the event could not be made.
    virtual bool typeUnit(char16_t unit) = 0;
    virtual bool pressReturn() = 0;
    // Makes the screen-state monitor re-read the lock state now.
    virtual void refreshLockState() = 0;
};

}  // namespace corvane
