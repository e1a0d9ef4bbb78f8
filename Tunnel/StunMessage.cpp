#include "Tunnel/StunMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace corvane::StunMessage {

namespace {

constexpr std::uint16_t kMappedAddress = 0x0001;
// Comprehension-required attributes (below 0x8000) we know and may safely pass over.
constexpr std::uint16_t kKnownRequired[] = {
    0x0001,  // MAPPED-ADDRESS
    0x0003,  // CHANGE-REQUEST (RFC 5780)
    0x0006,  // USERNAME
    0x0008,  // MESSAGE-INTEGRITY
    0x0009,  // ERROR-CODE
    0x000A,  // UNKNOWN-ATTRIBUTES
    0x0014,  // REALM
    0x0015,  // NONCE
    0x0020,  // XOR-MAPPED-ADDRESS
    0x0026,  // PADDING (RFC 5780)
    0x0027,  // RESPONSE-PORT (RFC 5780)
};

std::uint16_t u16(ByteView b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t u32(ByteView b, std::size_t at)
{
    return (std::uint32_t{u16(b, at)} << 16) | u16(b, at + 2);
}

std::optional<std::string> ipText(ByteView raw, std::uint8_t family)
{
    char text[INET6_ADDRSTRLEN] = {};
    int af = family == link::kStunFamilyIPv4 ? AF_INET : AF_INET6;
    if (inet_ntop(af, raw.data(), text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

// XOR-MAPPED-ADDRESS when `xored`, MAPPED-ADDRESS otherwise.
std::optional<TunnelCandidate> address(ByteView value, ByteView header, bool xored)
{
    if (value.size() < 8) return std::nullopt;
    auto family = value[1];
    std::uint16_t port = u16(value, 2);
    if (xored) port ^= static_cast<std::uint16_t>(link::kStunMagicCookie >> 16);
    std::array<std::uint8_t, 16> raw{};
    std::size_t size = 0;
    if (family == link::kStunFamilyIPv4) {
        size = 4;
    } else if (family == link::kStunFamilyIPv6 && value.size() >= 20) {
        size = 16;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < size; ++i)
        raw[i] = value[4 + i] ^ (xored ? header[4 + i] : 0);
    auto ip = ipText(ByteView(raw.data(), size), family);
    if (!ip) return std::nullopt;
    return TunnelCandidate{TunnelCandidate::kSrflx, *ip, port};
}

}  // namespace

Bytes bindingRequest(const TransactionId& id)
{
    Bytes request = {static_cast<std::uint8_t>(link::kStunBindingRequest >> 8),
                     static_cast<std::uint8_t>(link::kStunBindingRequest & 0xFF), 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8)
        request.push_back(static_cast<std::uint8_t>(link::kStunMagicCookie >> shift));
    request.insert(request.end(), id.begin(), id.end());
    return request;
}

bool isStun(ByteView data)
{
    return data.size() >= link::kStunHeaderSize && data[0] < link::kStunFirstByteLimit &&
           u32(data, 4) == link::kStunMagicCookie;
}

std::optional<Response> parseBindingResponse(ByteView data)
{
    if (!isStun(data) || u16(data, 0) != link::kStunBindingSuccess) return std::nullopt;
    Response response;
    std::copy_n(data.begin() + 8, link::kStunTransactionIdSize, response.transactionId.begin());

    // The walk stays inside both the datagram and the declared message length.
    auto end = std::min(data.size(), link::kStunHeaderSize + u16(data, 2));
    std::optional<TunnelCandidate> xorMapped;
    std::optional<TunnelCandidate> mapped;
    std::size_t at = link::kStunHeaderSize;
    while (at + 4 <= end) {
        auto type = u16(data, at);
        std::size_t length = u16(data, at + 2);
        auto valueStart = at + 4;
        if (valueStart + length > data.size() || valueStart + length > end) {
            // A length past the end makes the whole response unusable.
            return response;
        }
        auto value = data.subspan(valueStart, length);
        if (type == link::kStunXorMappedAddress) {
            if (!xorMapped) xorMapped = address(value, data, true);
        } else if (type == kMappedAddress) {
            if (!mapped) mapped = address(value, data, false);
        } else if (type < 0x8000 && std::find(std::begin(kKnownRequired), std::end(kKnownRequired), type) ==
                                        std::end(kKnownRequired)) {
            return response;
        }
        at = valueStart + ((length + 3) & ~std::size_t{3});
    }
    // Servers of the older RFC 3489 send only MAPPED-ADDRESS (RFC 5389 section 12).
    response.mapped = xorMapped ? xorMapped : mapped;
    return response;
}

}  // namespace corvane::StunMessage
