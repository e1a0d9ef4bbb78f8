#pragma once

#include "Input/InputPlatform.h"
#include "Network/RemoteInput.h"
#include "Protocol/Rect.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace corvane {

// One media connection's input: maps window fractions to screen pixels, Apple key codes to
// keysyms, modifier bits to held modifier keys, and remembers every button and key it pressed so
// that releaseAll() leaves nothing stuck when the connection ends. Used from one serial queue.
// Events with coordinates or amounts that are not finite, or keys it does not know, are dropped.
// X clients count multiple clicks from their own timing, so no click state is synthesised here.
class InputInjector {
public:
    struct Hooks {
        std::function<bool()> screenLocked;  // absent: never locked
        std::function<void()> wakeDisplay;   // called before every event, locked or not
    };

    explicit InputInjector(std::shared_ptr<InputPlatform> platform, Hooks hooks = {});

    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // `windowFrame`: the streamed window's client area in screen pixels.
    void inject(const RemoteInputEvent& event, const Rect& windowFrame);

    // Releases every button, key and modifier this injector holds, buttons first.
    void releaseAll();

    const std::set<std::uint8_t>& pressedButtons() const { return pressedButtons_; }
    bool holdsAnything() const;

    // The screen pixel of a window fraction (each clamped to 0...1); none when a coordinate or the
    // frame is not finite.
    static std::optional<std::pair<int, int>> mapPoint(double x, double y, const Rect& frame);

private:
    void mouse(const RemoteMouseEvent& event, const Rect& frame);
    void scroll(const RemoteScrollEvent& event, const Rect& frame);
    void key(const RemoteKeyEvent& event);
    // Holds exactly these modifier keys (besides keys the client pressed itself).
    void holdModifiers(const std::vector<std::uint32_t>& keys);
    void press(std::uint8_t rawButton);
    void release(std::uint8_t rawButton);

    const std::shared_ptr<InputPlatform> platform_;
    const Hooks hooks_;
    std::set<std::uint8_t> pressedButtons_;     // raw values from the client
    std::set<std::uint32_t> pressedKeys_;       // keysyms the client pressed with key-down
    std::vector<std::uint32_t> heldModifiers_;  // modifier keysyms held for the client's flags
};

}  // namespace corvane
