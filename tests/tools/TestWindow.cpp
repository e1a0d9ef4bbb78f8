// A window for capture and input tests: paints its frame number at a steady rate (a changing
// picture), prints its X window id on stdout once created, and exits when its window is closed.
// Usage: corvane-test-window [--size WxH] [--fps N (0: still, colour 0x03f1f7)] [--title T]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    int width = 320;
    int height = 240;
    int fps = 30;
    std::string title = "corvane-test-window";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size")
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (option == "--fps")
            fps = std::atoi(argv[i + 1]);
        else if (option == "--title")
            title = argv[i + 1];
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
                dirty = true;
            } else if (event.type == Expose || event.type == MapNotify) {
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
            XFlush(display);
            dirty = false;
        }
        next += interval;
        std::this_thread::sleep_until(next);
    }
}
