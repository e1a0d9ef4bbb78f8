#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>

namespace corvane::x11 {

// Types one keysym at a time through XTest the way a person would: the key that produces it in the
// current keyboard state (group, Caps Lock), with Shift held around it when it sits on the shifted
// level. A keysym no key produces is bound to a spare keycode just for that press and unbound again,
// so no typed symbol stays readable in the keyboard map. Every key pressed is released before a call
// returns. Not thread-safe; the display belongs to the caller.
class KeyTyper {
public:
    explicit KeyTyper(Display* display);

    // False when no key can produce the keysym (nothing was pressed then).
    bool type(std::uint32_t keysym);

    // How long a temporary binding outlives its key press. Clients look the symbol up when they read
    // the event, from the map the server has at that moment: unbinding at once could make the
    // receiver see an empty key.
    static constexpr std::chrono::milliseconds kBindingHold{200};

private:
    bool typeOnSpare(std::uint32_t keysym, unsigned state);
    bool press(KeyCode code, bool shift, KeyCode shiftKey);
    bool bind(KeyCode code, std::uint32_t keysym);
    void drainEvents();

    Display* display_;
};

}  // namespace corvane::x11
