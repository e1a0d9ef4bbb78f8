#pragma once

#include "System/ShieldPlatform.h"
#include "System/UnlockPlatform.h"

namespace corvane {

// Stand-ins until the desktop side of remote unlock and the privacy shield exists. They never
// pretend: the lock state reads as unknown (so no password is ever typed) and the screens are
// never reported covered (so the shield stays off and HOST_STATE says so).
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

}  // namespace corvane
