#pragma once

#include <string>
#include <vector>

namespace corvane {

struct LocalAddress {
    std::string interface;  // e.g. eth0
    std::string address;    // dotted IPv4

    // 100.64.0.0/10, the carrier-grade NAT range overlay VPNs hand out.
    bool isTailscale() const;
    bool operator==(const LocalAddress&) const = default;
};

namespace NetworkInfo {

// Up, non-loopback IPv4 addresses, overlay-VPN addresses first, then by interface name.
// Empty when the interfaces cannot be enumerated.
std::vector<LocalAddress> ipv4Addresses();

void sortForDisplay(std::vector<LocalAddress>& addresses);

}  // namespace NetworkInfo
}  // namespace corvane
