#pragma once

#include "System/PermissionManager.h"

#include <optional>
#include <string>

namespace corvane {

// Screen recording: the display opens and has Composite (0.2 or later, for window pixmaps), Damage,
// XFixes and MIT-SHM. Accessibility: it has XTEST. Each check opens its own connection and closes it,
// so a display that comes or goes is seen by the next poll.
class X11PermissionChecks final : public PermissionChecks {
public:
    X11PermissionChecks();                              // $DISPLAY, read at every check
    explicit X11PermissionChecks(std::string display);  // that display

    bool screenRecording() override;
    bool accessibility() override;
    std::string screenRecordingProblem() override;
    std::string accessibilityProblem() override;

private:
    struct Result {
        bool granted = false;
        std::string problem;
    };
    Result checkScreenRecording() const;
    Result checkAccessibility() const;

    std::optional<std::string> display_;
};

}  // namespace corvane
