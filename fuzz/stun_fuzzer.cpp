// The STUN binding-response parser on arbitrary datagrams: bounds-checked, and any address it
// returns is a well-formed srflx candidate.
#include "Tunnel/StunMessage.h"

#include <cstdint>
#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteView packet(data, size);
    auto response = StunMessage::parseBindingResponse(packet);
    if (!response) return 0;
    if (!StunMessage::isStun(packet)) std::abort();
    if (response->mapped) {
        if (response->mapped->type != TunnelCandidate::kSrflx) std::abort();
        if (!UDPAddress::fromIp(response->mapped->ip, response->mapped->port)) std::abort();
    }
    return 0;
}
