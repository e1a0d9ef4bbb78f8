/*
 * Turns a remote client's mouse, scroll and key events into calls on the platform's synthetic
 * input. inject() wakes the display, stops at a locked screen and passes the event to the handler
 * for its type. The mouse and scroll handlers check the numbers, move the pointer, bring the
 * modifier keys in line with the event's flags and then act; key events skip the pointer. Raw
 * button numbers, client-pressed keysyms and modifiers held for flags are recorded separately, and
 * new presses as well as releaseAll() are decided from those records.
 */
#include "Input/InputInjector.h"

#include "Input/InputConstants.h"
#include "Input/KeyTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

// Many raw values share one button: 0, 7 and 9 all give left. Code that asks whether a button is
// down must therefore compare results of this function, not raw numbers.
MouseButton buttonOf(std::uint8_t raw)
{
    if (raw == input::kButtonRight) return MouseButton::right;
    if (raw == input::kButtonOther) return MouseButton::other;
    return MouseButton::left;
}

double clampFraction(double value)
{
    if (value <= 0) return 0;
    if (value > 1) return 1;
    return value;
}

// Rounded half away from zero; none when not finite or outside 32 bits.
std::optional<std::int32_t> scrollAmount(float value)
{
    // Tested first because NaN makes both range comparisons below false and would reach the cast.
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(static_cast<double>(value));
    // Converting a double outside the target range to an integer is undefined, so 3e9 is refused
    // here. The check is done in double because float cannot hold the upper limit exactly.
    if (rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

// Code points of text the parser has already made valid UTF-8; a stray byte is skipped, not trusted.
std::vector<char32_t> codePoints(const std::string& text)
{
    std::vector<char32_t> result;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length. A continuation byte (0x80 to
        // 0xbf) matches no pattern and yields 0.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xe  ? 3
                             : (lead >> 3) == 0x1e ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits, and each further byte adds six. For 0xc3
        // 0xa9: 0xc3 & 0x1f = 3, then (3 << 6) | 0x29 = 0xe9.
        char32_t value = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        result.push_back(value);
        i += length;
    }
    return result;
}

}  // namespace

InputInjector::InputInjector(std::shared_ptr<InputPlatform> platform, Hooks hooks)
    : platform_(std::move(platform)), hooks_(std::move(hooks))
{
}

std::optional<std::pair<int, int>> InputInjector::mapPoint(double x, double y, const Rect& frame)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
        !std::isfinite(frame.height))
        return std::nullopt;
    auto pixel = [](double origin, double size, double fraction) {
        const double value = std::round(origin + size * clampFraction(fraction));
        // Clamped while still a double so that the conversion to int cannot overflow. With origin
        // 100, size 800 and fraction 0.5 the pixel is 500; an origin of 1e12 ends at 32767.
        return static_cast<int>(std::clamp(value, -input::kMaxScreenCoordinate, input::kMaxScreenCoordinate));
    };
    return std::pair{pixel(frame.x, frame.width, x), pixel(frame.y, frame.height, y)};
}

bool InputInjector::holdsAnything() const
{
    return !pressedButtons_.empty() || !pressedKeys_.empty() || !heldModifiers_.empty();
}

void InputInjector::inject(const RemoteInputEvent& event, const Rect& windowFrame)
{
    if (hooks_.wakeDisplay) hooks_.wakeDisplay();
    // Input never reaches the lock screen this way; remote unlock has its own path.
    if (hooks_.screenLocked && hooks_.screenLocked()) return;
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, RemoteMouseEvent>) {
                mouse(e, windowFrame);
            } else if constexpr (std::is_same_v<T, RemoteScrollEvent>) {
                scroll(e, windowFrame);
            } else {
                key(e);
            }
        },
        event);
}

void InputInjector::press(std::uint8_t raw)
{
    // Asked before the insert, since afterwards raw would match itself and no press would be sent.
    // If 0 is held and 7 arrives, 7 is recorded but left is not pressed again.
    const bool alreadyDown = std::any_of(pressedButtons_.begin(), pressedButtons_.end(),
                                         [&](std::uint8_t held) { return buttonOf(held) == buttonOf(raw); });
    pressedButtons_.insert(raw);
    if (!alreadyDown) platform_->buttonDown(buttonOf(raw));
}

void InputInjector::release(std::uint8_t raw)
{
    // Erased first so the loop sees only other holders: with 0 and 7 down, releasing 7 sends
    // nothing and releasing 0 then sends the button up.
    pressedButtons_.erase(raw);
    // Another raw value may still hold the same physical button (any unknown value is "left").
    for (auto held : pressedButtons_)
        if (buttonOf(held) == buttonOf(raw)) return;
    platform_->buttonUp(buttonOf(raw));
}

