#pragma once

#include "System/PowerAssertion.h"

#include <functional>
#include <optional>
#include <string_view>

namespace corvane {

// The login session as the session manager sees it (logind and the screen saver service on Linux).
// Every call may block briefly on the session bus; none is made from inside an event callback.
class SessionPlatform {
public:
    // Each callback may arrive on a thread of the platform's own and must hold its target weakly.
    struct Events {
        // The session was asked to lock or unlock, or its lock hint or screen saver state changed.
        std::function<void()> lockStateMayHaveChanged;
        // True before the system sleeps, false once it has woken.
        std::function<void(bool sleeping)> prepareForSleep;
    };

    virtual ~SessionPlatform() = default;

    // Subscribes to the session's signals; false when the session cannot be reached (the
    // readers then answer nullopt).
    virtual bool start(Events events) = 0;
    // No callback runs once this returns.
    virtual void stop() = 0;

    // True while the session's screen is locked; nullopt when no source answers.
    virtual std::optional<bool> readLocked() = 0;
    // Asks the session to lock now; false when no one could be asked.
    virtual bool lockNow() = 0;
    // Keeps the system from sleeping while idle; null when refused.
    virtual PowerAssertionPtr inhibitIdleSleep(std::string_view who, std::string_view why) = 0;
};

}  // namespace corvane
