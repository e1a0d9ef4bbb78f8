#pragma once

#include <cstdint>

namespace corvane::input {

// Actions of the mouse payload.
inline constexpr std::uint8_t kMouseMove = 0;
inline constexpr std::uint8_t kMouseDown = 1;
inline constexpr std::uint8_t kMouseUp = 2;
inline constexpr std::uint8_t kMouseClick = 3;
inline constexpr std::uint8_t kMouseDoubleClick = 4;

// Raw button numbers of the mouse payload; any other value is the left button.
inline constexpr std::uint8_t kButtonLeft = 0;
inline constexpr std::uint8_t kButtonRight = 1;
inline constexpr std::uint8_t kButtonOther = 2;

// Actions of the key payload.
inline constexpr std::uint8_t kKeyDown = 0;
inline constexpr std::uint8_t kKeyUp = 1;
inline constexpr std::uint8_t kKeyPress = 2;
inline constexpr std::uint8_t kKeyText = 3;

// Screen coordinates beyond this are not a real desktop; X itself stops at 32767.
inline constexpr double kMaxScreenCoordinate = 32767;

}  // namespace corvane::input
