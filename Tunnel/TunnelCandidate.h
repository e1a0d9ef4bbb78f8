#pragma once

#include "Tunnel/UdpAddress.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// An address the client may try to reach us at, as announced over signaling.
struct TunnelCandidate {
    static constexpr const char* kHost = "host";    // a local interface address
    static constexpr const char* kSrflx = "srflx";  // as seen by the STUN server

    std::string type;
    std::string ip;  // no brackets
    std::uint16_t port = 0;

    bool operator==(const TunnelCandidate&) const = default;

    nlohmann::json toJson() const;
    // Throws TunnelError::protocolError on missing or wrongly typed keys or a port outside 0...65535.
    static TunnelCandidate fromJson(const nlohmann::json& json);
};

namespace TunnelNetwork {

inline constexpr std::size_t kMaxLocalCandidates = 8;

// One entry of the interface list, reduced to what the candidate choice looks at.
struct InterfaceAddress {
    bool up = false;
    bool loopback = false;
    UDPAddress address;  // IPv4 in mapped form
};

// Up, non-loopback addresses: global unicast IPv6, IPv4 except link-local; first 8 distinct.
std::vector<TunnelCandidate> candidatesFrom(const std::vector<InterfaceAddress>& interfaces,
                                            std::uint16_t port);

// From getifaddrs; empty when the interfaces cannot be enumerated.
std::vector<TunnelCandidate> localCandidates(std::uint16_t port);

}  // namespace TunnelNetwork
}  // namespace corvane
