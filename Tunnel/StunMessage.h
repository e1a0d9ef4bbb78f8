#pragma once

#include "Support/Bytes.h"
#include "Tunnel/LinkConstants.h"
#include "Tunnel/TunnelCandidate.h"

#include <array>
#include <optional>

namespace corvane {

// The part of RFC 5389 the prober speaks: binding requests out, binding success responses in.
namespace StunMessage {

using TransactionId = std::array<std::uint8_t, link::kStunTransactionIdSize>;

// Type 0x0001, length 0, the magic cookie, the id: 20 bytes.
Bytes bindingRequest(const TransactionId& id);

// At least 20 bytes, top two bits zero, the magic cookie at 4-7: tells STUN from tunnel packets.
bool isStun(ByteView data);

struct Response {
    TransactionId transactionId{};
    // The mapped address as a "srflx" candidate; nullopt when the response has none usable or carries
    // an unknown comprehension-required attribute (RFC 5389 7.3.3).
    std::optional<TunnelCandidate> mapped;
};

// A binding success response, bounds-checked throughout; nullopt for anything else (requests, error
// responses, wrong cookie, length field past the data).
std::optional<Response> parseBindingResponse(ByteView data);

}  // namespace StunMessage
}  // namespace corvane
