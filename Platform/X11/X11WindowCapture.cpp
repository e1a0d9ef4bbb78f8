#include "Platform/X11/X11WindowCapture.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11Property.h"
#include "Platform/X11/X11ShmImage.h"
#include "Protocol/HostError.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace corvane {

namespace {

constexpr std::chrono::milliseconds kPointerPollInterval{50};
// Without a pointer to follow only events matter; the streamer looks at least this often anyway.
constexpr std::chrono::milliseconds kIdleWait{1000};
constexpr unsigned long kRedMask = 0xff0000;
constexpr unsigned long kGreenMask = 0x00ff00;
constexpr unsigned long kBlueMask = 0x0000ff;
constexpr std::size_t kMaxPidPropertyBytes = 64;

// Our converters read B, G, R, X bytes in memory order.
bool isBgrx(const XImage& image)
{
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == kRedMask &&
           image.green_mask == kGreenMask && image.blue_mask == kBlueMask;
}

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

}  // namespace

struct X11WindowCapture::State {
    x11::DisplayPtr display;
    Window window = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool composite = false;
    bool redirected = false;
    int damageEventBase = 0;
    Damage damage = 0;
    // Events carry the serial of the last request the server had done: one older than these
    // tells what that request already saw. Damage and moves before the subtract are in the last
    // read, sizes before the query are known, a map before the naming has its pixmap.
    unsigned long subtractSerial = 0;
    unsigned long querySerial = 0;
    unsigned long pixmapSerial = 0;
    Pixmap pixmap = 0;
    bool pixmapStale = true;
    int width = 0;
    int height = 0;
    int border = 0;
    bool changed = true;
    bool gone = false;
    std::unique_ptr<x11::ShmImage> image;
    bool cursor = false;  // XFixes: the pointer is drawn into the picture
    int fixesEventBase = 0;
    // The pointer's shape; with cursor events fetched again only after the server says it changed.
    bool cursorEvents = false;
    std::unique_ptr<XFixesCursorImage, XFreeDeleter> cursorImage;
    bool pointerInside = false;
    std::chrono::steady_clock::time_point lastPointerQuery;
    int pointerX = 0;  // window coordinates where it was last drawn
    int pointerY = 0;

    ~State()
    {
        if (!display || x11::displayLost(display.get())) return;
        x11::ErrorTrap trap(display.get());
        image.reset();
        if (pixmap != 0) XFreePixmap(display.get(), pixmap);
        if (damage != 0) XDamageDestroy(display.get(), damage);
        if (redirected) XCompositeUnredirectWindow(display.get(), window, CompositeRedirectAutomatic);
    }

    Display* d() const { return display.get(); }

    void checkConnection() const
    {
        if (x11::displayLost(d())) throw std::runtime_error("X connection to the display lost");
    }

    void pump()
    {
        while (XPending(d()) > 0) {
            XEvent event;
            XNextEvent(d(), &event);
            if (damage != 0 && event.type == damageEventBase + XDamageNotify) {
                if (event.xany.serial >= subtractSerial) changed = true;
            } else if (event.type == ConfigureNotify && event.xconfigure.window == window) {
                if (event.xany.serial >= querySerial &&
                    (event.xconfigure.width != width || event.xconfigure.height != height ||
                     event.xconfigure.border_width != border)) {
                    width = event.xconfigure.width;
                    height = event.xconfigure.height;
                    border = event.xconfigure.border_width;
                    pixmapStale = true;
                }
                if (event.xany.serial >= subtractSerial) changed = true;
            } else if (event.type == MapNotify && event.xmap.window == window) {
                // A mapped window gets a new backing pixmap.
                if (event.xany.serial >= pixmapSerial) pixmapStale = true;
                if (event.xany.serial >= subtractSerial) changed = true;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                gone = true;
            } else if (cursorEvents && event.type == fixesEventBase + XFixesCursorNotify) {
                cursorImage.reset();
                if (pointerInside) changed = true;
            }
        }
    }

