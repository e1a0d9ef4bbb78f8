#pragma once

#include "Support/Bytes.h"
#include "Tunnel/LinkConstants.h"

#include <array>
#include <cstdint>
#include <optional>

namespace corvane {

using PacketTag = std::array<std::uint8_t, link::kPacketTagSize>;

// The 10-byte header every non-STUN packet on the tunnel's UDP socket starts with.
namespace TunnelPacket {

// The kind byte when `packet` is a tunnel packet of the session with `tag`; nullopt otherwise.
std::optional<std::uint8_t> kind(ByteView packet, const PacketTag& tag);

// The header alone, with room reserved for `bodySize` more bytes, so a packet is built in one allocation.
Bytes header(link::PacketKind kind, const PacketTag& tag, std::size_t bodySize);

// Header followed by `body`.
Bytes make(link::PacketKind kind, const PacketTag& tag, ByteView body = {});

// The PROBE_ACK for a PROBE: the same bytes behind the header, so it is exactly as large as the probe
// and cannot amplify. nullopt when `probe` is not a PROBE of this session.
std::optional<Bytes> answerProbe(ByteView probe, const PacketTag& tag);

}  // namespace TunnelPacket
}  // namespace corvane
