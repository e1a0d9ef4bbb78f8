#include "Tunnel/ReliableUdpLink.h"
#include "Tunnel/TunnelCandidate.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/TunnelUdpSocket.h"

#include "../LinkTestSupport.h"
#include "Network/IoPool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

const PacketTag kTag = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};

UDPAddress loopback(std::uint16_t port)
{
    return *UDPAddress::fromIp("127.0.0.1", port);
}

std::shared_ptr<UDPSocket> openSocket(IoPool& pool, std::optional<double> dropRate = 0.0)
{
    auto socket = UDPSocket::create(asio::make_strand(pool.context().get_executor()), dropRate);
    socket->open(0);
    return socket;
}

TEST(UDPSocket, OpensDualStackAndReportsBindFailure)
{
    IoPool pool(1);
    auto socket = openSocket(pool);
    EXPECT_NE(socket->localPort(), 0);
    auto clash = UDPSocket::create(asio::make_strand(pool.context().get_executor()), 0.0);
    try {
        clash->open(socket->localPort());
        FAIL() << "second bind to the same port succeeded";
    } catch (const TunnelError& error) {
        EXPECT_EQ(error.kind(), TunnelError::Kind::protocolError);
        EXPECT_EQ(error.payload().rfind("bind ", 0), 0u) << error.payload();
    }
    EXPECT_EQ(clash->localPort(), 0);
    EXPECT_FALSE(clash->send(Bytes{1}, loopback(socket->localPort())));

    // Local candidates carry the port they are asked for and never loopback addresses.
    for (const auto& candidate : TunnelNetwork::localCandidates(socket->localPort())) {
        EXPECT_EQ(candidate.port, socket->localPort());
        EXPECT_NE(candidate.ip, "127.0.0.1");
    }
    socket->close();
    pool.stop();
}

// Reads the drop rate through the same function the socket uses, with the variable set.
TEST(UDPSocket, DropRateFromTheEnvironmentDiscardsThatShare)
{
    ::setenv("CORVANE_TUNNEL_DROP", "0.3", 1);
    IoPool pool(1);
    auto receiver = openSocket(pool, std::nullopt);
    ::unsetenv("CORVANE_TUNNEL_DROP");
    EXPECT_DOUBLE_EQ(receiver->dropRate(), 0.3);
    EXPECT_DOUBLE_EQ(openSocket(pool, std::nullopt)->dropRate(), 0.0);

    auto sender = openSocket(pool);
    std::atomic<int> received = 0;
    std::promise<void> last;
    std::atomic<bool> sawLast = false;
    asio::post(receiver->strand(), [&] {
        receiver->setOnPacket([&](Bytes packet, const UDPAddress& from) {
            EXPECT_EQ(from.port(), sender->localPort());
            ++received;
            if (packet[0] == 0xFF && !sawLast.exchange(true)) last.set_value();
        });
    });
    constexpr int kCount = 2000;
    // Paced, so the kernel's receive buffer never overflows and only our drop decides.
    for (int batch = 0; batch < kCount / 100; ++batch) {
        std::promise<void> sent;
        asio::post(sender->strand(), [&] {
            for (int i = 0; i < 100; ++i)
                sender->send(Bytes{1}, loopback(receiver->localPort()));
            sent.set_value();
        });
        sent.get_future().wait();
        std::this_thread::sleep_for(2ms);
    }
    // A burst of closing markers: at least one gets past a 30 % drop.
    std::this_thread::sleep_for(100ms);
    asio::post(sender->strand(), [&] {
        for (int i = 0; i < 20; ++i)
            sender->send(Bytes{0xFF}, loopback(receiver->localPort()));
    });
    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(100ms);
    double share = static_cast<double>(received.load() - 20) / kCount;
    EXPECT_GT(share, 0.6);
    EXPECT_LT(share, 0.8);
    receiver->close();
    sender->close();
    pool.stop();
}

// Runs of equal sizes (offloaded as one buffer), a shorter one ending a run, tiny and over-long
// datagrams: each arrives alone, whole (the over-long one cut at 2048), in order, and a burst end follows.
class UDPSocketBatch : public ::testing::TestWithParam<const char*> {};

