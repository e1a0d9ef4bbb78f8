#include "Platform/X11/X11KeyTyper.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Support/Crypto.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <thread>

namespace corvane::x11 {

namespace {

struct KeyboardFree {
    void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True); }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardFree>;

// Read afresh for every keysym: the map may have changed (layout switch, another client's binding).
KeyboardPtr fetchKeyboard(Display* display)
{
    return KeyboardPtr(
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
}

// The core state (modifiers and group) a key pressed now would carry.
unsigned currentState(Display* display)
{
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return XkbBuildCoreState(state.mods, state.group);
}

unsigned modifiersOf(XkbDescPtr keyboard, int code)
{
    return keyboard->map && keyboard->map->modmap ? keyboard->map->modmap[code] : 0;
}

// What a receiving client reads for this key in this state: the level the key type picks, then
// capitalised when Caps Lock is on and the type did not consume it (the XKB lookup rule).
KeySym symbolFor(XkbDescPtr keyboard, int code, unsigned state)
{
    unsigned consumed = 0;
    KeySym symbol = NoSymbol;
    if (!XkbTranslateKeyCode(keyboard, static_cast<KeyCode>(code), state, &consumed, &symbol))
        return NoSymbol;
    if ((state & LockMask) != 0 && (consumed & LockMask) == 0) {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(symbol, &lower, &upper);
        symbol = upper;
    }
    return symbol;
}

std::optional<KeyCode> shiftKey(XkbDescPtr keyboard)
{
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code)
        if ((modifiersOf(keyboard, code) & ShiftMask) != 0) return static_cast<KeyCode>(code);
    return std::nullopt;
}

// The highest keycode with no symbol and no modifier: the input path binds spares from the low end,
// so the two rarely meet.
std::optional<KeyCode> spareKey(XkbDescPtr keyboard)
{
    for (int code = keyboard->max_key_code; code >= keyboard->min_key_code; --code)
        if (XkbKeyNumSyms(keyboard, code) == 0 && modifiersOf(keyboard, code) == 0)
            return static_cast<KeyCode>(code);
    return std::nullopt;
}

struct Press {
    KeyCode code = 0;
    bool shift = false;
};

// A key producing `keysym` now, unshifted if possible. Modifier keys are never candidates: pressing
// one would change the state instead of typing.
std::optional<Press> findKey(XkbDescPtr keyboard, unsigned state, KeySym keysym, std::optional<KeyCode> only)
{
    for (const bool shift : {false, true}) {
        // A Shift already down cannot be lifted for the unshifted level, nor pressed again.
        if (shift && (state & ShiftMask) != 0) break;
        const unsigned wanted = state | (shift ? ShiftMask : 0u);
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            if (only && code != *only) continue;
            if (modifiersOf(keyboard, code) != 0) continue;
            if (symbolFor(keyboard, code, wanted) == keysym) return Press{static_cast<KeyCode>(code), shift};
        }
    }
    return std::nullopt;
}

}  // namespace

KeyTyper::KeyTyper(Display* display) : display_(display) {}

bool KeyTyper::type(std::uint32_t keysym)
{
    if (displayLost(display_)) return false;
    drainEvents();
    const auto keyboard = fetchKeyboard(display_);
    if (!keyboard) return false;
    const unsigned state = currentState(display_);
    const auto key = findKey(keyboard.get(), state, keysym, std::nullopt);
    if (!key) return typeOnSpare(keysym, state);
    const auto shift = shiftKey(keyboard.get());
    if (key->shift && !shift) return false;
    return press(key->code, key->shift, shift.value_or(0));
}

bool KeyTyper::typeOnSpare(std::uint32_t keysym, unsigned state)
{
    auto keyboard = fetchKeyboard(display_);
    if (!keyboard) return false;
    const auto spare = spareKey(keyboard.get());
    const auto shift = shiftKey(keyboard.get());
    if (!spare) return false;

    // Unbinds on every path once the press is done.
    struct Binding {
        KeyTyper& typer;
        KeyCode code;
        ~Binding() { typer.bind(code, NoSymbol); }
    } binding{*this, *spare};
    if (!bind(*spare, keysym)) return false;

    // The server has applied the binding (bind waited for it); read back which level it landed on.
    keyboard = fetchKeyboard(display_);
    if (!keyboard) return false;
    const auto key = findKey(keyboard.get(), state, keysym, *spare);
    if (!key || (key->shift && !shift)) return false;
    if (!press(key->code, key->shift, shift.value_or(0))) return false;
    std::this_thread::sleep_for(kBindingHold);
    return true;
}

bool KeyTyper::press(KeyCode code, bool shift, KeyCode shiftKey)
{
    // One batch, so nothing stays down even if this thread stops between requests.
    ErrorTrap trap(display_);
    if (shift) XTestFakeKeyEvent(display_, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display_, shiftKey, False, CurrentTime);
    return trap.sync() == 0 && !displayLost(display_);
}

// Both levels, lower and upper case where the symbol has case, so that the server gives the key a
// type that honours Shift and Caps Lock like any letter key. NoSymbol empties the key.
bool KeyTyper::bind(KeyCode code, std::uint32_t keysym)
{
    if (displayLost(display_)) return false;
    KeySym symbols[2] = {NoSymbol, NoSymbol};
    if (keysym != NoSymbol) XConvertCase(keysym, &symbols[0], &symbols[1]);
    ErrorTrap trap(display_);
    XChangeKeyboardMapping(display_, code, 2, symbols, 1);
    const bool applied = trap.sync() == 0;
    crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(symbols), sizeof symbols));
    drainEvents();
    return applied;
}

// The server announces every map change to all clients, this one too; nothing else reads this
// connection's events, so they would pile up.
void KeyTyper::drainEvents()
{
    while (!displayLost(display_) && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
}

}  // namespace corvane::x11
