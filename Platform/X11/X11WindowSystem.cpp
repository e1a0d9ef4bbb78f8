#include "Platform/X11/X11WindowSystem.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Windows/Utf8.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

namespace corvane {

namespace {

// Title bytes read from a property at most (in 32-bit units, as Xlib counts).
constexpr long kMaxTitleLongs = 4096;
constexpr long kMaxClients = 65536;
// X geometry is 16-bit; larger (or infinite) requests are cut to this before converting.
constexpr double kMaxSide = 32767;
constexpr auto kSettleTimeout = std::chrono::milliseconds(1500);
constexpr auto kSettlePoll = std::chrono::milliseconds(20);

// _NET_MOVERESIZE_WINDOW flags: which of x, y, width, height are set, and "from a pager" so that
// managers apply it as a user's own action.
constexpr long kHasX = 1L << 8, kHasY = 1L << 9, kHasWidth = 1L << 10, kHasHeight = 1L << 11;
constexpr long kSourcePager = 2L << 12;
constexpr long kNorthWestGravity = NorthWestGravity;

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

int toPixels(double value, double low, double high)
{
    if (!std::isfinite(value)) value = value > 0 ? high : low;
    return static_cast<int>(std::lround(std::clamp(value, low, high)));
}

}  // namespace

struct X11WindowSystem::State {
    explicit State(const std::string& displayName);

    std::vector<WindowInfo> listWindows();
    std::optional<WindowInfo> window(std::uint32_t id);
    bool canControlWindows();
    int move(std::uint32_t id, double x, double y);
    int resize(std::uint32_t id, double width, double height);
    bool activate(std::uint32_t id);

    struct Atoms {
        Atom clientList, wmName, utf8String, wmPid, frameExtents, wmState, wmStateHidden, activeWindow,
            moveResizeWindow, windowType, typeNormal, typeDialog, supported;
    };
    struct Extents {
        long left = 0, right = 0, top = 0, bottom = 0;
    };

    std::vector<unsigned long> cardinals(Window window, Atom property, Atom type, long maxItems);
    std::optional<std::string> text(Window window, Atom property);
    std::optional<std::int32_t> connectionPid(Window window);
    std::optional<WindowInfo> describe(Window window);
    bool managed(Window window);
    Extents extents(Window window);
    bool supports(Atom atom);
    void sendToRoot(Window window, Atom type, const long (&data)[5]);
    // Polls until the client area satisfies `done` or a short deadline passes (the manager acts
    // asynchronously).
    template <class Done>
    void waitForGeometry(Window window, Done done);

    x11::DisplayPtr display_;
    Window root_ = 0;
    Atoms atoms_{};
    bool hasXTest_ = false;
    bool hasXRes_ = false;  // X-Resource 1.2: the pid behind a client's connection
};

X11WindowSystem::State::State(const std::string& displayName)
    : display_(x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str()))
{
    if (!display_) throw std::runtime_error("cannot open X display " + displayName);
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
    atoms_ = {atom("_NET_CLIENT_LIST"),
              atom("_NET_WM_NAME"),
              atom("UTF8_STRING"),
              atom("_NET_WM_PID"),
              atom("_NET_FRAME_EXTENTS"),
              atom("_NET_WM_STATE"),
              atom("_NET_WM_STATE_HIDDEN"),
              atom("_NET_ACTIVE_WINDOW"),
              atom("_NET_MOVERESIZE_WINDOW"),
              atom("_NET_WM_WINDOW_TYPE"),
              atom("_NET_WM_WINDOW_TYPE_NORMAL"),
              atom("_NET_WM_WINDOW_TYPE_DIALOG"),
              atom("_NET_SUPPORTED")};
    int opcode = 0, event = 0, error = 0;
    hasXTest_ = XQueryExtension(d, "XTEST", &opcode, &event, &error);
    int major = 0, minor = 0;
    hasXRes_ = XResQueryExtension(d, &event, &error) && XResQueryVersion(d, &major, &minor) &&
               (major > 1 || (major == 1 && minor >= 2));
}

std::vector<unsigned long> X11WindowSystem::State::cardinals(Window window, Atom property, Atom type,
                                                             long maxItems)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display_.get(), window, property, 0, maxItems, False, type,
                                          &actualType, &format, &count, &after, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (status != Success || !data || actualType != type || format != 32) return {};
    // Format-32 items arrive as C longs, whatever their width on this machine.
    const auto* items = reinterpret_cast<const unsigned long*>(data.get());
    return std::vector<unsigned long>(items, items + count);
}

