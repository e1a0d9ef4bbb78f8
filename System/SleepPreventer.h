#pragma once

#include "System/DisplayPowerPlatform.h"
#include "System/PowerAssertion.h"
#include "System/SessionPlatform.h"

#include <memory>

namespace corvane {

// Keeps the system (and optionally the displays) awake while the host serves. Used from the main
// queue only. Destruction releases what it holds.
class SleepPreventer {
public:
    SleepPreventer(std::shared_ptr<SessionPlatform> session, std::shared_ptr<DisplayPowerPlatform> display);
    SleepPreventer(const SleepPreventer&) = delete;
    SleepPreventer& operator=(const SleepPreventer&) = delete;

    // Replaces whatever is held, so enabling again never stacks assertions.
    void enable(bool preventDisplaySleep);
    void release();

    // Something is held: the system inhibitor, the display's, or both.
    bool isActive() const { return system_ || display_; }
    // The display assertion is held.
    bool preventsDisplaySleep() const { return display_ != nullptr; }

private:
    std::shared_ptr<SessionPlatform> session_;
    std::shared_ptr<DisplayPowerPlatform> displayPlatform_;
    PowerAssertionPtr system_;
    PowerAssertionPtr display_;
};

}  // namespace corvane
