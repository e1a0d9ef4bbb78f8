#pragma once

#include "Support/Bytes.h"
#include "Tunnel/LinkConstants.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// The relay greeting: "CVR1", role (1 host, 2 client), token length, token.
namespace RelayGreeting {

inline constexpr std::size_t kFixedSize = 6;

// nullopt when the token does not fit its one length byte.
std::optional<Bytes> encode(const std::string& token, bool isHost);

struct Header {
    std::uint8_t role = 0;
    std::size_t tokenSize = 0;
};

// The first 6 bytes; nullopt for a wrong magic or an unknown role.
std::optional<Header> parseHeader(ByteView fixed);

}  // namespace RelayGreeting
}  // namespace corvane
