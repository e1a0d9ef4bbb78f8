#pragma once

#include <boost/asio/ip/udp.hpp>

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// A UDP peer as one IPv6 socket address; IPv4 peers are kept in mapped form (::ffff:a.b.c.d) so that
// a dual-stack socket sees one kind of address.
class UDPAddress {
public:
    UDPAddress();
    explicit UDPAddress(const sockaddr_in6& storage);
    static UDPAddress fromEndpoint(const boost::asio::ip::udp::endpoint& endpoint);
    // Literal IPv4 or IPv6 text (no brackets, no names); nullopt when it is neither.
    static std::optional<UDPAddress> fromIp(const std::string& ip, std::uint16_t port);
    // Name lookup, IPv4 results mapped, duplicates removed keeping the first; empty on failure.
    static std::vector<UDPAddress> resolve(const std::string& host, std::uint16_t port);

    const sockaddr_in6& storage() const { return storage_; }
    boost::asio::ip::udp::endpoint endpoint() const;
    std::uint16_t port() const;
    std::array<std::uint8_t, 16> addressBytes() const;
    bool isIPv4Mapped() const;
    // Dotted text for mapped addresses, standard IPv6 text otherwise.
    std::string ip() const;
    // "a.b.c.d:port" or "[v6]:port".
    std::string description() const;

    // Port and the 16 address bytes only (flow info and scope do not make a different peer).
    bool operator==(const UDPAddress& other) const;
    std::size_t hash() const;

private:
    sockaddr_in6 storage_;
};

struct UDPAddressHash {
    std::size_t operator()(const UDPAddress& address) const { return address.hash(); }
};

}  // namespace corvane
