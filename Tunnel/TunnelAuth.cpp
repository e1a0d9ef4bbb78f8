#include "Tunnel/TunnelAuth.h"

#include "Support/Labels.h"
#include "Tunnel/TunnelConstants.h"

#include <algorithm>

namespace corvane::TunnelAuth {

crypto::Digest passwordHash(std::string_view deviceId, std::string_view password)
{
    std::string text;
    text.reserve(labels::kPasswordHashPrefix.size() + deviceId.size() + 1 + password.size());
    text.append(labels::kPasswordHashPrefix).append(deviceId);
    text.push_back(tunnel::kSignatureSeparator);
    text.append(password);
    auto digest = crypto::sha256(asBytes(text));
    crypto::wipe(text);
    return digest;
}

std::string signature(ByteView passwordHash, std::string_view sessionId, std::int64_t timestamp)
{
    std::string message(sessionId);
    message.push_back(tunnel::kSignatureSeparator);
    message.append(std::to_string(timestamp));
    return crypto::hexEncode(crypto::hmacSha256(passwordHash, asBytes(message)));
}

bool signatureMatches(ByteView passwordHash, std::string_view sessionId, std::int64_t timestamp,
                      std::string_view offered)
{
    std::string lowered(offered);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    auto expected = signature(passwordHash, sessionId, timestamp);
    return crypto::constantTimeEqual(asBytes(expected), asBytes(lowered));
}

}  // namespace corvane::TunnelAuth
