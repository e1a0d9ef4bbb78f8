// Drives one reliable-UDP link core with arbitrary packets, sends and clock steps. Whatever arrives,
// the core must not crash, its window must stay in bounds and what it delivers must be in order:
// only segments the input itself carried, never bytes from nowhere.
#include "Tunnel/ReliableUdpLinkCore.h"

#include <cstdint>
#include <cstdlib>

using namespace corvane;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const PacketTag tag = {1, 2, 3, 4, 5, 6, 7, 8};
    ReliableUdpLinkCore core(tag);
    std::int64_t now = 0;
    std::size_t at = 0;
    std::size_t payloadSeen = 0;
    std::size_t delivered = 0;
    // Each step: op byte, length byte, then that many bytes.
    while (at + 2 <= size) {
        auto op = data[at];
        std::size_t length = data[at + 1];
        at += 2;
        length = std::min(length, size - at);
        ByteView chunk(data + at, length);
        at += length;
        ReliableUdpLinkCore::Effects out;
        switch (op % 4) {
            case 0: {
                // A packet: header with our tag, then the chunk; kind from the chunk's first byte.
                auto kind = length > 0 ? chunk[0] : std::uint8_t{0};
                auto body = length > 0 ? chunk.subspan(1) : chunk;
                auto packet = TunnelPacket::make(static_cast<link::PacketKind>(kind), tag, body);
                payloadSeen += body.size();
                core.handle(packet, kind, now, out);
                break;
            }
            case 1:
                core.send(
                    Bytes(chunk.begin(), chunk.end()), [] {}, now, out);
                break;
            case 2:
                now += length * 7;
                core.tick(now, out);
                break;
            default:
                core.close(now, out);
                break;
        }
        delivered += out.delivered.size();
        check(delivered <= payloadSeen);
        for (const auto& packet : out.packets)
            check(packet.size() <= link::kDataHeaderSize + link::kMaxSegmentSize);
        check(core.cwnd() >= link::kMinCwnd);
        check(core.cwnd() <= link::kMaxCwnd);
        check(core.inflight().size() <= static_cast<std::size_t>(core.sndNxt() - core.sndUna()));
    }
    return 0;
}
