#include "Tunnel/ReliableUdpLinkCore.h"

#include "Tunnel/TunnelError.h"

#include <gtest/gtest.h>

#include <numeric>

namespace corvane {
namespace {

using link::PacketKind;
using Effects = ReliableUdpLinkCore::Effects;

const PacketTag kTag = {1, 2, 3, 4, 5, 6, 7, 8};

void putU32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t readU32(ByteView b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

Bytes ackPacket(std::uint32_t una, std::uint64_t sack, std::uint32_t echo)
{
    Bytes body;
    putU32(body, una);
    putU32(body, static_cast<std::uint32_t>(sack >> 32));
    putU32(body, static_cast<std::uint32_t>(sack));
    putU32(body, echo);
    return TunnelPacket::make(PacketKind::ack, kTag, body);
}

Bytes dataPacket(std::uint32_t seq, std::uint32_t ts, ByteView payload)
{
    Bytes body;
    putU32(body, seq);
    putU32(body, ts);
    body.insert(body.end(), payload.begin(), payload.end());
    return TunnelPacket::make(PacketKind::data, kTag, body);
}

void feed(ReliableUdpLinkCore& core, const Bytes& packet, std::int64_t now, Effects& out)
{
    core.handle(packet, packet[1], now, out);
}

std::vector<std::uint32_t> dataSeqs(const Effects& effects)
{
    std::vector<std::uint32_t> seqs;
    for (const auto& p : effects.packets)
        if (p[1] == static_cast<std::uint8_t>(PacketKind::data)) seqs.push_back(readU32(p, 10));
    return seqs;
}

// Ten segments sent at time 0, sequence numbers 0-9.
ReliableUdpLinkCore tenInFlight()
{
    ReliableUdpLinkCore core(kTag);
    Effects out;
    core.send(Bytes(10 * link::kMaxSegmentSize, 0xAB), nullptr, 0, out);
    return core;
}

TEST(ReliableUdpLinkCore, CutsDataIntoSegmentsWithConsecutiveSeqs)
{
    ReliableUdpLinkCore core(kTag);
    Effects out;
    core.send(Bytes(2500, 7), nullptr, 0, out);
    ASSERT_EQ(out.packets.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& p : out.packets)
        sizes.push_back(p.size() - link::kDataHeaderSize);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1180, 1180, 140}));
    EXPECT_EQ(dataSeqs(out), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(ReliableUdpLinkCore, SelectiveAckMarksSkipsAndFastRetransmits)
{
    auto core = tenInFlight();
    Effects out;
    // Echo = now: zero RTT samples, so the resend threshold stays at its 20 ms floor.
    feed(core, ackPacket(3, 0b101, 5), 5, out);
    EXPECT_EQ(core.sndUna(), 3u);
    const auto& inflight = core.inflight();
    EXPECT_FALSE(inflight.contains(0) || inflight.contains(1) || inflight.contains(2));
    EXPECT_TRUE(inflight.at(4).sacked);
    EXPECT_TRUE(inflight.at(6).sacked);
    EXPECT_EQ(inflight.at(3).skips, 1);
    EXPECT_EQ(inflight.at(5).skips, 1);
    EXPECT_TRUE(dataSeqs(out).empty());

    Effects second;
    feed(core, ackPacket(3, 0b101, 10), 10, second);
    EXPECT_EQ(core.inflight().at(3).skips, 2);

    // Third ack 25 ms after the send: past max(20, srtt), so 3 and 5 go out again.
    Effects third;
    feed(core, ackPacket(3, 0b101, 25), 25, third);
    EXPECT_EQ(dataSeqs(third), (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(core.inflight().at(3).xmits, 2);
    EXPECT_EQ(core.inflight().at(3).skips, 0);
}

TEST(ReliableUdpLinkCore, TimeoutRetransmissionBacksOffToSixteenTimesRto)
{
    ReliableUdpLinkCore core(kTag);
    Effects out;
    core.send(Bytes(10, 1), nullptr, 0, out);
    std::vector<std::int64_t> resentAt;
    // Keep the idle timer quiet; the peer is alive but never acks.
    for (std::int64_t now = 5; now <= 20000; now += 5) {
        Effects tick;
        core.handle({}, static_cast<std::uint8_t>(PacketKind::keepalive), now, tick);
        core.tick(now, tick);
        if (!dataSeqs(tick).empty()) resentAt.push_back(now);
    }
    ASSERT_GE(resentAt.size(), 7u);
    std::vector<std::int64_t> gaps;
    std::int64_t last = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        gaps.push_back(resentAt[i] - last);
        last = resentAt[i];
    }
    // "More than" the timeout on a 5 ms tick: each resend lands on the next tick after it.
    EXPECT_EQ(gaps, (std::vector<std::int64_t>{305, 605, 1205, 2405, 4805, 4805, 4805}));
    EXPECT_EQ(core.rto(), link::kInitialRtoMs);
}

TEST(ReliableUdpLinkCore, RttSamplesAndRto)
{
    auto core = tenInFlight();
    Effects out;
    feed(core, ackPacket(0, 0, static_cast<std::uint32_t>(1000 - 10000)), 1000, out);  // sample 10000
    EXPECT_EQ(core.srtt(), 0);
    EXPECT_EQ(core.rto(), link::kInitialRtoMs);
    feed(core, ackPacket(0, 0, 1000 - 100), 1000, out);  // sample 100
    EXPECT_EQ(core.srtt(), 100);
    EXPECT_EQ(core.rto(), 100 + 4 * 50);
    feed(core, ackPacket(0, 0, 1000 - 2), 1000, out);  // tiny samples clamp the timeout at 60 ms
    for (int i = 0; i < 60; ++i)
        feed(core, ackPacket(0, 0, 1000), 1000, out);
    EXPECT_EQ(core.rto(), link::kMinRtoMs);
}

TEST(ReliableUdpLinkCore, LossReactionAtMostOncePerRtt)
{
    ReliableUdpLinkCore core(kTag);
    Effects out;
    core.send(Bytes{1}, nullptr, 0, out);
    core.send(Bytes{2}, nullptr, 10, out);
    core.setSrttForTesting(50);
    auto before = core.cwnd();
    // Two timeout losses 10 ms apart.
    Effects a, b;
    core.tick(301, a);
    auto afterFirst = core.cwnd();
    core.tick(311, b);
    EXPECT_EQ(dataSeqs(a), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(dataSeqs(b), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(afterFirst, std::max(link::kMinCwnd, before * link::kLossWindowFactor));
    EXPECT_EQ(core.cwnd(), afterFirst);
    EXPECT_EQ(core.ssthresh(), afterFirst);
}

TEST(ReliableUdpLinkCore, WindowStaysWithinBounds)
{
    ReliableUdpLinkCore core(kTag);
    Effects out;
    core.send(Bytes(50 * link::kMaxSegmentSize, 1), nullptr, 0, out);
    for (std::int64_t now = 100; now < 40000; now += 100) {
        Effects tick;
        core.handle({}, static_cast<std::uint8_t>(PacketKind::keepalive), now, tick);
        core.tick(now, tick);  // every tick loses again
    }
    EXPECT_EQ(core.cwnd(), link::kMinCwnd);

    ReliableUdpLinkCore grower(kTag);
    Effects g;
    grower.send(Bytes(2500 * link::kMaxSegmentSize, 1), nullptr, 0, g);
    for (std::uint32_t una = 1; una <= 2400; ++una) {
        Effects e;
        feed(grower, ackPacket(std::min(una, grower.sndNxt()), 0, 0), 1, e);
    }
    EXPECT_LE(grower.cwnd(), link::kMaxCwnd);
    EXPECT_GT(grower.cwnd(), 1000);
}

TEST(ReliableUdpLinkCore, DuplicatesAreAckedAgainButDeliveredOnce)
{
    ReliableUdpLinkCore core(kTag);
    Bytes payload = {1, 2, 3};
    Effects first, second;
    feed(core, dataPacket(0, 77, payload), 1, first);
    feed(core, dataPacket(0, 78, payload), 2, second);
    EXPECT_EQ(first.delivered, payload);
    EXPECT_TRUE(second.delivered.empty());
    ASSERT_EQ(second.packets.size(), 1u);
    EXPECT_EQ(second.packets[0][1], static_cast<std::uint8_t>(PacketKind::ack));
    EXPECT_EQ(readU32(second.packets[0], 10), 1u);   // una
    EXPECT_EQ(readU32(second.packets[0], 22), 78u);  // echo
}

TEST(ReliableUdpLinkCore, OutOfWindowSegmentsAreDroppedButAcked)
{
    ReliableUdpLinkCore core(kTag);
    Effects out;
    feed(core, dataPacket(link::kReceiveWindowSegments, 1, Bytes{9}), 1, out);
    EXPECT_TRUE(out.delivered.empty());
    ASSERT_EQ(out.packets.size(), 1u);
    EXPECT_EQ(readU32(out.packets[0], 10), 0u);
    // Last seq inside the window is kept and sacked once its predecessors are near.
    Effects in;
    feed(core, dataPacket(1, 1, Bytes{2}), 1, in);
    feed(core, dataPacket(0, 1, Bytes{1}), 1, in);
    EXPECT_EQ(in.delivered, (Bytes{1, 2}));
}

TEST(ReliableUdpLinkCore, SequenceNumbersWrapInOrder)
{
    ReliableUdpLinkCore sender(kTag), receiver(kTag);
    sender.setInitialSequence(0xFFFFFFFE, 0);
    receiver.setInitialSequence(0, 0xFFFFFFFE);
    Effects out;
    Bytes data(5 * link::kMaxSegmentSize);
    std::iota(data.begin(), data.end(), 0);
    sender.send(data, nullptr, 0, out);
    EXPECT_EQ(dataSeqs(out), (std::vector<std::uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2}));
    Bytes delivered;
    // Deliver in reverse so the wrap happens inside the reorder buffer.
    for (auto it = out.packets.rbegin(); it != out.packets.rend(); ++it) {
        Effects r;
        feed(receiver, *it, 1, r);
        delivered.insert(delivered.end(), r.delivered.begin(), r.delivered.end());
        for (const auto& ack : r.packets) {
            Effects s;
            feed(sender, ack, 1, s);
        }
    }
    EXPECT_EQ(delivered, data);
    EXPECT_EQ(receiver.rcvNxt(), 3u);
    EXPECT_EQ(sender.sndUna(), 3u);
    EXPECT_TRUE(sender.inflight().empty());
}

TEST(ReliableUdpLinkCore, BackPressureHoldsAcceptedUntilTheBacklogDrains)
{
    ReliableUdpLinkCore core(kTag);
    int accepted = 0;
    Effects out;
    core.send(
        Bytes(3000 * link::kMaxSegmentSize, 1), [&] { ++accepted; }, 0, out);
    for (auto& callback : out.accepted)
        callback();
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(core.waitingAccepted(), 1u);
    Effects acked;
    feed(core, ackPacket(1, 0, 0), 1, acked);
    for (auto& callback : acked.accepted)
        callback();
    EXPECT_EQ(accepted, 1);

    Effects closing;
    core.close(2, closing);
    ASSERT_EQ(closing.packets.size(), 1u);
    EXPECT_EQ(closing.packets[0][1], static_cast<std::uint8_t>(PacketKind::close));
    EXPECT_TRUE(closing.ended);
    EXPECT_FALSE(closing.error);
    Effects late;
    core.send(
        Bytes{1}, [&] { ++accepted; }, 3, late);
    EXPECT_TRUE(late.accepted.empty());
    EXPECT_TRUE(late.packets.empty());
}

TEST(ReliableUdpLinkCore, EndsOnPeerCloseAndOnSilence)
{
    ReliableUdpLinkCore closedByPeer(kTag);
    Effects out;
    feed(closedByPeer, TunnelPacket::make(PacketKind::close, kTag), 1, out);
    ASSERT_TRUE(out.ended);
    EXPECT_TRUE(holds<TunnelError>(out.error));
    try {
        std::rethrow_exception(out.error);
    } catch (const TunnelError& error) {
        EXPECT_EQ(error.kind(), TunnelError::Kind::closed);
    }

    ReliableUdpLinkCore silent(kTag);
    bool keepalive = false;
    Effects tick;
    for (std::int64_t now = 5; now <= 20000 && !tick.ended; now += 5) {
        tick = {};
        silent.tick(now, tick);
        for (const auto& p : tick.packets)
            keepalive |= p[1] == static_cast<std::uint8_t>(PacketKind::keepalive);
    }
    EXPECT_TRUE(keepalive);
    EXPECT_FALSE(tick.ended);
    Effects last;
    silent.tick(20005, last);
    ASSERT_TRUE(last.ended);
    try {
        std::rethrow_exception(last.error);
    } catch (const TunnelError& error) {
        EXPECT_EQ(error.kind(), TunnelError::Kind::timeout);
    }
}

TEST(ReliableUdpLinkCore, ImplausibleAcksChangeNothing)
{
    auto core = tenInFlight();
    Effects out;
    feed(core, ackPacket(0x7FFFFFFFu, ~std::uint64_t{0}, 0), 1, out);  // acks what was never sent
    EXPECT_EQ(core.sndUna(), 0u);
    EXPECT_EQ(core.inflight().size(), 10u);
    // A sack mark on the segment the receiver still waits for is dropped by its next ack.
    feed(core, ackPacket(0, 0, 0), 2, out);
    Effects forged;
    feed(core, ackPacket(std::numeric_limits<std::uint32_t>::max(), 1, 0), 3, forged);  // marks seq 0
    EXPECT_TRUE(core.inflight().at(0).sacked);
    feed(core, ackPacket(0, 0, 0), 4, forged);
    EXPECT_FALSE(core.inflight().at(0).sacked);

    Effects shortAck;
    Bytes truncated = ackPacket(5, 0, 0);
    truncated.resize(link::kAckPacketSize - 1);
    feed(core, truncated, 5, shortAck);
    EXPECT_EQ(core.sndUna(), 0u);
}

// Seq 0 lost; everything else arrives and is reported while the bitmap reaches it.
TEST(ReliableUdpLinkCore, LossRecoveryKeepsSendingAndResendsOnlyWhatIsMissing)
{
    ReliableUdpLinkCore core(kTag);
    Effects out;
    core.send(Bytes(200 * link::kMaxSegmentSize, 1), nullptr, 0, out);
    ASSERT_EQ(core.sndNxt(), 32u);
    feed(core, ackPacket(0, (std::uint64_t{1} << 31) - 1, 0), 1, out);  // seqs 1-31, sent at 0
    ASSERT_EQ(core.sndNxt(), 64u);  // cwnd 63; of the 32 sent at 0 the one ack echoing 0 frees one
    feed(core, ackPacket(0, (std::uint64_t{1} << 62) - 1, 1), 2, out);  // seqs 1-62, sent by 1
    // What the peer confirmed no longer fills the window, though seq 0 still holds sndUna back.
    EXPECT_EQ(core.sndNxt(), 127u);  // cwnd 94 over the 95 sent from the newest echoed ms on, less one
    Effects early;
    feed(core, ackPacket(0, ~std::uint64_t{0}, 2), 3, early);  // seqs 1-64, sent by 2
    EXPECT_TRUE(dataSeqs(early).empty() || dataSeqs(early).front() != 0u) << "not before 20 ms have passed";
    Effects third;
    feed(core, ackPacket(0, ~std::uint64_t{0}, 2), 21, third);
    // Resent once three later segments are in and max(20 ms, srtt) has passed since it was sent.
    EXPECT_EQ(dataSeqs(third).front(), 0u);

    // A timeout resends what the peer has not reported, oldest first and never a sacked segment;
    // seq 0, resent at 21, is not due yet.
    Effects tick;
    core.tick(100, tick);
    auto resent = dataSeqs(tick);
    ASSERT_EQ(resent.size(), static_cast<std::size_t>(link::kMaxResendsPerTick));
    EXPECT_EQ(resent.front(), link::kSackBits + 1);
    for (std::size_t i = 1; i < resent.size(); ++i)
        EXPECT_EQ(resent[i], resent[i - 1] + 1);
}

// A fast path echoes whole windows within one ms. With seq 0 lost and the window no longer growing,
// each ack still tells that one more segment has left the path, so sending goes on at the rate acks
// come back instead of waiting for the timeout, and never beyond what they freed.
TEST(ReliableUdpLinkCore, AcksWithinOneMsKeepTheWindowFlowing)
{
    ReliableUdpLinkCore core(kTag);
    core.setWindowForTesting(32, 32);
    Effects out;
    core.send(Bytes(200 * link::kMaxSegmentSize, 1), nullptr, 0, out);
    ASSERT_EQ(core.sndNxt(), 32u);
    for (std::uint32_t arrived = 1; arrived <= 31; ++arrived) {
        Effects ack;
        feed(core, ackPacket(0, (std::uint64_t{1} << arrived) - 1, 0), 0, ack);  // seqs 1...arrived
    }
    EXPECT_GE(core.sndNxt(), 32u + 31u);
    EXPECT_LE(core.sndNxt(), 32u + 31u + 1u);  // the window grew by less than one segment
    EXPECT_EQ(core.sndUna(), 0u);
}

TEST(ReliableUdpLinkCore, OneWindowCutPerLossEvent)
{
    auto core = tenInFlight();
    Effects out;
    for (std::int64_t now : {41, 42, 43})
        feed(core, ackPacket(0, 0b1111, static_cast<std::uint32_t>(now - 1)), now, out);  // 1-4 in
    ASSERT_EQ(dataSeqs(out), (std::vector<std::uint32_t>{0}));
    const auto afterFirstCut = core.cwnd();

    // 5-9 were sent before that cut: their timeouts are the same loss event.
    Effects late;
    core.tick(100, late);
    EXPECT_EQ(dataSeqs(late), (std::vector<std::uint32_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(core.cwnd(), afterFirstCut);
    // Their resends, sent after it, are lost again: a new event.
    Effects again;
    core.tick(240, again);
    EXPECT_FALSE(dataSeqs(again).empty());
    EXPECT_LT(core.cwnd(), afterFirstCut);
}

}  // namespace
}  // namespace corvane
