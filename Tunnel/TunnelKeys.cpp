#include "Tunnel/TunnelKeys.h"

#include "Support/Labels.h"
#include "Tunnel/TunnelError.h"

#include <algorithm>
#include <stdexcept>

namespace corvane {

TunnelKeys TunnelKeys::derive(const crypto::X25519PrivateKey& privateKey, ByteView peerPublicKey,
                              ByteView passwordHash, std::string_view sessionId, bool isClient)
{
    if (passwordHash.size() != tunnel::kPasswordHashSize)
        throw std::invalid_argument("password hash must be 32 bytes");
    if (peerPublicKey.size() != tunnel::kPublicKeySize) throw TunnelError::protocolError("offer");

    std::array<std::uint8_t, 32> shared{};
    try {
        shared = privateKey.sharedSecret(peerPublicKey);
    } catch (const crypto::CryptoError&) {
        // A low-order point gives an all-zero secret: refuse it rather than derive weak keys.
        throw TunnelError::protocolError("offer");
    }

    Bytes material(shared.begin(), shared.end());
    material.insert(material.end(), passwordHash.begin(), passwordHash.end());
    auto okm = crypto::hkdfSha256(material, asBytes(sessionId), asBytes(labels::kTunnelKeyLabel),
                                  tunnel::kKeyMaterialSize);
    crypto::wipe(material);
    crypto::wipe(shared);

    ByteView all(okm);
    crypto::SymmetricKey k0(all.subspan(0, tunnel::kDirectionKeySize));
    crypto::SymmetricKey k1(all.subspan(tunnel::kDirectionKeySize, tunnel::kDirectionKeySize));
    TunnelKeys keys;
    keys.sendKey = isClient ? k0 : k1;
    keys.receiveKey = isClient ? k1 : k0;
    std::copy_n(okm.begin() + 2 * tunnel::kDirectionKeySize, tunnel::kPacketTagSize, keys.packetTag.begin());
    crypto::wipe(okm);
    return keys;
}

}  // namespace corvane
