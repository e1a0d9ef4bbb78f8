#pragma once

#include "Platform/X11/X11ShieldNotice.h"
#include "System/ShieldPlatform.h"

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace corvane::x11 {

// One override-redirect black window per monitor of every X screen, on top of all others, which
// local eyes see and pointer events pass through (empty input shape), so that injected clicks still
// land on the windows below. Not thread-safe: the owner serialises every call on the display.
class ShieldWindows {
public:
    explicit ShieldWindows(Display* display);
    ~ShieldWindows();
    ShieldWindows(const ShieldWindows&) = delete;
    ShieldWindows& operator=(const ShieldWindows&) = delete;

    // Covers every monitor (again, when already shown); false when no window could be made.
    bool show(const ShieldNotice& notice);
    void hide();
    bool shown() const { return notice_.has_value(); }

    // Repaints at once; notes restacks and monitor changes for afterEvents(). Others are ignored.
    void handleEvent(XEvent& event);
    // Raises the windows or rebuilds them for the changed monitors, once per batch of events.
    void afterEvents();

    std::size_t windowCount() const { return windows_.size(); }

private:
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    struct Cover {
        Window window = 0;
        int screen = 0;
        Area area;
        XftDrawPtr draw;
    };

    std::vector<Area> monitorsOf(int screen) const;
    std::optional<Cover> makeCover(int screen, const Area& area, const NoticePainter& painter);
    void destroy(std::vector<Cover>& covers);
    void selectRootEvents(bool on);
    bool isOurs(Window window) const;

    Display* display_;
    bool randr_ = false;
    bool randrMonitors_ = false;  // RandR 1.5: monitors rather than whole screens
    int randrEventBase_ = 0;
    bool inputShape_ = false;  // XFixes 2 with the Shape extension
    std::optional<ShieldNotice> notice_;
    std::vector<std::unique_ptr<NoticePainter>> painters_;  // per screen
    std::vector<Cover> windows_;
    bool rebuildPending_ = false;
    bool restackPending_ = false;
};

}  // namespace corvane::x11
