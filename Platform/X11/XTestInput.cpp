#include "Platform/X11/XTestInput.h"

#include "Input/KeyTable.h"
#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11Property.h"
#include "Support/Log.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace corvane {

namespace {

// One wheel step of the core protocol stands for this many pixels of the client's smooth scroll.
constexpr std::int32_t kScrollPixelsPerStep = 50;
// A wild amount must not turn into millions of button events.
constexpr std::int32_t kMaxScrollStepsPerEvent = 50;

constexpr unsigned kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

unsigned xButton(MouseButton button)
{
    switch (button) {
        case MouseButton::right:
            return kButtonRight;
        case MouseButton::other:
            return kButtonMiddle;
        case MouseButton::left:
            break;
    }
    return kButtonLeft;
}

}  // namespace

struct XTestInput::State {
    x11::DisplayPtr display;
    int minKeycode = 8;
    int maxKeycode = 255;
    std::vector<KeyCode> spares;  // keycodes with no symbol at start-up
    std::size_t nextSpare = 0;
    std::map<std::uint32_t, KeyCode> bound;    // keysym -> spare it is bound to
    std::map<std::uint32_t, KeyCode> pressed;  // keysym -> keycode pressed for it
    std::int32_t verticalRemainder = 0;
    std::int32_t horizontalRemainder = 0;
    Atom activeWindowAtom = None;

    Display* d() const { return display.get(); }

    // The keycode producing `keysym` at `level` of the first group, spares included.
    std::optional<KeyCode> find(std::uint32_t keysym, int level) const
    {
        if (level == 0)
            if (auto it = bound.find(keysym); it != bound.end()) return it->second;
        for (int code = minKeycode; code <= maxKeycode; ++code) {
            if (std::find(spares.begin(), spares.end(), code) != spares.end()) continue;
            if (XkbKeycodeToKeysym(d(), static_cast<KeyCode>(code), 0, level) == keysym)
                return static_cast<KeyCode>(code);
        }
        return std::nullopt;
    }

    // Binds `keysym` to the next spare keycode (both levels), replacing the oldest binding.
    std::optional<KeyCode> bind(std::uint32_t keysym)
    {
        if (spares.empty()) return std::nullopt;
        const KeyCode code = spares[nextSpare];
        nextSpare = (nextSpare + 1) % spares.size();
        std::erase_if(bound, [code](const auto& entry) { return entry.second == code; });
        KeySym syms[2] = {keysym, keysym};
        x11::ErrorTrap trap(d());
        XChangeKeyboardMapping(d(), code, 2, syms, 1);
        if (trap.sync() != 0) return std::nullopt;
        drainEvents();
        bound[keysym] = code;
        return code;
    }

    // Keyboard-map changes are announced to every client, this one too; nothing else reads this
    // connection's events, so they would pile up.
    void drainEvents()
    {
        while (XPending(d()) > 0) {
            XEvent event;
            XNextEvent(d(), &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    std::optional<KeyCode> keycodeFor(std::uint32_t keysym)
    {
        if (auto code = find(keysym, 0)) return code;
        return bind(keysym);
    }

    void key(KeyCode code, bool down) { XTestFakeKeyEvent(d(), code, down ? True : False, CurrentTime); }

    void restoreSpares()
    {
        if (bound.empty()) return;
        x11::ErrorTrap trap(d());
        for (const auto& [keysym, code] : bound) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d(), code, 2, none, 1);
        }
        bound.clear();
        trap.sync();
    }

    void wheel(std::int32_t pixels, std::int32_t& remainder, unsigned positiveButton, unsigned negativeButton)
    {
        const std::int64_t total = static_cast<std::int64_t>(remainder) + pixels;
        std::int64_t steps = total / kScrollPixelsPerStep;
        remainder = static_cast<std::int32_t>(total % kScrollPixelsPerStep);
        steps = std::clamp<std::int64_t>(steps, -kMaxScrollStepsPerEvent, kMaxScrollStepsPerEvent);
        const unsigned button = steps > 0 ? positiveButton : negativeButton;
        for (std::int64_t i = 0; i < std::abs(steps); ++i) {
            XTestFakeButtonEvent(d(), button, True, CurrentTime);
            XTestFakeButtonEvent(d(), button, False, CurrentTime);
        }
    }
};

XTestInput::XTestInput(const std::string& displayName) : state_(std::make_unique<State>())
{
    state_->display = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!state_->display) throw std::runtime_error("cannot open the X display for input");
    Display* d = state_->d();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
    XDisplayKeycodes(d, &state_->minKeycode, &state_->maxKeycode);
    int perCode = 0;
    const int count = state_->maxKeycode - state_->minKeycode + 1;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(state_->minKeycode), count, &perCode);
    if (map) {
        for (int i = 0; i < count; ++i) {
            bool empty = true;
            for (int k = 0; k < perCode; ++k)
                if (map[i * perCode + k] != NoSymbol) empty = false;
            if (empty) state_->spares.push_back(static_cast<KeyCode>(state_->minKeycode + i));
        }
        XFree(map);
    }
    state_->activeWindowAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
}

