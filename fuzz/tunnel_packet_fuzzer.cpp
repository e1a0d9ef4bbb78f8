// The classifier of the shared UDP socket: tunnel packet, STUN, or neither. A packet is never both,
// and the probe answer is never larger than the probe.
#include "Tunnel/StunMessage.h"
#include "Tunnel/TunnelPacket.h"

#include <cstdint>
#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first 8 bytes of the input pick the session's tag, the rest is the datagram.
    if (size < link::kPacketTagSize) return 0;
    PacketTag tag;
    std::copy_n(data, tag.size(), tag.begin());
    ByteView packet(data + tag.size(), size - tag.size());

    auto kind = TunnelPacket::kind(packet, tag);
    bool stun = StunMessage::isStun(packet);
    if (kind && stun) std::abort();
    if (kind && packet.size() < link::kPacketHeaderSize) std::abort();
    if (auto answer = TunnelPacket::answerProbe(packet, tag)) {
        if (answer->size() > packet.size()) std::abort();
        if (kind != static_cast<std::uint8_t>(link::PacketKind::probe)) std::abort();
    }
    return 0;
}
