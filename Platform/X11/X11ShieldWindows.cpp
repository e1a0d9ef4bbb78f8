#include "Platform/X11/X11ShieldWindows.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Support/Log.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <utility>

namespace corvane::x11 {

namespace {

constexpr int kRandrEventMask = RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask;

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

}  // namespace

ShieldWindows::ShieldWindows(Display* display) : display_(display)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Render must know the display before Xft does: closing runs the newest extension's hook
    // first, and Xft's frees glyph sets through Render, which would otherwise have forgotten the
    // display and re-register it, leaving stale state for the next display at the same address.
    XRenderQueryExtension(display_, &eventBase, &errorBase);
    if (XRRQueryExtension(display_, &eventBase, &errorBase) && XRRQueryVersion(display_, &major, &minor)) {
        randr_ = true;
        randrEventBase_ = eventBase;
        randrMonitors_ = major > 1 || (major == 1 && minor >= 5);
    }
    // XFixes requests need the version agreed first.
    if (XFixesQueryExtension(display_, &eventBase, &errorBase)) {
        major = minor = 0;
        XFixesQueryVersion(display_, &major, &minor);
        inputShape_ = major >= 2 && XShapeQueryExtension(display_, &eventBase, &errorBase);
    }
    if (!inputShape_)
        Log::app().error("privacy shield: no XFixes input shapes, injected clicks will stop at the shield");
    // Selected once for good: each new selection makes the server send a screen change event at
    // once, so selecting on every rebuild would rebuild for ever.
    for (int screen = 0; randr_ && screen < ScreenCount(display_); ++screen)
        XRRSelectInput(display_, RootWindow(display_, screen), kRandrEventMask);
}

ShieldWindows::~ShieldWindows()
{
    hide();
}

bool ShieldWindows::show(const ShieldNotice& notice)
{
    std::vector<std::unique_ptr<NoticePainter>> painters;
    std::vector<Cover> fresh;
    const int screens = ScreenCount(display_);
    for (int screen = 0; screen < screens; ++screen) {
        painters.push_back(std::make_unique<NoticePainter>(display_, screen, notice));
        for (const Area& area : monitorsOf(screen))
            if (auto cover = makeCover(screen, area, *painters.back())) fresh.push_back(std::move(*cover));
    }
    // A failed rebuild keeps the old cover: a stale one hides more than none.
    if (fresh.empty()) return false;

    // The new windows are up before the old ones go, so the screens are never bare in between.
    destroy(windows_);
    windows_ = std::move(fresh);
    painters_ = std::move(painters);
    if (!shown()) selectRootEvents(true);
    notice_ = notice;
    XSync(display_, False);
    // Mapped and cleared to black by now; Expose repaints whatever gets damaged later.
    for (auto& cover : windows_)
        painters_[cover.screen]->paint(cover.draw.get(), cover.area.width, cover.area.height);
    XFlush(display_);
    return true;
}

void ShieldWindows::hide()
{
    if (shown()) selectRootEvents(false);
    destroy(windows_);
    painters_.clear();
    notice_.reset();
    rebuildPending_ = restackPending_ = false;
    XFlush(display_);
}

std::vector<ShieldWindows::Area> ShieldWindows::monitorsOf(int screen) const
{
    const Area whole{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
    if (!randrMonitors_) return {whole};
    std::vector<Area> areas;
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
        XRRGetMonitors(display_, RootWindow(display_, screen), True, &count));
    for (int i = 0; monitors && i < count; ++i) {
        // A monitor reaching past the screen is covered where the screen is.
        const auto& m = monitors.get()[i];
        const int left = std::max(m.x, 0), top = std::max(m.y, 0);
        const int right = std::min(m.x + m.width, whole.width);
        const int bottom = std::min(m.y + m.height, whole.height);
        if (right > left && bottom > top) areas.push_back(Area{left, top, right - left, bottom - top});
    }
    if (areas.empty()) areas.push_back(whole);
    return areas;
}

std::optional<ShieldWindows::Cover> ShieldWindows::makeCover(int screen, const Area& area,
                                                             const NoticePainter& painter)
{
    ErrorTrap trap(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.border_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ExposureMask;
    const Window window = XCreateWindow(
        display_, RootWindow(display_, screen), area.x, area.y, static_cast<unsigned>(area.width),
        static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XStoreName(display_, window, "corvane-shield");
    XClassHint hint{const_cast<char*>("corvane-shield"), const_cast<char*>("CorvaneShield")};
    XSetClassHint(display_, window, &hint);
    if (inputShape_) {
        const XserverRegion nothing = XFixesCreateRegion(display_, nullptr, 0);
        XFixesSetWindowShapeRegion(display_, window, ShapeInput, 0, 0, nothing);
        XFixesDestroyRegion(display_, nothing);
    }
    XMapRaised(display_, window);
    if (trap.sync() != 0) {
        XDestroyWindow(display_, window);
        Log::app().error("privacy shield: cannot cover screen {} at {},{} {}x{}", screen, area.x, area.y,
                         area.width, area.height);
        return std::nullopt;
    }
    return Cover{window, screen, area, painter.drawFor(window)};
}

void ShieldWindows::destroy(std::vector<Cover>& covers)
{
    for (auto& cover : covers) {
        cover.draw.reset();
        XDestroyWindow(display_, cover.window);
    }
    covers.clear();
}

void ShieldWindows::selectRootEvents(bool on)
{
    // Substructure events tell when another window is mapped or raised above the shield.
    for (int screen = 0; screen < ScreenCount(display_); ++screen)
        XSelectInput(display_, RootWindow(display_, screen), on ? SubstructureNotifyMask : NoEventMask);
}

bool ShieldWindows::isOurs(Window window) const
{
    return std::any_of(windows_.begin(), windows_.end(),
                       [window](const Cover& cover) { return cover.window == window; });
}

void ShieldWindows::handleEvent(XEvent& event)
{
    if (randr_ &&
        (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
        // Keeps Xlib's idea of the screen sizes current for the rebuild.
        XRRUpdateConfiguration(&event);
        rebuildPending_ = shown();
        return;
    }
    switch (event.type) {
        case Expose: {
            if (event.xexpose.count > 0) break;  // the last of a series repaints once
            auto it = std::find_if(windows_.begin(), windows_.end(),
                                   [&](const Cover& cover) { return cover.window == event.xexpose.window; });
            if (it != windows_.end())
                painters_[it->screen]->paint(it->draw.get(), it->area.width, it->area.height);
            break;
        }
        case ConfigureNotify:
            if (!isOurs(event.xconfigure.window)) restackPending_ = shown();
            break;
        case MapNotify:
            if (!isOurs(event.xmap.window)) restackPending_ = shown();
            break;
        case CirculateNotify:
            if (!isOurs(event.xcirculate.window)) restackPending_ = shown();
            break;
        default:
            break;
    }
}

void ShieldWindows::afterEvents()
{
    if (rebuildPending_ && notice_) {
        const ShieldNotice notice = *notice_;
        if (!show(notice)) Log::app().error("privacy shield: cannot cover the changed screens");
    } else if (restackPending_) {
        for (const auto& cover : windows_)
            XRaiseWindow(display_, cover.window);
        XFlush(display_);
    }
    rebuildPending_ = restackPending_ = false;
}

}  // namespace corvane::x11
