#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace corvane::x11 {

void closeDisplay(Display* display);
struct DisplayCloser {
    void operator()(Display* display) const { closeDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Catches the protocol errors (BadWindow, BadMatch, ...) raised on this thread while it lives, so
// that a window vanishing mid-call is an ordinary answer instead of Xlib's default: exiting the
// process. Errors raised on no trap are logged and ignored.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far; the first error code caught, or 0.
    int sync();
    int error() const { return error_; }

private:
    friend int trapHandler(Display*, XErrorEvent*);
    Display* display_;
    ErrorTrap* outer_;
    int error_ = 0;
};

// Opens a display that never takes the process down: protocol errors go to the trap, and a lost
// connection marks the display dead (see displayLost) instead of exiting. None when it cannot be opened.
DisplayPtr openDisplay(const char* name);
bool displayLost(Display* display);

}  // namespace corvane::x11
