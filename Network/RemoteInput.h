#pragma once

#include "Support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

// Modifier bits of the input payloads. Unknown bits are carried but mean nothing.
struct RemoteModifiers {
    std::uint32_t rawValue = 0;

    static constexpr std::uint32_t shift = 1;
    static constexpr std::uint32_t control = 2;
    static constexpr std::uint32_t option = 4;
    static constexpr std::uint32_t command = 8;
    static constexpr std::uint32_t capsLock = 16;
    static constexpr std::uint32_t function = 32;

    // True when every bit of `bits` is set.
    bool contains(std::uint32_t bits) const { return (rawValue & bits) == bits; }

    bool operator==(const RemoteModifiers&) const = default;
};

// Payload sizes; bytes after these are ignored.
inline constexpr std::size_t kMouseEventSize = 14;
inline constexpr std::size_t kScrollEventSize = 20;
inline constexpr std::size_t kKeyEventFixedSize = 9;  // followed by the text bytes
inline constexpr std::size_t kMaxKeyTextBytes = 65'535;

// Coordinates are fractions of the streamed window (0..1, top-left origin).
struct RemoteMouseEvent {
    std::uint8_t action = 0;
    std::uint8_t button = 0;
    float x = 0;
    float y = 0;
    RemoteModifiers modifiers;

    bool operator==(const RemoteMouseEvent&) const = default;
};

// x, y: pointer position as window fractions; dx, dy: scroll amounts in pixels.
struct RemoteScrollEvent {
    float x = 0;
    float y = 0;
    float dx = 0;
    float dy = 0;
    RemoteModifiers modifiers;

    bool operator==(const RemoteScrollEvent&) const = default;
};

struct RemoteKeyEvent {
    std::uint8_t action = 0;
    std::uint16_t keyCode = 0;
    RemoteModifiers modifiers;
    std::string text;  // valid UTF-8

    bool operator==(const RemoteKeyEvent&) const = default;
};

using RemoteInputEvent = std::variant<RemoteMouseEvent, RemoteScrollEvent, RemoteKeyEvent>;

// Decodes the payload of a media frame of type mouse, scroll or key; other types give no value and
// read nothing. Throws ByteReaderError when the payload is too short. Invalid UTF-8 in key text is
// replaced, not rejected.
std::optional<RemoteInputEvent> parseRemoteInputEvent(std::uint8_t type, ByteView payload);

// Payloads without the frame header.
Bytes encode(const RemoteMouseEvent& event);
Bytes encode(const RemoteScrollEvent& event);
// Throws std::length_error when the text exceeds kMaxKeyTextBytes.
Bytes encode(const RemoteKeyEvent& event);
Bytes encode(const RemoteInputEvent& event);

// The media frame type that carries the event.
std::uint8_t mediaFrameType(const RemoteInputEvent& event);

}  // namespace corvane
