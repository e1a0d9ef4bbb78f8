#include "Platform/X11/X11ErrorTrap.h"

#include <chrono>
#include <thread>

#include "Support/Log.h"

#include <mutex>
#include <set>

namespace corvane::x11 {

namespace {

thread_local ErrorTrap* currentTrap = nullptr;

std::mutex lostMutex;
std::set<Display*> lostDisplays;  // under lostMutex

// Xlib's default I/O error handler exits before the exit handler below is ever reached.
int logConnectionLost(Display* display)
{
    Log::app().error("X connection to {} lost", DisplayString(display));
    return 0;
}

void onConnectionLost(Display* display, void*)
{
    std::lock_guard lock(lostMutex);
    lostDisplays.insert(display);
}

}  // namespace

int trapHandler(Display*, XErrorEvent* event)
{
    if (currentTrap) {
        if (currentTrap->error_ == 0) currentTrap->error_ = event->error_code;
    } else {
        Log::app().debug("X error {} on request {} outside a trap", event->error_code, event->request_code);
    }
    return 0;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(currentTrap)
{
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(trapHandler); });
    // Errors of requests sent before the trap belong to whoever sent them.
    XSync(display_, False);
    currentTrap = this;
}

ErrorTrap::~ErrorTrap()
{
    XSync(display_, False);
    currentTrap = outer_;
}

int ErrorTrap::sync()
{
    XSync(display_, False);
    return error_;
}

namespace {
constexpr int kOpenAttempts = 5;
constexpr std::chrono::milliseconds kOpenRetryDelay{40};
}  // namespace

DisplayPtr openDisplay(const char* name)
{
    static std::once_flag installed;
    std::call_once(installed, [] { XSetIOErrorHandler(logConnectionLost); });
    // A busy server can refuse a connection for a moment (its accept backlog is short), so try
    // a few times before calling the display unreachable.
    DisplayPtr display(XOpenDisplay(name));
    for (int attempt = 1; !display && attempt < kOpenAttempts; ++attempt) {
        std::this_thread::sleep_for(kOpenRetryDelay);
        display.reset(XOpenDisplay(name));
    }
    if (display) XSetIOErrorExitHandler(display.get(), onConnectionLost, nullptr);
    return display;
}

void closeDisplay(Display* display)
{
    {
        std::lock_guard lock(lostMutex);
        lostDisplays.erase(display);
    }
    XCloseDisplay(display);
}

bool displayLost(Display* display)
{
    std::lock_guard lock(lostMutex);
    return lostDisplays.count(display) != 0;
}

}  // namespace corvane::x11
