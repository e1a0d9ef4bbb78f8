#pragma once

#include "System/DisplayPowerPlatform.h"

#include <memory>
#include <string>

namespace corvane {

// The displays' power through the X server: DPMS for their power level, the screen saver
// extension for keeping them awake. One display connection of its own, used under one mutex; the
// suspensions it hands out share it. Xlib stays out of this header: its macros break other code.
class X11DisplayPower : public DisplayPowerPlatform {
public:
    // `displayName` empty: $DISPLAY. Throws std::runtime_error when the display cannot be opened.
    explicit X11DisplayPower(const std::string& displayName = {});
    ~X11DisplayPower() override;
    X11DisplayPower(const X11DisplayPower&) = delete;
    X11DisplayPower& operator=(const X11DisplayPower&) = delete;

    // Nullopt without DPMS (Xvfb has none): the server cannot tell.
    std::optional<bool> displayAsleep() override;
    bool declareUserActivity() override;
    // Null without the screen saver extension 1.1 or once the connection is lost.
    PowerAssertionPtr preventDisplaySleep() override;
    // Powers down through DPMS where it is enabled, else activates the screen saver.
    void sleepDisplayNow() override;

private:
    struct State;
    class Suspension;
    std::shared_ptr<State> state_;  // shared with the suspensions handed out
};

}  // namespace corvane