XTestInput::~XTestInput()
{
    std::lock_guard lock(mutex_);
    if (!state_->display || x11::displayLost(state_->d())) return;
    for (const auto& [keysym, code] : state_->pressed)
        state_->key(code, false);
    state_->pressed.clear();
    XSync(state_->d(), False);
    state_->restoreSpares();
}

void XTestInput::movePointer(int x, int y)
{
    std::lock_guard lock(mutex_);
    if (x11::displayLost(state_->d())) return;
    XTestFakeMotionEvent(state_->d(), -1, x, y, CurrentTime);
    XFlush(state_->d());
}

void XTestInput::buttonDown(MouseButton button)
{
    std::lock_guard lock(mutex_);
    if (x11::displayLost(state_->d())) return;
    XTestFakeButtonEvent(state_->d(), xButton(button), True, CurrentTime);
    // The server queues button events but moves the pointer at once: without the round trip a
    // following move could overtake this button event.
    XSync(state_->d(), False);
}

void XTestInput::buttonUp(MouseButton button)
{
    std::lock_guard lock(mutex_);
    if (x11::displayLost(state_->d())) return;
    XTestFakeButtonEvent(state_->d(), xButton(button), False, CurrentTime);
    // The server queues button events but moves the pointer at once: without the round trip a
    // following move could overtake this button event.
    XSync(state_->d(), False);
}

void XTestInput::scroll(std::int32_t vertical, std::int32_t horizontal)
{
    std::lock_guard lock(mutex_);
    if (x11::displayLost(state_->d())) return;
    state_->wheel(vertical, state_->verticalRemainder, kWheelUp, kWheelDown);
    state_->wheel(horizontal, state_->horizontalRemainder, kWheelLeft, kWheelRight);
    XFlush(state_->d());
}

void XTestInput::keyDown(std::uint32_t keysym)
{
    std::lock_guard lock(mutex_);
    if (x11::displayLost(state_->d())) return;
    auto code = state_->keycodeFor(keysym);
    if (!code) {
        Log::input().error("no keycode for keysym {:#x}", keysym);
        return;
    }
    state_->pressed[keysym] = *code;
    state_->key(*code, true);
    XFlush(state_->d());
}

void XTestInput::keyUp(std::uint32_t keysym)
{
    std::lock_guard lock(mutex_);
    if (x11::displayLost(state_->d())) return;
    // The key that went down, even if the map changed since.
    auto it = state_->pressed.find(keysym);
    std::optional<KeyCode> code;
    if (it != state_->pressed.end()) {
        code = it->second;
        state_->pressed.erase(it);
    } else {
        code = state_->find(keysym, 0);
    }
    if (!code) return;
    state_->key(*code, false);
    XFlush(state_->d());
}

void XTestInput::typeCharacter(char32_t character)
{
    auto keysym = keysymForCharacter(character);
    if (!keysym) return;
    std::lock_guard lock(mutex_);
    if (x11::displayLost(state_->d())) return;
    std::optional<KeyCode> shift;
    auto code = state_->find(*keysym, 0);
    if (!code) {
        code = state_->find(*keysym, 1);
        if (code) shift = state_->find(keysym::kShiftLeft, 0);
        if (!shift) code = state_->bind(*keysym);
    }
    if (!code) {
        Log::input().error("cannot type U+{:04X}", static_cast<std::uint32_t>(character));
        return;
    }
    if (shift) state_->key(*shift, true);
    state_->key(*code, true);
    state_->key(*code, false);
    if (shift) state_->key(*shift, false);
    XFlush(state_->d());
}

bool XTestInput::isActiveWindow(std::uint32_t windowId)
{
    std::lock_guard lock(mutex_);
    Display* d = state_->d();
    if (x11::displayLost(d)) return false;
    x11::PropertyValue value;
    if (x11::readProperty(d, DefaultRootWindow(d), state_->activeWindowAtom, false, 64, value) !=
        x11::PropertyRead::ok)
        return false;
    return !value.items.empty() && value.items.front() == windowId;
}

}  // namespace corvane