std::optional<std::string> X11WindowSystem::State::text(Window window, Atom property)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display_.get(), window, property, 0, kMaxTitleLongs, False,
                                          AnyPropertyType, &actualType, &format, &count, &after, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (status != Success || !data || format != 8) return std::nullopt;
    const std::string bytes(reinterpret_cast<const char*>(data.get()), count);
    if (actualType == atoms_.utf8String) return validUtf8(bytes);
    if (actualType == XA_STRING) {
        std::string out;  // ISO 8859-1 to UTF-8
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    // COMPOUND_TEXT and other encodings: let Xlib convert.
    XTextProperty property_{data.get(), actualType, format, count};
    char** list = nullptr;
    int listCount = 0;
    if (Xutf8TextPropertyToTextList(display_.get(), &property_, &list, &listCount) < Success || !list) {
        return std::nullopt;
    }
    std::string out = listCount > 0 && list[0] ? validUtf8(list[0]) : std::string();
    XFreeStringList(list);
    return out;
}

std::optional<std::int32_t> X11WindowSystem::State::connectionPid(Window window)
{
    if (!hasXRes_) return std::nullopt;
    XResClientIdSpec query{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display_.get(), 1, &query, &count, &values) != Success) return std::nullopt;
    std::optional<std::int32_t> pid;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
        if (pid_t found = XResGetClientPid(&values[i]); found > 0) pid = found;
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

bool X11WindowSystem::State::supports(Atom atom)
{
    auto list = cardinals(root_, atoms_.supported, XA_ATOM, 4096);
    return std::find(list.begin(), list.end(), atom) != list.end();
}

bool X11WindowSystem::State::managed(Window window)
{
    auto clients = cardinals(root_, atoms_.clientList, XA_WINDOW, kMaxClients);
    return std::find(clients.begin(), clients.end(), window) != clients.end();
}

X11WindowSystem::State::Extents X11WindowSystem::State::extents(Window window)
{
    auto values = cardinals(window, atoms_.frameExtents, XA_CARDINAL, 4);
    if (values.size() != 4) return {};
    auto side = [](unsigned long v) { return static_cast<long>(std::min<unsigned long>(v, 4096)); };
    return {side(values[0]), side(values[1]), side(values[2]), side(values[3])};
}