    // Size, position and existence in one go; false when the window is gone. Requests with a reply
    // report their own errors, so the hot paths go without an error trap: each trap costs two extra
    // round trips, and an error outside one is only logged.
    bool query(XWindowAttributes& attributes)
    {
        querySerial = NextRequest(d());
        const Status ok = XGetWindowAttributes(d(), window, &attributes);
        if (ok == 0) {
            gone = true;
            return false;
        }
        if (attributes.width != width || attributes.height != height || attributes.border_width != border) {
            width = attributes.width;
            height = attributes.height;
            border = attributes.border_width;
            pixmapStale = true;
            changed = true;
        }
        return true;
    }

    void subtractDamage()
    {
        if (damage == 0) return;
        subtractSerial = NextRequest(d());
        XDamageSubtract(d(), damage, 0, 0);
    }

    bool ensureImage(Visual* imageVisual, int imageDepth, int w, int h)
    {
        if (image && image->width() == w && image->height() == h) return true;
        image.reset();
        image = x11::ShmImage::create(d(), imageVisual, imageDepth, w, h);
        return image != nullptr;
    }

    static HostError unsupportedFormat(const XImage& xi)
    {
        return HostError(ErrorCode::internal,
                         "unsupported X pixel format (" + std::to_string(xi.bits_per_pixel) +
                             " bits, masks " + std::to_string(xi.red_mask) + " " +
                             std::to_string(xi.green_mask) + " " + std::to_string(xi.blue_mask) + ")");
    }

    Grab finish(int offsetX, int offsetY, int w, int h)
    {
        const XImage& xi = image->image();
        if (!isBgrx(xi)) throw unsupportedFormat(xi);
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(xi.data) +
                             static_cast<std::size_t>(offsetY) * static_cast<std::size_t>(xi.bytes_per_line) +
                             static_cast<std::size_t>(offsetX) * 4;
        return {GrabStatus::captured, {pixels, w, h, xi.bytes_per_line}};
    }

    // Where the pointer is over the window; false when it is elsewhere (or on another screen).
    bool queryPointer(int& x, int& y)
    {
        Window rootReturn = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        unsigned int mask = 0;
        // False also on an error (the window vanished).
        const Bool sameScreen =
            XQueryPointer(d(), window, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
        return sameScreen && x >= 0 && y >= 0 && x < width && y < height;
    }

    // Cursor moves change the picture without damaging the window. Asking the server is a round
    // trip, so an idle window asks at most every kPointerPollInterval rather than on every tick.
    bool pointerMoved()
    {
        if (!cursor) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPointerQuery < kPointerPollInterval) return false;
        lastPointerQuery = now;
        int x = 0;
        int y = 0;
        const bool inside = queryPointer(x, y);
        return inside != pointerInside || (inside && (x != pointerX || y != pointerY));
    }

    // Blends the cursor (premultiplied ARGB) over the window's pixels at (left, top) in the image.
    void drawCursor(int left, int top)
    {
        if (!cursor) return;
        pointerInside = queryPointer(pointerX, pointerY);
        if (!pointerInside) return;
        if (!cursorImage || !cursorEvents) cursorImage.reset(XFixesGetCursorImage(d()));
        if (!cursorImage) return;
        const XFixesCursorImage* shape = cursorImage.get();
        XImage& xi = image->image();
        const int x0 = pointerX - shape->xhot;
        const int y0 = pointerY - shape->yhot;
        for (int row = std::max(0, -y0); row < shape->height && y0 + row < height; ++row) {
            auto* out =
                reinterpret_cast<std::uint8_t*>(xi.data) +
                static_cast<std::size_t>(top + y0 + row) * static_cast<std::size_t>(xi.bytes_per_line);
            for (int col = std::max(0, -x0); col < shape->width && x0 + col < width; ++col) {
                const unsigned long argb = shape->pixels[static_cast<std::size_t>(row) * shape->width + col];
                const unsigned alpha = (argb >> 24) & 0xff;
                if (alpha == 0) continue;
                std::uint8_t* pixel = out + static_cast<std::size_t>(left + x0 + col) * 4;
                for (int c = 0; c < 3; ++c) {
                    const unsigned source = (argb >> (8 * c)) & 0xff;
                    pixel[c] = static_cast<std::uint8_t>(source + pixel[c] * (255 - alpha) / 255);
                }
            }
        }
    }

