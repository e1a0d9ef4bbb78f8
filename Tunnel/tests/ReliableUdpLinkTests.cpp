/*
 * Runs complete reliable UDP links against each other over an in-memory pair of datagram sockets,
 * with their work on an IoPool context. LinkPair joins two links that share a tag, attaches a sink
 * to each and starts them. A test then sends or injects packets on one side and waits, with a time
 * limit, for the result to show in a sink. Sinks have to be attached before start, and the links
 * closed before the pool stops. The last test builds a single link by hand so that it can supply
 * its own clock.
 */
#include "Tunnel/ReliableUdpLink.h"

#include "LinkTestSupport.h"
#include "MemoryDatagramPair.h"
#include "Network/IoPool.h"
#include "Tunnel/TunnelError.h"

#include <gtest/gtest.h>

#include <future>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::LinkSink;

const PacketTag kTag = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Declaration order matters: the sockets are built on the pool's context, so the pool comes first
// and is destroyed last.
struct LinkPair {
    IoPool pool{2};
    testing::MemoryDatagramPair sockets;
    std::shared_ptr<ReliableUDPLink> a;
    std::shared_ptr<ReliableUDPLink> b;
    LinkSink sinkA;
    LinkSink sinkB;

    explicit LinkPair(testing::DatagramFaults faults = {}) : sockets(pool.context(), faults)
    {
        // Each link sends to the address of the other one's socket, and both use the same tag.
        a = ReliableUDPLink::create(sockets.a, sockets.b->address(), kTag);
        b = ReliableUDPLink::create(sockets.b, sockets.a->address(), kTag);
        sinkA.attach(*a);
        sinkB.attach(*b);
        a->start();
        b->start();
    }

    // The sinks are the first members to be destroyed, so the links are closed and the pool is
    // stopped here, while the sinks still exist for late callbacks.
    ~LinkPair()
    {
        a->close();
        b->close();
        pool.stop();
    }
};

// Gets the kind by rethrowing, so error must not be null. Any other exception type records a
// failure; ADD_FAILURE does not leave the function, so a value still has to be returned.
TunnelError::Kind endKind(const ErrorPtr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TunnelError& e) {
        return e.kind();
    } catch (...) {
    }
    ADD_FAILURE() << "not a TunnelError";
    return TunnelError::Kind::protocolError;
}

// The name becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
struct FaultCase {
    const char* name;
    testing::DatagramFaults faults;
    std::size_t size;
};