void InputInjector::mouse(const RemoteMouseEvent& event, const Rect& frame)
{
    auto point = mapPoint(event.x, event.y, frame);
    if (!point) return;
    const auto raw = event.button;
    switch (event.action) {
        case input::kMouseMove:
            platform_->movePointer(point->first, point->second);
            return;
        case input::kMouseDown:
            // X delivers button events where the pointer is, so it goes there first.
            platform_->movePointer(point->first, point->second);
            // Modifiers go down before the button, and mouse-up drops them after it, so the
            // application sees the button event as modified.
            holdModifiers(modifierKeysyms(event.modifiers));
            if (!pressedButtons_.contains(raw)) press(raw);
            return;
        case input::kMouseUp:
            platform_->movePointer(point->first, point->second);
            // Never release a button this connection did not press: it may be the local user's.
            if (pressedButtons_.contains(raw)) release(raw);
            holdModifiers({});
            return;
        case input::kMouseClick:
        case input::kMouseDoubleClick: {
            platform_->movePointer(point->first, point->second);
            holdModifiers(modifierKeysyms(event.modifiers));
            const int clicks = event.action == input::kMouseClick ? 1 : 2;
            for (int i = 0; i < clicks; ++i) {
                if (!pressedButtons_.contains(raw)) press(raw);
                release(raw);
            }
            holdModifiers({});
            return;
        }
        default:
            return;
    }
}

void InputInjector::scroll(const RemoteScrollEvent& event, const Rect& frame)
{
    auto point = mapPoint(event.x, event.y, frame);
    auto vertical = scrollAmount(event.dy);
    auto horizontal = scrollAmount(event.dx);
    // All values are checked before the pointer moves, so a bad amount has no partial effect.
    if (!point || !vertical || !horizontal) return;
    platform_->movePointer(point->first, point->second);
    holdModifiers(modifierKeysyms(event.modifiers));
    platform_->scroll(*vertical, *horizontal);
    holdModifiers({});
}

void InputInjector::key(const RemoteKeyEvent& event)
{
    // Text needs no key code, so it is handled before the lookup that drops unknown codes.
    // Modifiers held for flags are let go first so they do not alter the typed characters; keys
    // the client itself holds stay down.
    if (event.action == input::kKeyText) {
        holdModifiers({});
        for (char32_t character : codePoints(event.text))
            platform_->typeCharacter(character);
        return;
    }
    auto keysym = keysymForMacKeyCode(event.keyCode);
    if (!keysym) return;
    switch (event.action) {
        case input::kKeyDown: {
            holdModifiers(modifierKeysyms(event.modifiers));
            // A modifier key already held for the flags becomes the client's own: down once, up once.
            auto held = std::find(heldModifiers_.begin(), heldModifiers_.end(), *keysym);
            if (held != heldModifiers_.end()) {
                heldModifiers_.erase(held);
            } else {
                platform_->keyDown(*keysym);  // again while held: the client's auto-repeat
            }
            pressedKeys_.insert(*keysym);
            return;
        }
        case input::kKeyUp:
            if (pressedKeys_.erase(*keysym) > 0) platform_->keyUp(*keysym);
            holdModifiers({});
            return;
        case input::kKeyPress: {
            holdModifiers(modifierKeysyms(event.modifiers));
            // Looked up after the flags are applied: tapping shift (code 56) with its own flag
            // finds shift already down, and the tap then comes from holdModifiers() pressing it
            // above and releasing it below.
            const bool down =
                pressedKeys_.contains(*keysym) ||
                std::find(heldModifiers_.begin(), heldModifiers_.end(), *keysym) != heldModifiers_.end();
            // Tapping a key that is already down would release it behind its holder's back.
            if (!down) {
                platform_->keyDown(*keysym);
                platform_->keyUp(*keysym);
            }
            holdModifiers({});
            return;
        }
        default:
            return;
    }
}

void InputInjector::holdModifiers(const std::vector<std::uint32_t>& keys)
{
    auto wanted = [&](std::uint32_t key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    // Release in reverse press order, then press what is missing.
    for (auto it = heldModifiers_.rbegin(); it != heldModifiers_.rend(); ++it)
        if (!wanted(*it) && !pressedKeys_.contains(*it)) platform_->keyUp(*it);
    // Entries also in pressedKeys_ are forgotten here without a key-up, because the client's own
    // key-up releases them. Going from shift and control to control and super sends shift up, then
    // super down, and leaves control alone.
    std::erase_if(heldModifiers_, [&](std::uint32_t key) { return !wanted(key); });
    for (auto key : keys) {
        if (std::find(heldModifiers_.begin(), heldModifiers_.end(), key) != heldModifiers_.end()) continue;
        heldModifiers_.push_back(key);
        // A modifier the client already holds as a key is down; pressing it twice is harmless for X
        // but its release must wait for the client's key-up.
        if (!pressedKeys_.contains(key)) platform_->keyDown(key);
    }
}

void InputInjector::releaseAll()
{
    for (auto button : {MouseButton::left, MouseButton::right, MouseButton::other}) {
        bool held = std::any_of(pressedButtons_.begin(), pressedButtons_.end(),
                                [&](std::uint8_t raw) { return buttonOf(raw) == button; });
        if (held) platform_->buttonUp(button);
    }
    pressedButtons_.clear();
    for (auto key : pressedKeys_)
        platform_->keyUp(key);
    for (auto it = heldModifiers_.rbegin(); it != heldModifiers_.rend(); ++it)
        if (!pressedKeys_.contains(*it)) platform_->keyUp(*it);
    // Cleared only after the modifier loop, which consults it to avoid releasing a key twice. With
    // all records empty, a second call does nothing.
    pressedKeys_.clear();
    heldModifiers_.clear();
}

}  // namespace corvane
