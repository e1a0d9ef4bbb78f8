#include "Tunnel/TunnelPacket.h"

#include <algorithm>

namespace corvane::TunnelPacket {

std::optional<std::uint8_t> kind(ByteView packet, const PacketTag& tag)
{
    if (packet.size() < link::kPacketHeaderSize || packet[0] != link::kPacketMagic) return std::nullopt;
    if (!std::equal(tag.begin(), tag.end(), packet.begin() + 2)) return std::nullopt;
    return packet[1];
}

Bytes header(link::PacketKind kind, const PacketTag& tag, std::size_t bodySize)
{
    Bytes packet;
    packet.reserve(link::kPacketHeaderSize + bodySize);
    packet.push_back(link::kPacketMagic);
    packet.push_back(static_cast<std::uint8_t>(kind));
    packet.insert(packet.end(), tag.begin(), tag.end());
    return packet;
}

Bytes make(link::PacketKind kind, const PacketTag& tag, ByteView body)
{
    auto packet = header(kind, tag, body.size());
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

std::optional<Bytes> answerProbe(ByteView probe, const PacketTag& tag)
{
    if (kind(probe, tag) != static_cast<std::uint8_t>(link::PacketKind::probe)) return std::nullopt;
    return make(link::PacketKind::probeAck, tag, probe.subspan(link::kPacketHeaderSize));
}

}  // namespace corvane::TunnelPacket
