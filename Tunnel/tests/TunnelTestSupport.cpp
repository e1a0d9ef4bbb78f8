#include "Tunnel/tests/TunnelTestSupport.h"

#include "Tunnel/TunnelAuth.h"

namespace corvane::testing {

KeyPair fixtureKeys(std::string_view password)
{
    const auto hash = TunnelAuth::passwordHash(kDeviceId, password);
    const auto client = crypto::X25519PrivateKey::fromRaw(hex(kClientPrivateHex));
    const auto host = crypto::X25519PrivateKey::fromRaw(hex(kHostPrivateHex));
    const auto hostHash = TunnelAuth::passwordHash(kDeviceId, kPassword);
    return {TunnelKeys::derive(client, hex(kHostPublicHex), hash, kSessionId, true),
            TunnelKeys::derive(host, hex(kClientPublicHex), hostHash, kSessionId, false)};
}

}  // namespace corvane::testing
