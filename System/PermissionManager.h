#pragma once

#include <memory>
#include <string>

namespace corvane {

struct PermissionStatus {
    bool screenRecording = false;  // windows can be captured
    bool accessibility = false;    // input can be injected, windows resized, local input blocked

    bool operator==(const PermissionStatus&) const = default;
};

// What the platform grants. The checks may talk to the display server: call them off the main loop
// if that can block.
class PermissionChecks {
public:
    virtual ~PermissionChecks() = default;
    virtual bool screenRecording() = 0;
    virtual bool accessibility() = 0;
    // Why a permission is missing, for the user ("DISPLAY is not set", "no MIT-SHM"); empty when unknown.
    virtual std::string screenRecordingProblem() { return {}; }
    virtual std::string accessibilityProblem() { return {}; }
};

// The host's view of its two permissions. On Linux nothing can be granted from a settings page, so
// the requests explain in the log what the host needs.
class PermissionManager {
public:
    static constexpr const char* kScreenRecordingNeeds =
        "screen capture needs an X display with the Composite, Damage, XFixes and MIT-SHM extensions";
    static constexpr const char* kAccessibilityNeeds =
        "input injection needs an X display with the XTEST extension";

    // Until checks are installed, nothing is granted.
    static void install(std::shared_ptr<PermissionChecks> checks);
    static PermissionStatus current();
    static void requestScreenRecording();
    static void requestAccessibility();
};

}  // namespace corvane
