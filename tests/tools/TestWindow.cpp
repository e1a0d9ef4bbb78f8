// A window for capture and input tests: paints its frame number at a steady rate (a changing
// picture), prints its X window id on stdout once created, and exits when its window is closed.
// Usage: corvane-test-window [--size WxH] [--fps N (0: still, colour 0x03f1f7)] [--title T] [--stamp]
// --stamp also paints, in the top-left corner, the CLOCK_MONOTONIC microseconds (low 32 bits) at
// which each frame was drawn: two rows of kStampBits black/white blocks, most significant bit
// first, the value then its complement, so that a reader of the decoded video can tell a misread.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int kStampBits = 32;
constexpr int kStampBlock = 24;  // pixels; large enough to survive H.264 at low bit rates

std::uint32_t monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(std::uint64_t(now.tv_sec) * 1000000 +
                                      std::uint64_t(now.tv_nsec) / 1000);
}

void paintStamp(Display* display, Window window, GC gc, int screen, std::uint32_t value)
{
    for (int row = 0; row < 2; ++row) {
        const std::uint32_t bits = row == 0 ? value : ~value;
        for (int i = 0; i < kStampBits; ++i) {
            const bool one = (bits >> (kStampBits - 1 - i)) & 1;
            XSetForeground(display, gc, one ? WhitePixel(display, screen) : BlackPixel(display, screen));
            XFillRectangle(display, window, gc, i * kStampBlock, row * kStampBlock, kStampBlock, kStampBlock);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool stamp = false;
    int width = 320;
    int height = 240;
    int fps = 30;
    std::string title = "corvane-test-window";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool valued = i + 1 < argc;
        if (option == "--stamp")
            stamp = true;
        else if (option == "--size" && valued)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (option == "--fps" && valued)
            fps = std::atoi(argv[++i]);
        else if (option == "--title" && valued)
            title = argv[++i];
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height), 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, title.c_str());
    XClassHint hint{const_cast<char*>("corvane-test-window"), const_cast<char*>("CorvaneTestWindow")};
    XSetClassHint(display, window, &hint);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSelectInput(display, window, StructureNotifyMask | ExposureMask);
    XMapWindow(display, window);
    XSync(display, False);
    // The window exists from here on; the window manager maps it when it gets round to it.
    std::printf("%lu\n", static_cast<unsigned long>(window));
    std::fflush(stdout);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    bool dirty = true;
    unsigned long frame = 0;
    const auto interval = std::chrono::microseconds(fps > 0 ? 1000000 / fps : 50000);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ConfigureNotify) {
                width = event.xconfigure.width;
                height = event.xconfigure.height;
            } else if (event.type == Expose) {  // also after a map or a resize; a move needs no paint
                dirty = true;
            } else if (event.type == ClientMessage &&
                       static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                XCloseDisplay(display);
                return 0;
            } else if (event.type == DestroyNotify) {
                XCloseDisplay(display);
                return 0;
            }
        }
        if (fps > 0 || dirty) {
            ++frame;
            // At 0 fps one fixed colour, whatever repaints the window manager asks for.
            XSetForeground(display, gc, fps > 0 ? (frame * 0x3f1f7) & 0xffffff : 0x03f1f7);
            XFillRectangle(display, window, gc, 0, 0, unsigned(width), unsigned(height));
            XSetForeground(display, gc, WhitePixel(display, screen));
            const std::string text = "frame " + std::to_string(frame);
            XDrawString(display, window, gc, 10, 20, text.c_str(), int(text.size()));
            if (stamp) paintStamp(display, window, gc, screen, monotonicMicros());
            XFlush(display);
            dirty = false;
        }
        next += interval;
        std::this_thread::sleep_until(next);
    }
}
