#pragma once

#include "System/PowerAssertion.h"

#include <optional>

namespace corvane {

// The displays' power state (the X server's screen saver and DPMS on Linux).
class DisplayPowerPlatform {
public:
    virtual ~DisplayPowerPlatform() = default;

    // True while the displays are powered down; nullopt when the server cannot tell.
    virtual std::optional<bool> displayAsleep() = 0;
    // Counts as local user activity: resets the idle timer and powers the displays up.
    // False when it could not be declared.
    virtual bool declareUserActivity() = 0;
    // Keeps the displays from blanking or powering down while held; null when refused.
    virtual PowerAssertionPtr preventDisplaySleep() = 0;
    // Powers the displays down now.
    virtual void sleepDisplayNow() = 0;
};

}  // namespace corvane