    Grab grabComposite()
    {
        if (pixmapStale) {
            if (pixmap != 0) {
                x11::ErrorTrap trap(d());
                XFreePixmap(d(), pixmap);
                pixmap = 0;
            }
            x11::ErrorTrap trap(d());
            pixmapSerial = NextRequest(d());
            const Pixmap named = XCompositeNameWindowPixmap(d(), window);
            if (trap.sync() != 0) return {GrabStatus::failed, {}};  // unmapped, or gone (seen by query)
            pixmap = named;
            pixmapStale = false;
        }
        const int fullWidth = width + 2 * border;
        const int fullHeight = height + 2 * border;
        if (!ensureImage(visual, depth, fullWidth, fullHeight)) return {GrabStatus::failed, {}};
        // Before the read, so that what changes during it is reported again.
        subtractDamage();
        changed = false;
        if (!image->read(pixmap, 0, 0)) {
            pixmapStale = true;  // resized between the query and the read
            changed = true;
            return {GrabStatus::failed, {}};
        }
        if (!isBgrx(image->image())) throw unsupportedFormat(image->image());
        drawCursor(border, border);
        return finish(border, border, width, height);
    }

    Grab grabRootRegion()
    {
        XWindowAttributes rootAttributes;
        int x = 0;
        int y = 0;
        {
            x11::ErrorTrap trap(d());
            Window child = 0;
            XTranslateCoordinates(d(), window, root, 0, 0, &x, &y, &child);
            XGetWindowAttributes(d(), root, &rootAttributes);
            if (trap.sync() != 0) return {GrabStatus::failed, {}};
        }
        // Only a window fully on screen has all its pixels in the root window.
        if (x < 0 || y < 0 || x + width > rootAttributes.width || y + height > rootAttributes.height)
            return {GrabStatus::failed, {}};
        if (!ensureImage(rootAttributes.visual, rootAttributes.depth, width, height))
            return {GrabStatus::failed, {}};
        subtractDamage();
        changed = false;
        if (!image->read(root, x, y)) {
            changed = true;
            return {GrabStatus::failed, {}};
        }
        return finish(0, 0, width, height);  // the root window's pixels show no cursor either
    }
};

X11WindowCapture::X11WindowCapture(std::uint32_t windowId, const std::string& displayName,
                                   bool allowComposite)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.display = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!s.display) throw HostError(ErrorCode::internal, "cannot open X display");
    s.window = static_cast<Window>(windowId);

    XWindowAttributes attributes;
    {
        x11::ErrorTrap trap(s.d());
        const Status ok = XGetWindowAttributes(s.d(), s.window, &attributes);
        if (trap.sync() != 0 || ok == 0 || attributes.c_class != InputOutput)
            throw HostError(ErrorCode::notFound, "window " + std::to_string(windowId) + " not found");
    }
    s.root = attributes.root;
    s.visual = attributes.visual;
    s.depth = attributes.depth;
    s.width = attributes.width;
    s.height = attributes.height;
    s.border = attributes.border_width;

    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 2;
    if (allowComposite && XCompositeQueryExtension(s.d(), &eventBase, &errorBase) &&
        XCompositeQueryVersion(s.d(), &major, &minor) && (major > 0 || minor >= 2)) {
        s.composite = true;
        x11::ErrorTrap trap(s.d());
        XCompositeRedirectWindow(s.d(), s.window, CompositeRedirectAutomatic);
        // BadAccess: a compositing manager redirected it already, and its pixmap can be named anyway.
        s.redirected = trap.sync() == 0;
    }
    if (XDamageQueryExtension(s.d(), &s.damageEventBase, &errorBase)) {
        x11::ErrorTrap trap(s.d());
        const Damage damage = XDamageCreate(s.d(), s.window, XDamageReportNonEmpty);
        if (trap.sync() == 0) s.damage = damage;
    }
    int fixesEvent = 0;
    s.cursor = s.composite && XFixesQueryExtension(s.d(), &fixesEvent, &errorBase);
    if (s.cursor) {
        s.fixesEventBase = fixesEvent;
        x11::ErrorTrap cursorTrap(s.d());
        XFixesSelectCursorInput(s.d(), s.root, XFixesDisplayCursorNotifyMask);
        s.cursorEvents = cursorTrap.sync() == 0;
    }
    x11::ErrorTrap trap(s.d());
    XSelectInput(s.d(), s.window, StructureNotifyMask);
    if (trap.sync() != 0)
        throw HostError(ErrorCode::notFound, "window " + std::to_string(windowId) + " not found");
}

