#pragma once

#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::TunnelAuth {

// SHA-256 of prefix + deviceId + ":" + password, exactly those bytes: the tunnel's shared secret.
crypto::Digest passwordHash(std::string_view deviceId, std::string_view password);

// HMAC-SHA-256 under the password hash over sessionId + ":" + decimal timestamp, lower-case hex.
std::string signature(ByteView passwordHash, std::string_view sessionId, std::int64_t timestamp);

// The offer's signature is compared lower-cased and in constant time.
bool signatureMatches(ByteView passwordHash, std::string_view sessionId, std::int64_t timestamp,
                      std::string_view offered);

}  // namespace corvane::TunnelAuth
