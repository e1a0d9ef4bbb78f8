#include "Tunnel/TunnelPacket.h"
#include "Tunnel/TunnelUdpSocket.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

const PacketTag kTag = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

TEST(TunnelPacket, Classification)
{
    auto data = TunnelPacket::make(link::PacketKind::data, kTag, Bytes{1, 2, 3});
    EXPECT_EQ(data, (Bytes{0x43, 3, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 1, 2, 3}));

    struct Case {
        const char* name;
        Bytes packet;
        std::optional<std::uint8_t> kind;
    };
    auto wrongMagic = data;
    wrongMagic[0] = 0x44;
    auto wrongTag = data;
    wrongTag[9] ^= 1;
    auto headerOnly = TunnelPacket::make(static_cast<link::PacketKind>(200), kTag);
    std::vector<Case> cases = {
        {"data", data, 3},
        {"header only, unknown kind", headerOnly, 200},
        {"nine bytes", Bytes(headerOnly.begin(), headerOnly.end() - 1), std::nullopt},
        {"empty", {}, std::nullopt},
        {"wrong magic", wrongMagic, std::nullopt},
        {"wrong tag", wrongTag, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TunnelPacket::kind(c.packet, kTag), c.kind) << c.name;
}

TEST(TunnelPacket, ProbeAnswerIsNeverLargerThanTheProbe)
{
    for (std::size_t body : {0u, 8u, 100u, 1400u}) {
        auto probe = TunnelPacket::make(link::PacketKind::probe, kTag, Bytes(body, 0x5A));
        auto answer = TunnelPacket::answerProbe(probe, kTag);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), probe.size());
        EXPECT_EQ((*answer)[1], static_cast<std::uint8_t>(link::PacketKind::probeAck));
        EXPECT_TRUE(std::equal(probe.begin() + 10, probe.end(), answer->begin() + 10));
    }
    EXPECT_FALSE(TunnelPacket::answerProbe(TunnelPacket::make(link::PacketKind::probeAck, kTag), kTag));
    PacketTag other = kTag;
    other[0] = 0;
    EXPECT_FALSE(TunnelPacket::answerProbe(TunnelPacket::make(link::PacketKind::probe, other), kTag));
}

TEST(UDPSocket, DropRateText)
{
    struct Case {
        const char* text;
        double rate;
    };
    for (const auto& c : std::vector<Case>{{nullptr, 0},
                                           {"", 0},
                                           {"0.3", 0.3},
                                           {"1", 1},
                                           {"0", 0},
                                           {"abc", 0},
                                           {"0.2x", 0},
                                           {"-0.1", 0},
                                           {"1.5", 0},
                                           {"nan", 0}}) {
        EXPECT_DOUBLE_EQ(UDPSocket::parseDropRate(c.text), c.rate) << (c.text ? c.text : "(unset)");
    }
}

}  // namespace
}  // namespace corvane
