#pragma once

#include "System/DisplayPowerPlatform.h"
#include "System/ShieldPlatform.h"
#include "System/UnlockPlatform.h"

namespace corvane {

// Stand-ins for a host without an X display. They never pretend: the lock state reads as unknown
// (so no password is ever typed) and the screens are never reported covered (so the shield stays
// off and HOST_STATE says so).
class UnavailableUnlockPlatform final : public UnlockPlatform {
public:
    std::optional<bool> screenLocked() override { return std::nullopt; }
    bool lockerHoldsKeyboard() override { return false; }
    void wakeDisplay() override {}
    bool typeUnit(char16_t) override { return false; }
    bool pressReturn() override { return false; }
    void refreshLockState() override {}
};

class UnavailableShieldPlatform final : public ShieldPlatform {
public:
    bool showWindows(const ShieldNotice&) override { return false; }
    void hideWindows() override {}
    bool blockInput() override { return false; }
    void unblockInput() override {}
    void lockScreen() override {}
    void setOnEmergencyChord(std::function<void()>) override {}
};

// Without an X display there is no screen saver or DPMS to ask.
class UnavailableDisplayPower final : public DisplayPowerPlatform {
public:
    std::optional<bool> displayAsleep() override { return std::nullopt; }
    bool declareUserActivity() override { return false; }
    PowerAssertionPtr preventDisplaySleep() override { return nullptr; }
    void sleepDisplayNow() override {}
};

}  // namespace corvane
