#include "Tunnel/TunnelCandidate.h"

#include "Tunnel/TunnelError.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace corvane {

nlohmann::json TunnelCandidate::toJson() const
{
    return {{"type", type}, {"ip", ip}, {"port", port}};
}

TunnelCandidate TunnelCandidate::fromJson(const nlohmann::json& json)
{
    if (!json.is_object()) throw TunnelError::protocolError("candidate");
    auto type = json.find("type");
    auto ip = json.find("ip");
    auto port = json.find("port");
    if (type == json.end() || !type->is_string() || ip == json.end() || !ip->is_string() ||
        port == json.end() || !port->is_number_integer())
        throw TunnelError::protocolError("candidate");
    auto value = port->get<std::int64_t>();
    if (value < 0 || value > 65535) throw TunnelError::protocolError("candidate port");
    return {type->get<std::string>(), ip->get<std::string>(), static_cast<std::uint16_t>(value)};
}

namespace TunnelNetwork {

namespace {

bool usable(const UDPAddress& address)
{
    if (address.isIPv4Mapped()) return address.ip().rfind("169.254.", 0) != 0;
    return (address.addressBytes()[0] & 0xE0) == 0x20;  // 2000::/3, global unicast
}

struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::vector<TunnelCandidate> candidatesFrom(const std::vector<InterfaceAddress>& interfaces,
                                            std::uint16_t port)
{
    std::vector<TunnelCandidate> result;
    for (const auto& entry : interfaces) {
        if (!entry.up || entry.loopback || !usable(entry.address)) continue;
        auto ip = entry.address.ip();
        bool seen = std::any_of(result.begin(), result.end(), [&](const auto& c) { return c.ip == ip; });
        if (!seen) result.push_back({TunnelCandidate::kHost, ip, port});
        if (result.size() == kMaxLocalCandidates) break;
    }
    return result;
}

std::vector<TunnelCandidate> localCandidates(std::uint16_t port)
{
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

    std::vector<InterfaceAddress> interfaces;
    for (auto* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        InterfaceAddress item;
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in v4{};
            std::memcpy(&v4, entry->ifa_addr, sizeof v4);
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) continue;
            auto address = UDPAddress::fromIp(text, port);
            if (!address) continue;
            item.address = *address;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 v6{};
            std::memcpy(&v6, entry->ifa_addr, sizeof v6);
            v6.sin6_port = htons(port);
            item.address = UDPAddress(v6);
        } else {
            continue;
        }
        interfaces.push_back(item);
    }
    return candidatesFrom(interfaces, port);
}

}  // namespace TunnelNetwork
}  // namespace corvane
