#include "Tunnel/UdpAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace corvane {

namespace {

sockaddr_in6 emptyStorage()
{
    sockaddr_in6 storage{};
    storage.sin6_family = AF_INET6;
    return storage;
}

sockaddr_in6 mapped(const in_addr& v4, std::uint16_t portNetworkOrder)
{
    auto storage = emptyStorage();
    storage.sin6_port = portNetworkOrder;
    storage.sin6_addr.s6_addr[10] = 0xFF;
    storage.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&storage.sin6_addr.s6_addr[12], &v4, 4);
    return storage;
}

struct AddrinfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

UDPAddress::UDPAddress() : storage_(emptyStorage()) {}

UDPAddress::UDPAddress(const sockaddr_in6& storage) : storage_(storage)
{
    storage_.sin6_family = AF_INET6;
}

UDPAddress UDPAddress::fromEndpoint(const boost::asio::ip::udp::endpoint& endpoint)
{
    if (endpoint.address().is_v4()) {
        auto bytes = endpoint.address().to_v4().to_bytes();
        in_addr v4{};
        std::memcpy(&v4, bytes.data(), 4);
        return UDPAddress(mapped(v4, htons(endpoint.port())));
    }
    auto v6 = endpoint.address().to_v6();
    auto storage = emptyStorage();
    storage.sin6_port = htons(endpoint.port());
    auto bytes = v6.to_bytes();
    std::memcpy(storage.sin6_addr.s6_addr, bytes.data(), 16);
    storage.sin6_scope_id = static_cast<std::uint32_t>(v6.scope_id());
    return UDPAddress(storage);
}

std::optional<UDPAddress> UDPAddress::fromIp(const std::string& ip, std::uint16_t port)
{
    in_addr v4{};
    if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return UDPAddress(mapped(v4, htons(port)));
    auto storage = emptyStorage();
    if (inet_pton(AF_INET6, ip.c_str(), &storage.sin6_addr) != 1) return std::nullopt;
    storage.sin6_port = htons(port);
    return UDPAddress(storage);
}

std::vector<UDPAddress> UDPAddress::resolve(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
    addrinfo* raw = nullptr;
    auto service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &raw) != 0 || raw == nullptr) return {};
    std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);

    std::vector<UDPAddress> result;
    for (auto* info = list.get(); info != nullptr; info = info->ai_next) {
        std::optional<UDPAddress> address;
        if (info->ai_family == AF_INET && info->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
            address = UDPAddress(mapped(v4->sin_addr, v4->sin_port));
        } else if (info->ai_family == AF_INET6 && info->ai_addrlen >= sizeof(sockaddr_in6)) {
            address = UDPAddress(*reinterpret_cast<const sockaddr_in6*>(info->ai_addr));
        }
        if (address && std::find(result.begin(), result.end(), *address) == result.end())
            result.push_back(*address);
    }
    return result;
}

boost::asio::ip::udp::endpoint UDPAddress::endpoint() const
{
    boost::asio::ip::address_v6 v6(addressBytes(), storage_.sin6_scope_id);
    return {v6, port()};
}

std::uint16_t UDPAddress::port() const
{
    return ntohs(storage_.sin6_port);
}

std::array<std::uint8_t, 16> UDPAddress::addressBytes() const
{
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), storage_.sin6_addr.s6_addr, 16);
    return bytes;
}

bool UDPAddress::isIPv4Mapped() const
{
    const auto* b = storage_.sin6_addr.s6_addr;
    return std::all_of(b, b + 10, [](std::uint8_t v) { return v == 0; }) && b[10] == 0xFF && b[11] == 0xFF;
}

std::string UDPAddress::ip() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (isIPv4Mapped()) {
        inet_ntop(AF_INET, &storage_.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
        inet_ntop(AF_INET6, &storage_.sin6_addr, text, sizeof text);
    }
    return text;
}

std::string UDPAddress::description() const
{
    auto portText = std::to_string(port());
    if (isIPv4Mapped()) return ip() + ":" + portText;
    return "[" + ip() + "]:" + portText;
}

bool UDPAddress::operator==(const UDPAddress& other) const
{
    return storage_.sin6_port == other.storage_.sin6_port &&
           std::memcmp(storage_.sin6_addr.s6_addr, other.storage_.sin6_addr.s6_addr, 16) == 0;
}

std::size_t UDPAddress::hash() const
{
    std::size_t h = storage_.sin6_port;
    for (auto b : addressBytes())
        h = h * 131 + b;
    return h;
}

}  // namespace corvane
