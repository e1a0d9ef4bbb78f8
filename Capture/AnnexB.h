#pragma once

#include "Support/Bytes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace corvane {

inline constexpr std::array<std::uint8_t, 4> kAnnexBStartCode{0, 0, 0, 1};

namespace h264 {
inline constexpr std::uint8_t kNalTypeMask = 0x1f;
inline constexpr std::uint8_t kNalIdrSlice = 5;
inline constexpr std::uint8_t kNalSps = 7;
inline constexpr std::uint8_t kNalPps = 8;
inline constexpr std::uint8_t kNalAccessUnitDelimiter = 9;
inline constexpr std::uint8_t kAvcConfigurationVersion = 1;
}  // namespace h264

// 4-byte big-endian length-prefixed NAL units to Annex B. Stops at a zero length and before a
// unit that would run past the end of the block.
Bytes lengthPrefixedToAnnexB(ByteView block);

// The NAL units of an Annex B stream (3- or 4-byte start codes), without their start codes and
// trailing zero bytes; bytes before the first start code and empty units are skipped.
std::vector<ByteView> splitAnnexB(ByteView stream);

// NAL units behind big-endian length fields of `lengthSize` bytes (1, 2 or 4); stops as above.
std::vector<ByteView> splitLengthPrefixed(ByteView block, int lengthSize);

// Turns whatever an H.264 encoder emits (Annex B with 3- or 4-byte start codes, or length-prefixed
// units described by an avcC record) into access units where every NAL unit sits behind its own
// 4-byte start code and every keyframe starts with the latest SPS and PPS, so that a client can
// start decoding at any keyframe.
class AnnexBWriter {
public:
    // Codec extradata: Annex B parameter sets or an avcC record (which also fixes the packets'
    // length-field size). False, and nothing kept, when it is neither.
    bool setExtradata(ByteView extradata);

    // The access unit for one encoder packet; empty when the packet holds no picture data.
    // Parameter sets inside the packet replace the remembered ones; delimiters are dropped.
    Bytes accessUnit(ByteView packet, bool isKey);

    bool hasParameterSets() const { return !sps_.empty() && !pps_.empty(); }

private:
    std::vector<ByteView> split(ByteView packet) const;

    int lengthSize_ = 0;  // 0: packets are Annex B unless they do not start with a start code
    std::vector<Bytes> sps_;
    std::vector<Bytes> pps_;
};

}  // namespace corvane
