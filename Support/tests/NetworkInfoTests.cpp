#include "Support/NetworkInfo.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(LocalAddressTest, RecognisesOnlyTheCarrierGradeNatRange)
{
    struct Case {
        const char* address;
        bool tailscale;
    };
    const Case cases[] = {
        {"100.64.0.1", true},    {"100.127.255.254", true},
        {"100.101.1.2", true},   {"100.63.255.255", false},
        {"100.128.0.1", false},  {"10.64.0.1", false},
        {"100.64.0", false},     {"100.64.0.1.5", false},
        {"100.x.0.1", false},    {"", false},
        {"100.64.0.256", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((LocalAddress{"if", c.address}.isTailscale()), c.tailscale) << c.address;
}

TEST(NetworkInfoTest, OverlayAddressesFirstThenByInterfaceName)
{
    std::vector<LocalAddress> list{{"wlan0", "192.168.1.30"},
                                   {"eth0", "192.168.1.20"},
                                   {"utun3", "100.101.1.2"},
                                   {"docker0", "172.17.0.1"}};
    NetworkInfo::sortForDisplay(list);
    std::vector<LocalAddress> expected{{"utun3", "100.101.1.2"},
                                       {"docker0", "172.17.0.1"},
                                       {"eth0", "192.168.1.20"},
                                       {"wlan0", "192.168.1.30"}};
    EXPECT_EQ(list, expected);
}

TEST(NetworkInfoTest, ListsNoLoopbackAddress)
{
    for (const auto& a : NetworkInfo::ipv4Addresses())
        EXPECT_NE(a.address.rfind("127.", 0), 0u) << a.address;
}

}  // namespace
}  // namespace corvane
