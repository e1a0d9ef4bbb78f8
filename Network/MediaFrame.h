#pragma once

#include "Support/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace corvane {

// Frame type codes of the media channel. Headers carry the raw byte: unknown codes reach the server.
enum class MediaFrameType : std::uint8_t {
    json = 0,
    video = 1,
    mouse = 2,
    scroll = 3,
    key = 4,
    info = 5,
    keyframeRequest = 6,
    ping = 7,
    close = 8,
};

inline constexpr std::uint8_t rawValue(MediaFrameType type)
{
    return static_cast<std::uint8_t>(type);
}

// First byte of a video payload; the H.264 access unit (Annex B) follows.
inline constexpr std::uint8_t kVideoFlagKeyframe = 3;
inline constexpr std::uint8_t kVideoFlagNone = 0;

inline constexpr std::size_t kMaxMediaPayload = 1'048'576;

// Wire form: type (1), length (4), timestamp (4), all big-endian, then `length` payload bytes.
struct MediaFrameHeader {
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    std::uint32_t timestamp = 0;

    static constexpr std::size_t kSize = 9;

    // Reads the first kSize bytes; throws ByteReaderError on fewer.
    static MediaFrameHeader parse(ByteView bytes);
    // Header and payload in one buffer; throws std::length_error for a payload of 2^32 bytes or more.
    static Bytes encode(std::uint8_t type, std::uint32_t timestamp, ByteView payload);

    bool operator==(const MediaFrameHeader&) const = default;
};

}  // namespace corvane
