#pragma once

#include "Support/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane {

// Frame type codes of the file channel. Headers carry the raw byte: unknown codes reach the server.
enum class FileFrameType : std::uint8_t {
    json = 0,
    uploadBegin = 16,
    downloadBegin = 17,
    chunk = 18,
    complete = 19,
    abort = 20,
};

inline constexpr std::uint8_t rawValue(FileFrameType type)
{
    return static_cast<std::uint8_t>(type);
}

inline constexpr std::size_t kMaxFilePayload = 1'048'576;

// Wire form: type (1), transferId (4), length (4), chunkIndex (4), all big-endian, then the payload.
struct FileFrameHeader {
    std::uint8_t type = 0;
    std::uint32_t transferId = 0;  // 0 for channel-level frames
    std::uint32_t length = 0;
    std::uint32_t chunkIndex = 0;  // set in chunk frames only

    static constexpr std::size_t kSize = 13;

    // Reads the first kSize bytes; throws ByteReaderError on fewer.
    static FileFrameHeader parse(ByteView bytes);
    // Header and payload in one buffer; throws std::length_error for a payload of 2^32 bytes or more.
    static Bytes encode(std::uint8_t type, std::uint32_t transferId, std::uint32_t chunkIndex,
                        ByteView payload);
    // The header alone, for a sender that places the payload after it itself.
    static std::array<std::uint8_t, kSize> encodeHeader(std::uint8_t type, std::uint32_t transferId,
                                                        std::uint32_t chunkIndex, std::uint32_t length);

    bool operator==(const FileFrameHeader&) const = default;
};

}  // namespace corvane
