#include "Platform/X11/X11DisplayPower.h"

#include "Platform/X11/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace corvane {

struct X11DisplayPower::State {
    std::mutex mutex;
    x11::DisplayPtr display;  // under mutex
    bool hasDpms = false;
    bool canSuspendSaver = false;  // XScreenSaverSuspend needs version 1.1

    Display* usable() const { return display && !x11::displayLost(display.get()) ? display.get() : nullptr; }

    // DPMS is present and switched on; while off, forcing a level is a BadMatch.
    bool dpmsEnabled(Display* d, CARD16& level) const
    {
        if (!hasDpms) return false;
        BOOL enabled = False;
        return DPMSInfo(d, &level, &enabled) && enabled;
    }
};

// The server counts suspensions per client, so each one held is undone once on release; a lost
// connection has already undone them all.
class X11DisplayPower::Suspension : public PowerAssertion {
public:
    explicit Suspension(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Suspension() override
    {
        std::lock_guard lock(state_->mutex);
        if (Display* d = state_->usable()) {
            x11::ErrorTrap trap(d);
            XScreenSaverSuspend(d, False);
        }
    }
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;

private:
    std::shared_ptr<State> state_;
};

X11DisplayPower::X11DisplayPower(const std::string& displayName) : state_(std::make_shared<State>())
{
    state_->display = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!state_->display) throw std::runtime_error("cannot open X display " + displayName);
    Display* d = state_->display.get();
    int event = 0, error = 0;
    state_->hasDpms = DPMSQueryExtension(d, &event, &error) && DPMSCapable(d);
    int major = 0, minor = 0;
    state_->canSuspendSaver = XScreenSaverQueryExtension(d, &event, &error) &&
                              XScreenSaverQueryVersion(d, &major, &minor) &&
                              (major > 1 || (major == 1 && minor >= 1));
}

X11DisplayPower::~X11DisplayPower() = default;

std::optional<bool> X11DisplayPower::displayAsleep()
{
    std::lock_guard lock(state_->mutex);
    Display* d = state_->usable();
    if (!d || !state_->hasDpms) return std::nullopt;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(d, &level, &enabled)) return std::nullopt;
    // Standby and suspend are as dark as off.
    return enabled && level != DPMSModeOn;
}

bool X11DisplayPower::declareUserActivity()
{
    std::lock_guard lock(state_->mutex);
    Display* d = state_->usable();
    if (!d) return false;
    x11::ErrorTrap trap(d);
    XResetScreenSaver(d);
    CARD16 level = DPMSModeOn;
    if (state_->dpmsEnabled(d, level) && level != DPMSModeOn) DPMSForceLevel(d, DPMSModeOn);
    XFlush(d);
    return trap.sync() == 0 && !x11::displayLost(d);
}

PowerAssertionPtr X11DisplayPower::preventDisplaySleep()
{
    std::lock_guard lock(state_->mutex);
    Display* d = state_->usable();
    if (!d || !state_->canSuspendSaver) return nullptr;
    x11::ErrorTrap trap(d);
    XScreenSaverSuspend(d, True);
    if (trap.sync() != 0 || x11::displayLost(d)) return nullptr;
    return std::make_unique<Suspension>(state_);
}

void X11DisplayPower::sleepDisplayNow()
{
    std::lock_guard lock(state_->mutex);
    Display* d = state_->usable();
    if (!d) return;
    x11::ErrorTrap trap(d);
    CARD16 level = DPMSModeOn;
    if (state_->dpmsEnabled(d, level)) {
        DPMSForceLevel(d, DPMSModeOff);
        if (trap.sync() == 0) return;
    }
    XActivateScreenSaver(d);
    XFlush(d);
}

}  // namespace corvane
