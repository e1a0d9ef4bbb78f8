#include "Tunnel/MuxFrame.h"

#include "Tunnel/TunnelConstants.h"

#include <array>

namespace corvane {
namespace {

template <typename T>
void appendBigEndian(Bytes& out, T value)
{
    for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::uint16_t MuxFrame::readU16(ByteView bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t MuxFrame::readU32(ByteView bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::optional<MuxFrame> MuxFrame::parse(ByteView record)
{
    if (record.size() < tunnel::kMuxHeaderSize) return std::nullopt;
    MuxFrame frame;
    frame.type = record[0];
    frame.streamId = readU32(record.subspan(1, 4));
    frame.payload = record.subspan(tunnel::kMuxHeaderSize);
    return frame;
}

Bytes MuxFrame::encode(std::uint8_t type, std::uint32_t streamId, ByteView payload)
{
    Bytes out;
    out.reserve(tunnel::kMuxHeaderSize + payload.size());
    out.push_back(type);
    appendBigEndian(out, streamId);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes MuxFrame::encodeOpen(std::uint32_t streamId, std::uint16_t channel)
{
    auto out = encode(tunnel::kFrameOpen, streamId);
    appendBigEndian(out, channel);
    return out;
}

Bytes MuxFrame::encodeCredit(std::uint32_t streamId, std::uint32_t increment)
{
    auto out = encode(tunnel::kFrameCredit, streamId);
    appendBigEndian(out, increment);
    return out;
}

Bytes MuxFrame::encodePing(std::uint64_t millisecondsSinceEpoch)
{
    auto out = encode(tunnel::kFramePing, tunnel::kControlStreamId);
    appendBigEndian(out, millisecondsSinceEpoch);
    return out;
}

Bytes MuxFrame::encodeHello(std::uint8_t role)
{
    const std::array<std::uint8_t, 2> payload{role, tunnel::kMuxProtocolVersion};
    return encode(tunnel::kFrameHello, tunnel::kControlStreamId, payload);
}

}  // namespace corvane
