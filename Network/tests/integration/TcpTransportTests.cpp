#include "Network/DirectTransportProvider.h"
#include "Network/IoPool.h"
#include "Network/TCPTransportConnection.h"
#include "Network/TCPTransportListener.h"
#include "Network/TransportError.h"
#include "Network/tests/integration/TcpTestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace corvane::testing;
namespace asio = boost::asio;
using ConnectionPtr = std::shared_ptr<TCPTransportConnection>;

Bytes pattern(std::size_t size, std::size_t seed)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) & 0xff);
    return data;
}

bool isClosedError(const ErrorPtr& error)
{
    return holds<TransportError>(error) && describe(error) == "connection closed";
}

std::string stateName(const TransportListenerState& state)
{
    switch (state.kind) {
        case TransportListenerState::Kind::starting:
            return "starting";
        case TransportListenerState::Kind::ready:
            return "ready";
        case TransportListenerState::Kind::stopped:
            return "stopped";
        case TransportListenerState::Kind::failed:
            return "failed: " + state.reason;
    }
    return "?";
}

class TcpTransportTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto& listener : listeners_)
            listener->stop();
        pool_.stop();  // nothing runs any more; the objects below die on this thread
    }

    std::shared_ptr<TCPTransportListener> makeListener(std::uint16_t port = 0,
                                                       std::string address = "127.0.0.1")
    {
        auto listener = std::make_shared<TCPTransportListener>(pool_.context(), LogicalChannel::control, port,
                                                               std::move(address));
        listener->setOnStateChange(
            [this](const TransportListenerState& state) { states_.push(stateName(state)); });
        listeners_.push_back(listener);
        return listener;
    }

    // A started listener whose accepted connections land in accepted_.
    std::shared_ptr<TCPTransportListener> serve(std::string address = "127.0.0.1")
    {
        auto listener = makeListener(0, std::move(address));
        listener->setOnConnection([this](TransportConnectionPtr connection) {
            accepted_.push(std::dynamic_pointer_cast<TCPTransportConnection>(connection));
        });
        listener->start();
        return listener;
    }

    ConnectionPtr acceptStarted()
    {
        auto popped = accepted_.pop();
        if (!popped || !*popped) {
            ADD_FAILURE() << "no connection accepted";
            return nullptr;
        }
        auto connection = *popped;
        connection->setOnClose([this](ErrorPtr error) { closes_.push(std::move(error)); });
        connection->start();
        connections_.push_back(connection);
        return connection;
    }

    ErrorPtr sendAndWait(const ConnectionPtr& connection, Bytes data)
    {
        auto result = std::make_shared<Mailbox<ErrorPtr>>();
        connection->send(std::move(data), [result](ErrorPtr error) { result->push(std::move(error)); });
        auto got = result->pop();
        if (!got) ADD_FAILURE() << "send did not complete";
        return got.value_or(nullptr);
    }

    IoPool pool_{2};
    Mailbox<std::string> states_;
    Mailbox<ConnectionPtr> accepted_;
    Mailbox<ErrorPtr> closes_;
    std::vector<std::shared_ptr<TCPTransportListener>> listeners_;
    std::vector<ConnectionPtr> connections_;
};

TEST(DirectTransportProviderTest, ListensOnOverrideElseDefaultPort)
{
    struct Case {
        LogicalChannel channel;
        std::map<LogicalChannel, std::uint16_t> overrides;
        std::uint16_t port;
    };
    const Case cases[] = {
        {LogicalChannel::file, {}, 8902},
        {LogicalChannel::file, {{LogicalChannel::file, 9000}}, 9000},
        {LogicalChannel::control, {{LogicalChannel::file, 9000}}, 8900},
        {LogicalChannel::media, {}, 8901},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        DirectTransportProvider provider(io, "LAN / Tailscale direct", c.overrides);
        auto listener = std::dynamic_pointer_cast<TCPTransportListener>(provider.makeListener(c.channel));
        ASSERT_TRUE(listener);
        EXPECT_EQ(listener->channel(), c.channel);
        EXPECT_EQ(listener->port(), c.port) << description(c.channel);
        EXPECT_EQ(listener->label(), "listener." + std::to_string(c.port));
        EXPECT_EQ(provider.displayName(), "LAN / Tailscale direct");
    }
}

TEST(IoPoolTest, KeepsServingAfterAHandlerThrows)
{
    IoPool pool(1);
    asio::post(pool.context(), [] { throw std::runtime_error("handler failure"); });
    std::promise<void> ran;
    asio::post(pool.context(), [&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(kWait), std::future_status::ready);
    pool.stop();
    pool.stop();
}

TEST(TcpEndpointDescriptionTest, FormatsIPv4MappedAndIPv6Peers)
{
    struct Case {
        const char* address;
        std::uint16_t port;
        const char* text;
    };
    const Case cases[] = {
        {"192.168.1.20", 51000, "192.168.1.20:51000"},
        {"::ffff:10.0.0.7", 40000, "10.0.0.7:40000"},
        {"::1", 8900, "[::1]:8900"},
        {"fd7a:115c:a1e0::1", 1, "[fd7a:115c:a1e0::1]:1"},
    };
    for (const auto& c : cases) {
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address(c.address), c.port);
        EXPECT_EQ(TCPTransportConnection::describeEndpoint(endpoint), c.text);
    }
}

