#pragma once

// An ordinary X client of the test display: looks at the screens, grabs and types on devices, and
// owns a window that records what reaches it. Include after gtest: Xlib's macros break its headers.

#include "Platform/X11/X11ErrorTrap.h"
#include "support/XSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

constexpr std::uint32_t kWallpaper = 0x336699;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

class ShieldTestClient {
public:
    explicit ShieldTestClient(const std::string& display) : display_(x11::openDisplay(display.c_str())) {}
    ~ShieldTestClient()
    {
        for (XDevice* device : opened_)
            XCloseDevice(d(), device);
    }
    ShieldTestClient(const ShieldTestClient&) = delete;
    ShieldTestClient& operator=(const ShieldTestClient&) = delete;

    Display* d() const { return display_.get(); }
    bool ready() const { return display_ != nullptr; }

    // A desktop that is not black, so that a cover (or its absence) shows.
    void paintWallpaper()
    {
        for (int screen = 0; screen < ScreenCount(d()); ++screen) {
            XSetWindowBackground(d(), RootWindow(d(), screen), kWallpaper);
            XClearWindow(d(), RootWindow(d(), screen));
        }
        XSync(d(), False);
    }

    // 0xRRGGBB pixels of a screen area, row by row, as anyone looking at the screen sees them.
    std::vector<std::uint32_t> pixels(int screen, const Box& box) const
    {
        std::vector<std::uint32_t> out;
        XImage* image = XGetImage(d(), RootWindow(d(), screen), box.x, box.y, unsigned(box.width),
                                  unsigned(box.height), AllPlanes, ZPixmap);
        if (!image) return out;
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
        XDestroyImage(image);
        return out;
    }

    // The viewable shield windows of a screen, bottom to top.
    std::vector<Box> shieldWindows(int screen) const
    {
        std::vector<Box> boxes;
        for (Window child : children(screen)) {
            XWindowAttributes attributes;
            if (isShield(child) && XGetWindowAttributes(d(), child, &attributes) &&
                attributes.map_state == IsViewable)
                boxes.push_back(Box{attributes.x, attributes.y, attributes.width, attributes.height});
        }
        return boxes;
    }

    // Whether the top-level window holding `window` (its frame, with a window manager) is under a
    // shield window, and the topmost viewable window is a shield too.
    bool shieldAbove(int screen, Window window) const
    {
        const Window top = topLevelOf(screen, window);
        const auto list = children(screen);
        int topIndex = -1, lastShield = -1, lastViewable = -1;
        for (int i = 0; i < int(list.size()); ++i) {
            XWindowAttributes attributes;
            if (list[i] == top) topIndex = i;
            if (isShield(list[i])) lastShield = i;
            if (XGetWindowAttributes(d(), list[i], &attributes) && attributes.map_state == IsViewable)
                lastViewable = i;
        }
        return topIndex >= 0 && lastShield > topIndex && lastViewable == lastShield;
    }

    std::optional<int> deviceId(const std::string& name) const
    {
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(d(), XIAllDevices, &count);
        std::optional<int> id;
        for (int i = 0; info && i < count; ++i)
            if (info[i].name == name) id = info[i].deviceid;
        if (info) XIFreeDeviceInfo(info);
        return id;
    }

    // What another client's active grab of the device gets; a successful grab is released at once.
    int tryGrab(int device) const
    {
        const int status = hold(device);
        if (status == GrabSuccess) release(device);
        return status;
    }
    int hold(int device) const
    {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{device, sizeof bits, bits};
        return XIGrabDevice(d(), device, DefaultRootWindow(d()), CurrentTime, 0, GrabModeAsync, GrabModeAsync,
                            False, &mask);
    }
    void release(int device) const
    {
        XIUngrabDevice(d(), device, CurrentTime);
        XSync(d(), False);
    }

    // Keys as if typed on that physical device (not through the XTEST slaves): each pressed in order,
    // then all released in reverse.
    void typeOn(int device, std::initializer_list<KeySym> keys)
    {
        XDevice* handle = open(device);
        if (!handle) return;
        for (KeySym key : keys)
            XTestFakeDeviceKeyEvent(d(), handle, XKeysymToKeycode(d(), key), True, nullptr, 0, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeDeviceKeyEvent(d(), handle, XKeysymToKeycode(d(), *it), False, nullptr, 0, 0);
        XSync(d(), False);
    }

    // A click as if made on that physical pointer, where the pointer is.
    void clickOn(int device, unsigned button)
    {
        XDevice* handle = open(device);
        if (!handle) return;
        XTestFakeDeviceButtonEvent(d(), handle, button, True, nullptr, 0, 0);
        XTestFakeDeviceButtonEvent(d(), handle, button, False, nullptr, 0, 0);
        XSync(d(), False);
    }

private:
    std::vector<Window> children(int screen) const
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(d(), RootWindow(d(), screen), &root, &parent, &list, &count) && list)
            out.assign(list, list + count);
        if (list) XFree(list);
        return out;
    }
    bool isShield(Window window) const
    {
        XClassHint hint{};
        if (!XGetClassHint(d(), window, &hint)) return false;
        const bool shield = hint.res_name && std::string(hint.res_name) == "corvane-shield";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return shield;
    }
    Window topLevelOf(int screen, Window window) const
    {
        for (;;) {
            Window root = 0, parent = 0, *list = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d(), window, &root, &parent, &list, &count)) return 0;
            if (list) XFree(list);
            if (parent == RootWindow(d(), screen) || parent == 0) return window;
            window = parent;
        }
    }
    XDevice* open(int device)
    {
        XDevice* handle = XOpenDevice(d(), static_cast<XID>(device));
        if (handle) opened_.push_back(handle);
        return handle;
    }

    x11::DisplayPtr display_;
    std::vector<XDevice*> opened_;
};

// A focused window of another client, recording the keys and clicks that reach it.
class RecorderWindow {
public:
    explicit RecorderWindow(const std::string& display, Box box = {40, 40, 200, 150})
        : display_(x11::openDisplay(display.c_str())), box_(box)
    {
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // no window manager between it and the test
        attributes.background_pixel = 0x03f1f7;
        attributes.event_mask = KeyPressMask | ButtonPressMask;
        window_ = XCreateWindow(d(), DefaultRootWindow(d()), box.x, box.y, unsigned(box.width),
                                unsigned(box.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XMapRaised(d(), window_);
        XSync(d(), False);
        XSetInputFocus(d(), window_, RevertToParent, CurrentTime);
        XSync(d(), False);
    }

    Display* d() const { return display_.get(); }
    bool ready() const { return display_ != nullptr; }
    Window window() const { return window_; }
    const Box& box() const { return box_; }

    // Pumps events until `done` holds or the timeout passes.
    template <class Done>
    bool pump(std::chrono::milliseconds timeout, Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(d()) > 0) {
                XEvent event;
                XNextEvent(d(), &event);
                if (event.type == KeyPress) keys.push_back(XLookupKeysym(&event.xkey, 0));
                if (event.type == ButtonPress) clicks.push_back(event.xbutton.button);
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<KeySym> keys;
    std::vector<unsigned> clicks;

private:
    x11::DisplayPtr display_;
    Box box_;
    Window window_ = 0;
};

}  // namespace corvane::testing