X11WindowCapture::~X11WindowCapture() = default;

bool X11WindowCapture::usesComposite() const
{
    std::lock_guard lock(mutex_);
    return state_->composite;
}

std::optional<Rect> X11WindowCapture::frame()
{
    std::lock_guard lock(mutex_);
    State& s = *state_;
    if (s.gone) return std::nullopt;
    s.checkConnection();
    s.pump();
    XWindowAttributes attributes;
    if (s.gone || !s.query(attributes)) return std::nullopt;
    int x = 0;
    int y = 0;
    x11::ErrorTrap trap(s.d());
    Window child = 0;
    XTranslateCoordinates(s.d(), s.window, s.root, 0, 0, &x, &y, &child);
    if (trap.sync() != 0) {
        s.gone = true;
        return std::nullopt;
    }
    return Rect{double(x), double(y), double(attributes.width), double(attributes.height)};
}

std::optional<std::int32_t> X11WindowCapture::ownerPid()
{
    std::lock_guard lock(mutex_);
    State& s = *state_;
    if (s.gone) return std::nullopt;
    s.checkConnection();
    x11::PropertyValue value;
    const Atom property = XInternAtom(s.d(), "_NET_WM_PID", False);
    if (x11::readProperty(s.d(), s.window, property, false, kMaxPidPropertyBytes, value) !=
            x11::PropertyRead::ok ||
        value.format != 32 || value.items.empty())
        return std::nullopt;
    return static_cast<std::int32_t>(value.items[0]);
}

bool X11WindowCapture::changed()
{
    std::lock_guard lock(mutex_);
    State& s = *state_;
    if (s.gone) return true;  // the next grab says so
    s.checkConnection();
    s.pump();
    return s.changed || s.gone || s.pointerMoved();
}

WindowCaptureSource::Grab X11WindowCapture::grab()
{
    std::lock_guard lock(mutex_);
    State& s = *state_;
    if (s.gone) return {GrabStatus::gone, {}};
    s.checkConnection();
    s.pump();
    XWindowAttributes attributes;
    if (s.gone || !s.query(attributes)) return {GrabStatus::gone, {}};
    if (attributes.map_state != IsViewable) return {GrabStatus::failed, {}};
    Grab result = s.composite ? s.grabComposite() : s.grabRootRegion();
    if (result.status == GrabStatus::failed && !s.query(attributes)) return {GrabStatus::gone, {}};
    return result;
}

WindowCaptureSource::ChangeSignal X11WindowCapture::changeSignal()
{
    std::lock_guard lock(mutex_);
    const State& s = *state_;
    // Damage, configure and cursor events all arrive on the display connection.
    if (s.damage == 0) return {};
    return {ConnectionNumber(s.d()), s.cursor ? kPointerPollInterval : kIdleWait};
}

WindowCaptureSourceFactory X11WindowCapture::factory(std::string displayName)
{
    return [displayName](std::uint32_t windowId) -> std::unique_ptr<WindowCaptureSource> {
        return std::make_unique<X11WindowCapture>(windowId, displayName);
    };
}

}  // namespace corvane
