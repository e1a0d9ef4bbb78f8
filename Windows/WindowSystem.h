#pragma once

#include "Protocol/Rect.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// A top-level window as the windowing system reports it.
struct WindowInfo {
    std::uint32_t id = 0;
    std::optional<std::int32_t> pid;  // none when the client does not say which process owns it
    std::string title;
    Rect frame;  // client area, root coordinates
    bool isOnScreen = false;
    // 0 for ordinary application windows (normal and dialog); docks, desktops, panels, menus,
    // splash screens and notifications have a higher layer.
    int layer = 0;
    std::string wmClass;     // WM_CLASS class part, empty when unset
    std::string wmInstance;  // WM_CLASS instance part

    bool operator==(const WindowInfo&) const = default;
};

// The window manager the host talks to. Implementations are safe to call from any thread;
// a window that vanishes mid-call is reported as missing (none / false), never as a failure.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Managed top-level windows in stacking-independent manager order; throws when the
    // windowing system cannot be asked at all.
    virtual std::vector<WindowInfo> listWindows() = 0;
    virtual std::optional<WindowInfo> window(std::uint32_t id) = 0;

    // Whether the host may move, resize and raise other programs' windows.
    virtual bool canControlWindows() = 0;

    // Place the client area's top-left corner at `x`, `y`. Nonzero result = the system's error code.
    virtual int move(std::uint32_t id, double x, double y) = 0;
    // Give the client area this size. Nonzero result = the system's error code.
    virtual int resize(std::uint32_t id, double width, double height) = 0;
    // Raise and focus; false when the window is gone.
    virtual bool activate(std::uint32_t id) = 0;
};

}  // namespace corvane
