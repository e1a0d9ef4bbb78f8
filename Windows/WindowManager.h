#pragma once

#include "Protocol/Rect.h"
#include "Windows/WindowSnapshot.h"
#include "Windows/WindowSystem.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Lists, finds and resizes application windows over a WindowSystem. Holds no state of its own
// beyond its collaborators, so it is safe from any thread.
class WindowManager {
public:
    // Names the application (desktop-file id) a window belongs to, when it can tell.
    using BundleIdResolver = std::function<std::optional<std::string>(const WindowInfo&)>;

    explicit WindowManager(std::shared_ptr<WindowSystem> system, BundleIdResolver resolver = {},
                           pid_t hostPid = ::getpid());

    // Application windows (layer 0, at least 50 x 50, not the host's own), on-screen ones first;
    // both filters optional. Errors of the window system are passed on.
    std::vector<WindowSnapshot> listWindows(std::optional<std::int32_t> pid = std::nullopt,
                                            const std::optional<std::string>& bundleId = std::nullopt) const;

    // Any managed window with that id, unfiltered (for capture); none when there is no such window.
    std::optional<WindowSnapshot> window(std::uint32_t windowId) const;

    // Moves (when `origin` is given) and resizes, sides raised to at least 50; returns the frame after
    // the change. Throws HostError permissionDenied / notFound.
    Rect resize(std::uint32_t windowId, double width, double height,
                std::optional<std::pair<double, double>> origin = std::nullopt) const;

    // Raises and focuses; throws HostError notFound when the window is gone.
    void activate(std::uint32_t windowId) const;

private:
    WindowSnapshot snapshot(const WindowInfo& info) const;

    std::shared_ptr<WindowSystem> system_;
    BundleIdResolver resolver_;
    pid_t hostPid_;
};

}  // namespace corvane