TEST_F(TcpTransportTest, ReportsStatesAndFreesThePortOnStop)
{
    auto listener = makeListener();
    listener->start();
    auto port = listener->port();
    EXPECT_NE(port, 0);
    EXPECT_EQ(listener->label(), "listener." + std::to_string(port));
    listener->stop();
    EXPECT_EQ(states_.pop(), "starting");
    EXPECT_EQ(states_.pop(), "ready");
    EXPECT_EQ(states_.pop(), "stopped");

    // stop() has released the port by the time it returns: a restart on it works at once.
    auto again = makeListener(port);
    EXPECT_NO_THROW(again->start());
    EXPECT_EQ(again->port(), port);
}

TEST_F(TcpTransportTest, StartFailuresNameTheCause)
{
    auto first = makeListener();
    first->start();
    auto port = first->port();

    struct Case {
        std::string address;
        std::string reason;
    };
    const Case cases[] = {
        {"127.0.0.1", "port " + std::to_string(port) + " is already in use"},
        {"not-an-address", "invalid listen address not-an-address"},
    };
    for (const auto& c : cases) {
        auto second = makeListener(port, c.address);
        try {
            second->start();
            ADD_FAILURE() << "second start on " << c.address << " succeeded";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::listenerFailed);
            EXPECT_EQ(error.reason(), c.reason);
            EXPECT_EQ(std::string(error.what()), "listener failed: " + c.reason);
        }
    }
    // The first listener is unharmed.
    first->setOnConnection([this](TransportConnectionPtr c) {
        accepted_.push(std::dynamic_pointer_cast<TCPTransportConnection>(c));
    });
    Client client("127.0.0.1", port);
    EXPECT_TRUE(accepted_.pop().has_value());
}

TEST_F(TcpTransportTest, ConnectionWithoutReceiverIsDroppedUnserved)
{
    auto listener = makeListener();
    listener->start();
    Client client("127.0.0.1", listener->port());
    ASSERT_TRUE(client.connected());
    client.write(asBytes("hello"));
    EXPECT_TRUE(client.seesEnd());
}

TEST_F(TcpTransportTest, ConnectionsCarryFreshIdsAndThePeerAddress)
{
    auto listener = serve();
    Client one("127.0.0.1", listener->port());
    Client two("127.0.0.1", listener->port());
    auto a = acceptStarted();
    auto b = acceptStarted();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id().size(), 36u);
    EXPECT_NE(a->id(), b->id());
    std::set<std::string> remotes{a->remoteDescription(), b->remoteDescription()};
    std::set<std::string> expected{"127.0.0.1:" + std::to_string(one.localPort()),
                                   "127.0.0.1:" + std::to_string(two.localPort())};
    EXPECT_EQ(remotes, expected);
    EXPECT_EQ(a->label(), "conn." + a->remoteDescription());
}

TEST_F(TcpTransportTest, DualStackListenerDescribesMappedAndIPv6Peers)
{
    std::shared_ptr<TCPTransportListener> listener;
    try {
        listener = serve("::");
    } catch (const TransportError& error) {
        GTEST_SKIP() << error.what();
    }
    Client v4("127.0.0.1", listener->port());
    ASSERT_TRUE(v4.connected());
    auto mapped = acceptStarted();
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->remoteDescription(), "127.0.0.1:" + std::to_string(v4.localPort()));

    Client v6("::1", listener->port());
    if (!v6.connected()) GTEST_SKIP() << "no IPv6 loopback here";
    auto six = acceptStarted();
    ASSERT_TRUE(six);
    EXPECT_EQ(six->remoteDescription(), "[::1]:" + std::to_string(v6.localPort()));
}

TEST_F(TcpTransportTest, ReceiveOfZeroCompletesAtOnceAndConsumesNothing)
{
    auto listener = serve();
    Client client("127.0.0.1", listener->port());
    auto connection = acceptStarted();
    ASSERT_TRUE(connection);
    client.write(asBytes("abc"));

    bool called = false;
    connection->receive(0, [&](ErrorPtr error, Bytes data) {
        called = true;
        EXPECT_FALSE(error);
        EXPECT_TRUE(data.empty());
    });
    EXPECT_TRUE(called);  // synchronously, on this thread
    auto next = receive(connection, 3);
    EXPECT_FALSE(next.error);
    EXPECT_EQ(toString(next.data), "abc");
}

TEST_F(TcpTransportTest, ExactReadsAssembleManySmallWrites)
{
    auto listener = serve();
    Client client("127.0.0.1", listener->port());
    auto connection = acceptStarted();
    ASSERT_TRUE(connection);

    const auto sent = pattern(20000, 1);
    auto writer = std::async(std::launch::async, [&] {
        for (std::size_t at = 0, step = 1; at < sent.size(); at += step, step = step % 7 + 1)
            client.write(ByteView(sent).subspan(at, std::min(step, sent.size() - at)));
    });
    Bytes got;
    for (std::size_t count : {1u, 4096u, 3u, 20000u - 4100u}) {
        auto block = receive(connection, count);
        ASSERT_FALSE(block.error) << describe(block.error);
        ASSERT_EQ(block.data.size(), count);
        got.insert(got.end(), block.data.begin(), block.data.end());
    }
    writer.get();
    EXPECT_EQ(got, sent);
}

