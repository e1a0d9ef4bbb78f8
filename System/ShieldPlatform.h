#pragma once

#include <functional>
#include <string>

namespace corvane {

// The texts drawn on every shield window, already translated.
struct ShieldNotice {
    std::string headline;
    std::string emergencyHint;
    bool operator==(const ShieldNotice&) const = default;
};

// The desktop side of the privacy shield. Calls come serialised from PrivacyShield.
class ShieldPlatform {
public:
    virtual ~ShieldPlatform() = default;

    // One black window per monitor, kept in step with monitor changes until hideWindows().
    // False when the screens could not be covered.
    virtual bool showWindows(const ShieldNotice& notice) = 0;
    virtual void hideWindows() = 0;
    // Swallows local keyboard and pointer input while the host's injected input still flows.
    // False when it could not be blocked.
    virtual bool blockInput() = 0;
    virtual void unblockInput() = 0;
    virtual void lockScreen() = 0;

    // Called, from any thread, when the local user presses the emergency chord while input is
    // blocked. Never called from inside another ShieldPlatform call.
    virtual void setOnEmergencyChord(std::function<void()> callback) = 0;
};

}  // namespace corvane
