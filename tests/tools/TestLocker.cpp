// A screen locker for remote-unlock tests: covers the screen with an override-redirect window,
// takes the keyboard grab (retrying until it gets it) and prints "locked". Typed text is collected
// from key presses; Return compares it with the password: a match prints "unlocked", releases the
// grab and exits 0, anything else prints "wrong" and starts over, still holding the grab.
// Usage: corvane-test-locker --password P [--session-path PATH]
// --session-path: the logind session object (system bus) whose LockedHint follows the lock.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// A password longer than this is not ours; the buffer stops growing.
constexpr std::size_t kMaxTyped = 4096;
constexpr auto kGrabRetry = std::chrono::milliseconds(20);
constexpr auto kGrabPatience = std::chrono::seconds(20);

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The character a keysym stands for, or 0 for keys that type none (modifiers, functions).
char32_t characterOf(KeySym symbol)
{
    if ((symbol >= 0x20 && symbol <= 0x7e) || (symbol >= 0xa0 && symbol <= 0xff))
        return static_cast<char32_t>(symbol);
    if ((symbol & 0xff000000) == 0x01000000) {
        const auto character = static_cast<char32_t>(symbol & 0x00ffffff);
        if (character <= 0x10ffff) return character;
    }
    return 0;
}

void appendUtf8(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xc0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xe0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool setLockedHint(const std::string& sessionPath, bool locked)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        std::fprintf(stderr, "no system bus\n");
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(bus, "org.freedesktop.login1", sessionPath.c_str(),
                                          "org.freedesktop.login1.Session", "SetLockedHint", &error, nullptr,
                                          "b", locked ? 1 : 0);
    if (result < 0) std::fprintf(stderr, "SetLockedHint failed: %s\n", error.message ? error.message : "?");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

bool grabKeyboard(Display* display, Window window)
{
    const auto deadline = std::chrono::steady_clock::now() + kGrabPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
            return true;
        std::this_thread::sleep_for(kGrabRetry);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string password;
    std::string sessionPath;
    bool havePassword = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--password") {
            password = argv[i + 1];
            havePassword = true;
        } else if (option == "--session-path") {
            sessionPath = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (!havePassword || (argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: corvane-test-locker --password P [--session-path PATH]\n");
        return 2;
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = KeyPressMask;
    const Window window = XCreateWindow(
        display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
        static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, window);
    // Like the lockers in use, follow keyboard-map changes through XKB: they arrive before the key
    // presses that need them, where a client that relies on core MappingNotify may see them late.
    XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    XSync(display, False);

    if (!grabKeyboard(display, window)) {
        std::fprintf(stderr, "cannot grab the keyboard\n");
        return 3;
    }
    if (!sessionPath.empty() && !setLockedHint(sessionPath, true)) return 4;
    say("locked");

    std::string typed;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        if (event.type != KeyPress) continue;
        char text[32];
        KeySym symbol = NoSymbol;
        XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
        if (symbol == XK_Return || symbol == XK_KP_Enter) {
            if (typed != password) {
                // For the test's failure message: what arrived, byte by byte.
                for (const char byte : typed)
                    std::fprintf(stderr, "%02x ", static_cast<unsigned char>(byte));
                std::fprintf(stderr, "\n");
                typed.clear();
                say("wrong");
                continue;
            }
            say("unlocked");
            if (!sessionPath.empty() && !setLockedHint(sessionPath, false)) return 4;
            XUngrabKeyboard(display, CurrentTime);
            XCloseDisplay(display);
            return 0;
        }
        if (const char32_t character = characterOf(symbol); character != 0 && typed.size() + 4 <= kMaxTyped)
            appendUtf8(typed, character);
    }
}