TEST_P(UDPSocketBatch, DeliversEveryDatagramInOrder)
{
    IoPool pool(1);
    auto sender = openSocket(pool);
    auto receiver = openSocket(pool);
    auto to = *UDPAddress::fromIp(GetParam(), receiver->localPort());
    if (!sender->send(Bytes{1}, *UDPAddress::fromIp(GetParam(), openSocket(pool)->localPort())))
        GTEST_SKIP() << "no " << GetParam() << " here";
    std::vector<Bytes> batch;
    for (std::size_t size : {1198, 1198, 1198, 700, 1198, 26, 26, 2100, 1}) {
        for (int i = 0; i < (size == 1198 ? 40 : 1); ++i) {
            auto datagram = testing::randomPayload(size, batch.size());
            datagram[0] = static_cast<std::uint8_t>(batch.size());
            batch.push_back(std::move(datagram));
        }
    }
    std::mutex mutex;
    std::vector<Bytes> received;
    std::promise<void> all;  // set by the end of the burst that brought the last datagram
    asio::post(receiver->strand(), [&] {
        EXPECT_TRUE(receiver->setOnBatchEnd([&] {
            std::lock_guard lock(mutex);
            if (received.size() == batch.size()) all.set_value();
        }));
        receiver->setOnPacket([&](Bytes packet, const UDPAddress&) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(packet));
        });
    });
    std::promise<std::size_t> sent;
    asio::post(sender->strand(), [&] { sent.set_value(sender->sendBatch(batch, to)); });
    EXPECT_EQ(sent.get_future().get(), batch.size());
    ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto expected = batch[i];
        expected.resize(std::min<std::size_t>(expected.size(), link::kMaxDatagramSize));
        EXPECT_EQ(received[i], expected) << "datagram " << i;
    }
    receiver->close();
    sender->close();
    pool.stop();
}

INSTANTIATE_TEST_SUITE_P(Family, UDPSocketBatch, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "ipv4" : "ipv6"); });

struct LoopbackCase {
    const char* name;
    double dropRate;
    std::size_t size;
};

class ReliableUDPLinkLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(ReliableUDPLinkLoopback, TransferArrivesIntact)
{
    IoPool pool(2);
    auto socketA = openSocket(pool, GetParam().dropRate);
    auto socketB = openSocket(pool, GetParam().dropRate);
    auto a = ReliableUDPLink::create(socketA, loopback(socketB->localPort()), kTag);
    auto b = ReliableUDPLink::create(socketB, loopback(socketA->localPort()), kTag);
    testing::LinkSink sinkA, sinkB;
    sinkA.hashOnly();
    sinkB.hashOnly();
    sinkA.attach(*a);
    sinkB.attach(*b);
    a->start();
    b->start();

    auto toB = std::make_shared<const Bytes>(testing::randomPayload(GetParam().size, 5));
    auto toA = std::make_shared<const Bytes>(testing::randomPayload(64 * 1024, 6));
    testing::sendPaced(a, toB, 64 * 1024);
    testing::sendPaced(b, toA, 8 * 1024);
    ASSERT_TRUE(sinkB.waitForBytes(toB->size(), 60s)) << sinkB.size();
    ASSERT_TRUE(sinkA.waitForBytes(toA->size(), 60s)) << sinkA.size();
    EXPECT_EQ(sinkB.digest(), crypto::sha256(*toB));
    EXPECT_EQ(sinkA.digest(), crypto::sha256(*toA));

    a->close();
    ASSERT_TRUE(sinkA.waitForClose(5s));
    // The CLOSE itself may be dropped; then b's idle timer would end it much later, so b is closed here.
    b->close();
    ASSERT_TRUE(sinkB.waitForClose(5s));
    pool.stop();
}

INSTANTIATE_TEST_SUITE_P(Drop, ReliableUDPLinkLoopback,
                         ::testing::Values(LoopbackCase{"none", 0, 16 * 1024 * 1024},
                                           LoopbackCase{"five", 0.05, 1024 * 1024},
                                           LoopbackCase{"twenty", 0.2, 256 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