TEST_F(TcpTransportTest, PeerEndingMidBlockFailsTheReceiveAndClosesOnce)
{
    struct Case {
        bool reset;
    };
    for (auto c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.reset ? "reset" : "orderly close");
        auto listener = serve();
        Client client("127.0.0.1", listener->port());
        auto connection = acceptStarted();
        ASSERT_TRUE(connection);
        client.write(asBytes("part"));
        // Wait until the host holds the bytes, so an orderly close really ends mid-block.
        ASSERT_EQ(toString(receive(connection, 2).data), "pa");
        c.reset ? client.closeWithReset() : client.close();

        auto failed = receive(connection, 10);
        auto closed = closes_.pop();
        ASSERT_TRUE(closed.has_value());
        if (c.reset) {
            EXPECT_TRUE(holds<std::system_error>(failed.error)) << describe(failed.error);
            EXPECT_TRUE(holds<std::system_error>(*closed));
        } else {
            EXPECT_TRUE(isClosedError(failed.error)) << describe(failed.error);
            EXPECT_FALSE(*closed);
        }

        // Ending again after the failure reports nothing more; later work fails cleanly.
        connection->cancel();
        connection->cancel();
        EXPECT_TRUE(isClosedError(receive(connection, 1).error));
        EXPECT_TRUE(isClosedError(sendAndWait(connection, toBytes("late"))));
        EXPECT_EQ(closes_.size(), 0u);
    }
}

TEST_F(TcpTransportTest, CancelTwiceEndsOnceAndTheClientSeesTheEnd)
{
    auto listener = serve();
    Client client("127.0.0.1", listener->port());
    auto connection = acceptStarted();
    ASSERT_TRUE(connection);
    Mailbox<Received> pending;
    connection->receive(8, [&pending](ErrorPtr error, Bytes data) {
        pending.push({std::move(error), std::move(data)});
    });

    std::thread other([&] { connection->cancel(); });
    connection->cancel();
    other.join();

    auto aborted = pending.pop();
    ASSERT_TRUE(aborted.has_value());
    EXPECT_TRUE(isClosedError(aborted->error));
    // Both cancels ran before this receive completes: the strand keeps order.
    EXPECT_TRUE(isClosedError(receive(connection, 1).error));
    auto closed = closes_.pop();
    ASSERT_TRUE(closed.has_value());
    EXPECT_FALSE(*closed);
    EXPECT_EQ(closes_.size(), 0u);
    EXPECT_TRUE(client.seesEnd());
}

TEST_F(TcpTransportTest, ManySendsArriveInOrderAndIntact)
{
    auto listener = serve();
    Client client("127.0.0.1", listener->port());
    auto connection = acceptStarted();
    ASSERT_TRUE(connection);

    constexpr std::size_t kSends = 2000;
    Bytes expected;
    std::vector<Bytes> blocks;
    for (std::size_t i = 0; i < kSends; ++i) {
        blocks.push_back(pattern(i * 7919 % 9000 + (i % 50 == 0 ? 0 : 1), i));
        expected.insert(expected.end(), blocks.back().begin(), blocks.back().end());
    }
    auto reader = std::async(std::launch::async, [&] { return client.read(expected.size()); });

    Mailbox<std::pair<std::size_t, bool>> completions;
    for (std::size_t i = 0; i < kSends; ++i) {
        if (i % 10 == 0)
            connection->send(blocks[i], [i, &completions](ErrorPtr error) { completions.push({i, !error}); });
        else
            connection->send(blocks[i]);
    }
    auto received = reader.get();
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    for (std::size_t i = 0; i < kSends; i += 10) {
        auto done = completions.pop();
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->first, i);
        EXPECT_TRUE(done->second);
    }
}

TEST_F(TcpTransportTest, PeerThatNeverReadsIsCutOffAtTheSendBound)
{
    constexpr std::size_t kBound = 1 << 20;
    constexpr std::size_t kChunk = 64 * 1024;
    auto listener = serve();
    Client client("127.0.0.1", listener->port(), 4096);
    auto connection = acceptStarted();
    ASSERT_TRUE(connection);
    connection->setMaxQueuedSendBytes(kBound);

    std::atomic<bool> refused = false;
    std::size_t sent = 0;
    // Far more than the bound plus every kernel buffer: without the bound this would all be held.
    while (sent < 512 * kBound && !refused) {
        connection->send(Bytes(kChunk, 0x5a), [&refused](ErrorPtr error) {
            if (error) refused = true;
        });
        sent += kChunk;
    }
    auto closed = closes_.pop();
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(isClosedError(*closed)) << describe(*closed);
    EXPECT_TRUE(isClosedError(sendAndWait(connection, Bytes(10, 1))));
}

}  // namespace
}  // namespace corvane
