#pragma once

#include "Support/Bytes.h"
#include "Support/Crypto.h"
#include "Tunnel/TunnelConstants.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace corvane {

// The direction keys of the secure records and the tag that marks this session's UDP packets.
struct TunnelKeys {
    using PacketTag = std::array<std::uint8_t, tunnel::kPacketTagSize>;

    crypto::SymmetricKey sendKey;
    crypto::SymmetricKey receiveKey;
    PacketTag packetTag{};

    // X25519 with the peer, mixed with the password hash, through HKDF salted with the session id.
    // K0 protects client-to-host records, K1 host-to-client. Throws TunnelError::protocolError("offer")
    // for a peer key that is not a usable 32-byte X25519 key, std::invalid_argument for a password
    // hash that is not 32 bytes.
    static TunnelKeys derive(const crypto::X25519PrivateKey& privateKey, ByteView peerPublicKey,
                             ByteView passwordHash, std::string_view sessionId, bool isClient);
};

}  // namespace corvane
