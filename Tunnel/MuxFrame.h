#pragma once

#include "Support/Bytes.h"

#include <cstdint>
#include <optional>

namespace corvane {

// One multiplexer frame, the plaintext of one secure record: [type: u8][stream id: u32 BE][payload].
struct MuxFrame {
    std::uint8_t type = 0;
    std::uint32_t streamId = 0;
    ByteView payload;  // views the record it was parsed from

    // No value for a record shorter than the 5-byte header; the type is not checked here.
    static std::optional<MuxFrame> parse(ByteView record);

    static Bytes encode(std::uint8_t type, std::uint32_t streamId, ByteView payload = {});
    static Bytes encodeOpen(std::uint32_t streamId, std::uint16_t channel);
    static Bytes encodeCredit(std::uint32_t streamId, std::uint32_t increment);
    static Bytes encodePing(std::uint64_t millisecondsSinceEpoch);
    static Bytes encodeHello(std::uint8_t role);

    // Big-endian readers; callers check the length first.
    static std::uint16_t readU16(ByteView bytes);
    static std::uint32_t readU32(ByteView bytes);
};

}  // namespace corvane