class ReliableUDPLinkTransfer : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReliableUDPLinkTransfer, BothDirectionsArriveIntact)
{
    LinkPair pair(GetParam().faults);
    pair.sinkA.hashOnly();
    pair.sinkB.hashOnly();
    auto toB = std::make_shared<const Bytes>(testing::randomPayload(GetParam().size, 1));
    auto toA = std::make_shared<const Bytes>(testing::randomPayload(GetParam().size / 4, 2));
    // Both directions are started before either is waited for; the way back carries a quarter of
    // the size, for example 4 MiB against 16 MiB.
    testing::sendPaced(pair.a, toB, 64 * 1024);
    testing::sendPaced(pair.b, toA, 16 * 1024);
    ASSERT_TRUE(pair.sinkB.waitForBytes(toB->size(), 60s)) << pair.sinkB.size();
    ASSERT_TRUE(pair.sinkA.waitForBytes(toA->size(), 60s)) << pair.sinkA.size();
    // The wait shows that enough bytes came; the exact size also shows that no surplus came, such
    // as a segment delivered twice.
    EXPECT_EQ(pair.sinkB.size(), toB->size());
    EXPECT_EQ(pair.sinkB.digest(), crypto::sha256(*toB));
    EXPECT_EQ(pair.sinkA.digest(), crypto::sha256(*toA));
    EXPECT_EQ(pair.sinkA.closes() + pair.sinkB.closes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReliableUDPLinkTransfer,
                         ::testing::Values(FaultCase{"clean", {}, 16 * 1024 * 1024},
                                           FaultCase{"loss5", {0.05, 0.01, 0.02, 7}, 1024 * 1024},
                                           FaultCase{"loss20", {0.2, 0.02, 0.05, 11}, 128 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReliableUDPLink, GarbageBehindTheRightTagNeverBecomesData)
{
    LinkPair pair;
    auto payload = std::make_shared<const Bytes>(testing::randomPayload(300 * 1024, 3));
    std::mt19937_64 random(99);
    // Every kind but CLOSE, bodies of every short length and some long ones.
    for (int kind = 0; kind < 256; ++kind) {
        // CLOSE is left out because it would end the link. The other 255 kinds in 8 sizes make
        // 2040 packets, all injected ahead of the real payload.
        if (kind == static_cast<int>(link::PacketKind::close)) continue;
        for (std::size_t size : {0u, 3u, 7u, 8u, 15u, 16u, 40u, 1300u}) {
            Bytes body(size);
            for (auto& byte : body)
                byte = static_cast<std::uint8_t>(random());
            // Random leading bytes might name a position the receiver accepts, and the garbage
            // would then count as payload and break the comparison below.
            if (kind == static_cast<int>(link::PacketKind::data) && size >= 8)
                body[0] = 0x80;  // far outside the window
            pair.sockets.a->inject(TunnelPacket::make(static_cast<link::PacketKind>(kind), kTag, body));
        }
    }
    testing::sendPaced(pair.a, payload, 32 * 1024);
    ASSERT_TRUE(pair.sinkB.waitForBytes(payload->size(), 20s));
    EXPECT_EQ(pair.sinkB.received(), *payload);
    EXPECT_EQ(pair.sinkB.closes(), 0);
}

TEST(ReliableUDPLink, AnswersProbesWithoutAmplification)
{
    LinkPair pair;
    std::promise<Bytes> answer;
    bool once = false;
    // Replace b's receiver: watch what a sends back.
    boost::asio::post(pair.sockets.b->strand(), [&] {
        pair.sockets.b->setOnPacket([&](Bytes packet, const UDPAddress&) {
            // Only the first probeAck is taken, since setting a promise twice throws.
            if (!once &&
                TunnelPacket::kind(packet, kTag) == static_cast<std::uint8_t>(link::PacketKind::probeAck)) {
                once = true;
                answer.set_value(packet);
            }
        });
        pair.sockets.b->inject(TunnelPacket::make(link::PacketKind::probe, kTag, Bytes(8, 0x42)));
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto ack = future.get();
    // The answer is a 10-byte header plus the 8 bytes echoed from the probe, so it is no larger
    // than the packet that caused it.
    EXPECT_EQ(ack.size(), 18u);
    EXPECT_EQ(Bytes(ack.begin() + 10, ack.end()), Bytes(8, 0x42));
}

TEST(ReliableUDPLink, CloseEndsBothEnds)
{
    LinkPair pair;
    EXPECT_EQ(pair.a->pathDescription(), "P2P · UDP 192.0.2.2:40002");
    EXPECT_FALSE(pair.a->isRelay());
    pair.a->close();
    ASSERT_TRUE(pair.sinkA.waitForClose(5s));
    ASSERT_TRUE(pair.sinkB.waitForClose(5s));
    // The side that called close() gets a null error, while its peer gets a TunnelError of kind
    // closed.
    EXPECT_FALSE(pair.sinkA.error());
    EXPECT_EQ(endKind(pair.sinkB.error()), TunnelError::Kind::closed);
    EXPECT_TRUE(pair.sockets.a->isClosed());
    EXPECT_TRUE(pair.sockets.b->isClosed());

    // After closing, a send must not report acceptance and a second close must not be reported
    // again. The sleep gives a wrong callback time to show up.
    bool accepted = false;
    pair.a->send(Bytes{1}, [&] { accepted = true; });
    pair.a->close();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(pair.sinkA.closes(), 1);
}

TEST(ReliableUDPLink, SilentPeerTimesOutOnInjectedClock)
{
    IoPool pool(1);
    testing::MemoryDatagramPair sockets(pool.context(), {1.0, 0, 0, 1});  // nothing gets through
    // Shared ownership keeps the offset alive for as long as any copy of the clock exists; it is
    // atomic because the test changes it while the link may be reading it.
    auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
    auto clock = [offset] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset->load());
    };
    auto link = ReliableUDPLink::create(sockets.a, sockets.b->address(), kTag, clock);
    LinkSink sink;
    sink.attach(*link);
    link->start();
    std::this_thread::sleep_for(20ms);
    // The link must still be open before the clock jumps, otherwise the close below would not
    // prove that the idle limit caused it.
    EXPECT_EQ(sink.closes(), 0);
    // Moves the link's clock just past the idle limit, so the timeout is reached without waiting
    // for it in real time.
    offset->store(link::kIdleTimeoutMs + 100);
    ASSERT_TRUE(sink.waitForClose(5s));
    EXPECT_EQ(endKind(sink.error()), TunnelError::Kind::timeout);
    pool.stop();
}

}  // namespace
}  // namespace corvane
