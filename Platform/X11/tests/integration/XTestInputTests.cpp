#include "Input/InputConstants.h"
#include "Input/InputInjector.h"
#include "Platform/X11/XTestInput.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A plain X window that records the clicks and the text it receives, as an application would see them.
class RecordingWindow {
public:
    explicit RecordingWindow(const std::string& display) : display_(XOpenDisplay(display.c_str()))
    {
        if (!display_) return;
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 60, 400, 300, 0, 0, 0xffffff);
        XStoreName(display_, window_, "input-recorder");
        XSelectInput(display_, window_,
                     ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask);
        XMapRaised(display_, window_);
        XFlush(display_);
    }
    ~RecordingWindow()
    {
        if (display_) XCloseDisplay(display_);
    }

    bool ready() const { return display_ != nullptr; }

    // Waits for the window to be mapped and focused; its client area in root coordinates.
    Rect waitMapped()
    {
        pump(10s, [this] {
            XWindowAttributes attributes;
            return mapped_ && XGetWindowAttributes(display_, window_, &attributes) &&
                   attributes.map_state == IsViewable;
        });
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return Rect{double(x), double(y), 400, 300};
    }

    template <class Done>
    bool pump(std::chrono::milliseconds timeout, Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                record(event);
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Whether any keycode produces this keysym (after the server's MappingNotify has been seen).
    bool keyboardMapHas(KeySym wanted)
    {
        XSync(display_, False);
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(display_, &min, &max);
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
        bool found = false;
        for (int i = 0; map && i < (max - min + 1) * per; ++i)
            found = found || map[i] == wanted;
        if (map) XFree(map);
        return found;
    }

    std::string text;
    std::vector<std::string> buttons;  // "press 1 at 200,150"

private:
    void record(XEvent& event)
    {
        switch (event.type) {
            case MapNotify:
                mapped_ = true;
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                break;
            case ButtonPress:
            case ButtonRelease:
                buttons.push_back(std::string(event.type == ButtonPress ? "press " : "release ") +
                                  std::to_string(event.xbutton.button) + " at " +
                                  std::to_string(event.xbutton.x) + "," + std::to_string(event.xbutton.y));
                break;
            case KeyPress: {
                // Xutf8LookupString needs an input context; the keysym's Unicode form is enough here.
                KeySym sym = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
                if (sym >= 0x20 && sym <= 0xff) {
                    text += utf8(static_cast<char32_t>(sym));
                } else if ((sym & 0xff000000) == 0x01000000) {
                    text += utf8(static_cast<char32_t>(sym & 0x00ffffff));
                }
                break;
            }
            default:
                break;
        }
    }
    static std::string utf8(char32_t c)
    {
        std::string out;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
        return out;
    }

    Display* display_;
    Window window_ = 0;
    bool mapped_ = false;
};

TEST(XTestInputIntegration, ClicksAndTextReachARealWindow)
{
    // No window manager: its focus handling races the test's own focus request.
    testing::XSession session(testing::XSession::Options{.windowManager = false});
    RecordingWindow recorder(session.display());
    ASSERT_TRUE(recorder.ready());
    const Rect frame = recorder.waitMapped();

    auto xtest = std::make_shared<XTestInput>(session.display());
    {
        InputInjector injector(xtest);
        injector.inject(RemoteMouseEvent{input::kMouseClick, input::kButtonLeft, 0.5f, 0.5f, {}}, frame);
        injector.inject(RemoteMouseEvent{input::kMouseClick, input::kButtonRight, 0.25f, 0.75f, {}}, frame);
        // Mixed levels and characters no key of the US map produces (é, €, ĉ).
        injector.inject(RemoteKeyEvent{input::kKeyText, 0, {}, "Hi, \u00e9\u20ac\u0109!"}, frame);
        injector.inject(RemoteKeyEvent{input::kKeyPress, 0, RemoteModifiers{RemoteModifiers::shift}, {}},
                        frame);
        const std::string expected = "Hi, \u00e9\u20ac\u0109!A";
        EXPECT_TRUE(recorder.pump(5s, [&] {
            return recorder.text == expected && recorder.buttons.size() >= 4;
        })) << recorder.text;
        EXPECT_EQ(recorder.text, expected);
        ASSERT_GE(recorder.buttons.size(), 4u);
        // Releases are not compared by position: the window manager's click-to-focus grab may hold a
        // release back until after the next move.
        EXPECT_EQ(recorder.buttons[0], "press 1 at 200,150");
        EXPECT_EQ(recorder.buttons[1].rfind("release 1 ", 0), 0u) << recorder.buttons[1];
        EXPECT_EQ(recorder.buttons[2], "press 3 at 100,225");
        EXPECT_EQ(recorder.buttons[3].rfind("release 3 ", 0), 0u) << recorder.buttons[3];

        // A real tool agrees on where the pointer is.
        auto where = session.run({testing::which("xdotool"), "getmouselocation"});
        EXPECT_NE(where.out.find("x:" + std::to_string(int(frame.x) + 100) +
                                 " y:" + std::to_string(int(frame.y) + 225)),
                  std::string::npos)
            << where.out;

        // Held at disconnect, released by the injector: no button stays down on the desktop.
        injector.inject(RemoteMouseEvent{input::kMouseDown, input::kButtonLeft, 0.1f, 0.1f, {}}, frame);
        injector.releaseAll();
        EXPECT_TRUE(recorder.pump(5s, [&] { return recorder.buttons.size() >= 6; }));
        ASSERT_GE(recorder.buttons.size(), 6u);
        EXPECT_EQ(recorder.buttons[5].rfind("release 1", 0), 0u) << recorder.buttons[5];
    }
    xtest.reset();                                  // restores the spare keycodes
    EXPECT_FALSE(recorder.keyboardMapHas(0x20ac));  // EuroSign
}

}  // namespace
}  // namespace corvane
