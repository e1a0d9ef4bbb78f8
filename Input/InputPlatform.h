#pragma once

#include <cstdint>

namespace corvane {

enum class MouseButton : std::uint8_t { left, right, other };

// The desktop's synthetic input. Coordinates are screen pixels (origin top left of the root);
// keys are X keysym values, which are a platform-neutral numbering of keys and characters.
// Implementations are safe to call from any thread.
class InputPlatform {
public:
    virtual ~InputPlatform() = default;

    virtual void movePointer(int x, int y) = 0;
    // At the current pointer position.
    virtual void buttonDown(MouseButton button) = 0;
    virtual void buttonUp(MouseButton button) = 0;
    // Pixel amounts; positive vertical scrolls up (towards the top), positive horizontal scrolls left.
    virtual void scroll(std::int32_t vertical, std::int32_t horizontal) = 0;
    virtual void keyDown(std::uint32_t keysym) = 0;
    virtual void keyUp(std::uint32_t keysym) = 0;
    // A press and release that produce this character, whatever the keyboard layout.
    virtual void typeCharacter(char32_t character) = 0;
};

}  // namespace corvane
