#include "Tunnel/TunnelCandidate.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/UdpAddress.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(UDPAddress, TextFormsOfMappedAndNativeAddresses)
{
    auto v4 = UDPAddress::fromIp("203.0.113.7", 51234);
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->isIPv4Mapped());
    EXPECT_EQ(v4->ip(), "203.0.113.7");
    EXPECT_EQ(v4->description(), "203.0.113.7:51234");
    EXPECT_EQ(v4->storage().sin6_family, AF_INET6);

    auto v6 = UDPAddress::fromIp("2001:db8::7", 51234);
    ASSERT_TRUE(v6);
    EXPECT_FALSE(v6->isIPv4Mapped());
    EXPECT_EQ(v6->description(), "[2001:db8::7]:51234");

    EXPECT_FALSE(UDPAddress::fromIp("example.org", 1));
    EXPECT_FALSE(UDPAddress::fromIp("[::1]", 1));
    EXPECT_FALSE(UDPAddress::fromIp("", 1));
}

TEST(UDPAddress, EqualityIgnoresFlowInfoAndScope)
{
    auto a = *UDPAddress::fromIp("2001:db8::7", 9);
    auto storage = a.storage();
    storage.sin6_flowinfo = 5;
    storage.sin6_scope_id = 3;
    UDPAddress b(storage);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, *UDPAddress::fromIp("2001:db8::7", 10));
    EXPECT_NE(*UDPAddress::fromIp("1.2.3.4", 9), *UDPAddress::fromIp("::1.2.3.4", 9));
}

TEST(UDPAddress, EndpointRoundTripAndResolve)
{
    auto a = *UDPAddress::fromIp("127.0.0.1", 4000);
    EXPECT_EQ(UDPAddress::fromEndpoint(a.endpoint()), a);
    boost::asio::ip::udp::endpoint plain(boost::asio::ip::make_address("127.0.0.1"), 4000);
    EXPECT_EQ(UDPAddress::fromEndpoint(plain), a);

    auto resolved = UDPAddress::resolve("127.0.0.1", 3478);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].description(), "127.0.0.1:3478");
    EXPECT_TRUE(UDPAddress::resolve("no-such-host.invalid", 1).empty());
}

TunnelNetwork::InterfaceAddress entry(const std::string& ip, bool up = true, bool loopback = false)
{
    return {up, loopback, *UDPAddress::fromIp(ip, 0)};
}

TEST(TunnelNetwork, CandidateChoice)
{
    std::vector<TunnelNetwork::InterfaceAddress> interfaces = {
        entry("127.0.0.1", true, true),
        entry("10.0.0.1", false),
        entry("169.254.3.4"),
        entry("fe80::1"),  // link-local
        entry("fd00::1"),  // unique local
        entry("::1", true, true),
        entry("192.168.1.2"),
        entry("192.168.1.2"),  // the same address on two interfaces
        entry("2001:db8::5"),
    };
    for (int i = 0; i < 10; ++i)
        interfaces.push_back(entry("10.1.0." + std::to_string(i)));
    auto candidates = TunnelNetwork::candidatesFrom(interfaces, 5555);
    ASSERT_EQ(candidates.size(), TunnelNetwork::kMaxLocalCandidates);
    EXPECT_EQ(candidates[0], (TunnelCandidate{"host", "192.168.1.2", 5555}));
    EXPECT_EQ(candidates[1], (TunnelCandidate{"host", "2001:db8::5", 5555}));
    EXPECT_EQ(candidates[2].ip, "10.1.0.0");
    EXPECT_EQ(candidates[7].ip, "10.1.0.5");
}

TEST(TunnelCandidate, JsonUnderItsExactKeys)
{
    TunnelCandidate candidate{"srflx", "198.51.100.4", 3478};
    auto json = candidate.toJson();
    EXPECT_EQ(json.dump(), R"({"ip":"198.51.100.4","port":3478,"type":"srflx"})");
    EXPECT_EQ(TunnelCandidate::fromJson(json), candidate);

    for (const auto* bad : {R"({"ip":"1.2.3.4","port":1})", R"({"type":"host","ip":5,"port":1})",
                            R"({"type":"host","ip":"1.2.3.4","port":70000})",
                            R"({"type":"host","ip":"1.2.3.4","port":"1"})", R"([1,2])"}) {
        EXPECT_THROW(TunnelCandidate::fromJson(nlohmann::json::parse(bad)), TunnelError) << bad;
    }
}

}  // namespace
}  // namespace corvane
