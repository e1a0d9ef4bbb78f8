#include "Platform/X11/X11UnlockPlatform.h"

#include "Input/KeyTable.h"
#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11KeyTyper.h"
#include "Support/Log.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <utility>

namespace corvane {

namespace {

constexpr char32_t kReplacementCharacter = 0xfffd;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xd800 && unit <= 0xdbff;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xdc00 && unit <= 0xdfff;
}

}  // namespace

struct X11UnlockPlatform::State {
    x11::DisplayPtr display;
    x11::KeyTyper typer;
    // A high surrogate waiting for its low half: a piece of the password, zeroed once used.
    char16_t pendingHigh = 0;

    explicit State(x11::DisplayPtr opened) : display(std::move(opened)), typer(display.get()) {}
    ~State() { pendingHigh = 0; }
    Display* d() const { return display.get(); }
};

X11UnlockPlatform::X11UnlockPlatform(Hooks hooks, const std::string& displayName) : hooks_(std::move(hooks))
{
    auto display = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) throw std::runtime_error("cannot open the X display for remote unlock");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XKEYBOARD extension");
    state_ = std::make_unique<State>(std::move(display));
}

X11UnlockPlatform::~X11UnlockPlatform() = default;

std::optional<bool> X11UnlockPlatform::screenLocked()
{
    if (!hooks_.screenLocked) return std::nullopt;
    return hooks_.screenLocked();
}

bool X11UnlockPlatform::lockerHoldsKeyboard()
{
    std::lock_guard lock(mutex_);
    Display* d = state_->d();
    if (x11::displayLost(d)) return false;
    x11::ErrorTrap trap(d);
    const int result =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) {
        // Ours for an instant only: held any longer it would swallow the user's keys.
        XUngrabKeyboard(d, CurrentTime);
        trap.sync();
        return false;
    }
    // Frozen, not viewable or an invalid time say nothing about a locker, so they do not count.
    return result == AlreadyGrabbed;
}

void X11UnlockPlatform::wakeDisplay()
{
    if (hooks_.wakeDisplay) hooks_.wakeDisplay();
}

bool X11UnlockPlatform::typeUnit(char16_t unit)
{
    std::lock_guard lock(mutex_);
    if (isHighSurrogate(unit)) {
        const bool typed = flushPendingHalf();
        state_->pendingHigh = unit;
        return typed;
    }
    if (isLowSurrogate(unit)) {
        if (state_->pendingHigh == 0) return typeCharacter(kReplacementCharacter);
        const char32_t character =
            0x10000 + ((char32_t(state_->pendingHigh) - 0xd800) << 10) + (char32_t(unit) - 0xdc00);
        state_->pendingHigh = 0;
        return typeCharacter(character);
    }
    const bool flushed = flushPendingHalf();
    return typeCharacter(unit) && flushed;
}

bool X11UnlockPlatform::pressReturn()
{
    std::lock_guard lock(mutex_);
    flushPendingHalf();
    if (state_->typer.type(keysym::kReturn)) return true;
    Log::app().error("remote unlock: cannot press Return");
    return false;
}

void X11UnlockPlatform::refreshLockState()
{
    if (hooks_.refreshLockState) hooks_.refreshLockState();
}

bool X11UnlockPlatform::typeCharacter(char32_t character)
{
    const auto keysym = keysymForCharacter(character);
    if (keysym && state_->typer.type(*keysym)) return true;
    // Which character it was would give away part of the password.
    Log::app().error("remote unlock: a character of the password cannot be typed");
    return false;
}

// True when there was nothing pending.
bool X11UnlockPlatform::flushPendingHalf()
{
    if (state_->pendingHigh == 0) return true;
    state_->pendingHigh = 0;
    return typeCharacter(kReplacementCharacter);
}

}  // namespace corvane