std::optional<WindowInfo> X11WindowSystem::State::describe(Window window)
{
    Display* d = display_.get();
    x11::ErrorTrap trap(d);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes) || trap.sync() != 0) return std::nullopt;
    Window child = 0;
    int rootX = 0, rootY = 0;
    if (!XTranslateCoordinates(d, window, root_, 0, 0, &rootX, &rootY, &child) || trap.sync() != 0) {
        return std::nullopt;
    }

    WindowInfo info;
    info.id = static_cast<std::uint32_t>(window);
    info.frame = Rect{static_cast<double>(rootX), static_cast<double>(rootY),
                      static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
    if (auto pid = cardinals(window, atoms_.wmPid, XA_CARDINAL, 1);
        pid.size() == 1 && pid[0] > 0 && pid[0] <= 0x7fffffff) {
        info.pid = static_cast<std::int32_t>(pid[0]);
    } else {
        // Many toolkits (Xt, Motif, plain Xlib) never set _NET_WM_PID; the server knows whose connection it
        // is.
        info.pid = connectionPid(window);
    }
    info.title = text(window, atoms_.wmName).value_or(text(window, XA_WM_NAME).value_or(""));
    auto states = cardinals(window, atoms_.wmState, XA_ATOM, 64);
    const bool hidden = std::find(states.begin(), states.end(), atoms_.wmStateHidden) != states.end();
    info.isOnScreen = attributes.map_state == IsViewable && !hidden;
    auto types = cardinals(window, atoms_.windowType, XA_ATOM, 16);
    info.layer = types.empty() || types[0] == atoms_.typeNormal || types[0] == atoms_.typeDialog ? 0 : 1;

    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        if (hint.res_name) info.wmInstance = validUtf8(hint.res_name);
        if (hint.res_class) info.wmClass = validUtf8(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (trap.sync() != 0) return std::nullopt;  // gone while we were asking
    return info;
}

std::vector<WindowInfo> X11WindowSystem::State::listWindows()
{
    if (x11::displayLost(display_.get())) throw std::runtime_error("X display connection lost");
    std::vector<WindowInfo> out;
    for (auto id : cardinals(root_, atoms_.clientList, XA_WINDOW, kMaxClients)) {
        if (auto info = describe(static_cast<Window>(id))) out.push_back(std::move(*info));
    }
    if (x11::displayLost(display_.get())) throw std::runtime_error("X display connection lost");
    return out;
}

std::optional<WindowInfo> X11WindowSystem::State::window(std::uint32_t id)
{
    if (x11::displayLost(display_.get()) || !managed(id)) return std::nullopt;
    return describe(id);
}

bool X11WindowSystem::State::canControlWindows()
{
    return hasXTest_;
}

void X11WindowSystem::State::sendToRoot(Window window, Atom type, const long (&data)[5])
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(display_.get(), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

template <class Done>
void X11WindowSystem::State::waitForGeometry(Window window, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto info = describe(window);
        if (!info || done(info->frame)) return;
        std::this_thread::sleep_for(kSettlePoll);
    }
}

int X11WindowSystem::State::move(std::uint32_t id, double x, double y)
{
    if (x11::displayLost(display_.get()) || !managed(id)) return BadWindow;
    const int targetX = toPixels(x, -kMaxSide, kMaxSide);
    const int targetY = toPixels(y, -kMaxSide, kMaxSide);
    x11::ErrorTrap trap(display_.get());
    if (supports(atoms_.moveResizeWindow)) {
        // The manager places the frame's corner there; shift by the decoration so the client lands on it.
        const auto frame = extents(id);
        sendToRoot(id, atoms_.moveResizeWindow,
                   {kNorthWestGravity | kHasX | kHasY | kSourcePager, targetX - frame.left,
                    targetY - frame.top, 0, 0});
    } else {
        XMoveWindow(display_.get(), id, targetX, targetY);
    }
    if (int error = trap.sync(); error != 0) return error;
    waitForGeometry(
        id, [&](const Rect& r) { return std::lround(r.x) == targetX && std::lround(r.y) == targetY; });
    return trap.sync();
}

int X11WindowSystem::State::resize(std::uint32_t id, double width, double height)
{
    if (x11::displayLost(display_.get()) || !managed(id)) return BadWindow;
    const int targetWidth = toPixels(width, 1, kMaxSide);
    const int targetHeight = toPixels(height, 1, kMaxSide);
    x11::ErrorTrap trap(display_.get());
    if (supports(atoms_.moveResizeWindow)) {
        // Width and height of this message are the client's own, decorations excluded.
        sendToRoot(id, atoms_.moveResizeWindow,
                   {kHasWidth | kHasHeight | kSourcePager, 0, 0, targetWidth, targetHeight});
    } else {
        XResizeWindow(display_.get(), id, static_cast<unsigned>(targetWidth),
                      static_cast<unsigned>(targetHeight));
    }
    if (int error = trap.sync(); error != 0) return error;
    waitForGeometry(id, [&](const Rect& r) {
        return std::lround(r.width) == targetWidth && std::lround(r.height) == targetHeight;
    });
    return trap.sync();
}

bool X11WindowSystem::State::activate(std::uint32_t id)
{
    if (x11::displayLost(display_.get()) || !managed(id)) return false;
    x11::ErrorTrap trap(display_.get());
    if (supports(atoms_.activeWindow)) {
        sendToRoot(id, atoms_.activeWindow, {2, CurrentTime, 0, 0, 0});
    } else {
        XRaiseWindow(display_.get(), id);
        XSetInputFocus(display_.get(), id, RevertToParent, CurrentTime);
    }
    return trap.sync() == 0;
}

X11WindowSystem::X11WindowSystem(const std::string& displayName)
    : state_(std::make_unique<State>(displayName))
{
}

X11WindowSystem::~X11WindowSystem() = default;

std::vector<WindowInfo> X11WindowSystem::listWindows()
{
    std::lock_guard lock(mutex_);
    return state_->listWindows();
}

std::optional<WindowInfo> X11WindowSystem::window(std::uint32_t id)
{
    std::lock_guard lock(mutex_);
    return state_->window(id);
}

bool X11WindowSystem::canControlWindows()
{
    std::lock_guard lock(mutex_);
    return state_->canControlWindows();
}

int X11WindowSystem::move(std::uint32_t id, double x, double y)
{
    std::lock_guard lock(mutex_);
    return state_->move(id, x, y);
}

int X11WindowSystem::resize(std::uint32_t id, double width, double height)
{
    std::lock_guard lock(mutex_);
    return state_->resize(id, width, height);
}

bool X11WindowSystem::activate(std::uint32_t id)
{
    std::lock_guard lock(mutex_);
    return state_->activate(id);
}

}  // namespace corvane
