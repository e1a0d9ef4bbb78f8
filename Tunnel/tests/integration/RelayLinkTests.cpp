#include "Tunnel/RelayLink.h"
#include "Tunnel/RelayServer.h"
#include "Tunnel/TcpByteLink.h"
#include "Tunnel/TunnelError.h"

#include "../LinkTestSupport.h"
#include "Network/IoPool.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

struct Outcome {
    ErrorPtr error;
    std::shared_ptr<TCPByteLink> link;
};

std::future<Outcome> connect(IoPool& pool, std::uint16_t port, const std::string& token, bool isHost,
                             std::chrono::milliseconds timeout = 5s)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    TCPByteLink::connectRelay(pool.context().get_executor(), "127.0.0.1", port, token, isHost, timeout,
                              [promise, calls](ErrorPtr error, std::shared_ptr<TCPByteLink> link) {
                                  if ((*calls)++ == 0) promise->set_value({error, std::move(link)});
                              });
    return promise->get_future();
}

Outcome await(std::future<Outcome> future)
{
    if (future.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "connectRelay never completed";
        return {};
    }
    return future.get();
}

TunnelError tunnelError(const ErrorPtr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TunnelError& e) {
        return e;
    } catch (...) {
    }
    ADD_FAILURE() << "not a TunnelError: " << describe(error);
    return TunnelError::closed();
}

TEST(RelayGreeting, Bytes)
{
    EXPECT_EQ(*RelayGreeting::encode("abcd", true),
              (Bytes{0x43, 0x56, 0x52, 0x31, 0x01, 0x04, 0x61, 0x62, 0x63, 0x64}));
    EXPECT_EQ((*RelayGreeting::encode("", false)), (Bytes{0x43, 0x56, 0x52, 0x31, 0x02, 0x00}));
    EXPECT_EQ(RelayGreeting::encode(std::string(255, 'x'), true)->size(), 261u);
    EXPECT_FALSE(RelayGreeting::encode(std::string(256, 'x'), true));
    EXPECT_FALSE(RelayGreeting::parseHeader(Bytes{0x43, 0x56, 0x52, 0x32, 1, 0}));
    EXPECT_FALSE(RelayGreeting::parseHeader(Bytes{0x43, 0x56, 0x52, 0x31, 3, 0}));
    EXPECT_EQ(RelayGreeting::parseHeader(Bytes{0x43, 0x56, 0x52, 0x31, 2, 9})->tokenSize, 9u);
}

class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        RelayServer::Options options;
        options.pairingTimeout = 2s;
        options.greetingTimeout = 1s;
        relay = RelayServer::create(pool.context().get_executor(), options);
        relay->listen({asio::ip::make_address("127.0.0.1"), 0});
    }

    void TearDown() override
    {
        relay->stop();
        pool.stop();
    }

    IoPool pool{2};
    std::shared_ptr<RelayServer> relay;
};

TEST_F(RelayFixture, PairsHostAndClientAndForwardsBothWays)
{
    auto hostFuture = connect(pool, relay->port(), "session-1", true);
    auto clientFuture = connect(pool, relay->port(), "session-1", false);
    auto host = await(std::move(hostFuture));
    auto client = await(std::move(clientFuture));
    ASSERT_FALSE(host.error) << describe(host.error);
    ASSERT_FALSE(client.error) << describe(client.error);
    EXPECT_TRUE(host.link->isRelay());
    EXPECT_TRUE(host.link->pathDescription().ends_with(" · 127.0.0.1")) << host.link->pathDescription();

    testing::LinkSink hostSink, clientSink;
    hostSink.attach(*host.link);
    clientSink.attach(*client.link);
    host.link->start();
    client.link->start();
    auto up = std::make_shared<const Bytes>(testing::randomPayload(4 * 1024 * 1024, 8));
    auto down = std::make_shared<const Bytes>(testing::randomPayload(1024 * 1024, 9));
    testing::sendPaced(host.link, up, 64 * 1024);
    testing::sendPaced(client.link, down, 16 * 1024);
    ASSERT_TRUE(clientSink.waitForBytes(up->size(), 30s));
    ASSERT_TRUE(hostSink.waitForBytes(down->size(), 30s));
    EXPECT_EQ(clientSink.received(), *up);
    EXPECT_EQ(hostSink.received(), *down);
    EXPECT_EQ(relay->pairedCount(), 1u);

    host.link->close();
    ASSERT_TRUE(hostSink.waitForClose(5s));
    EXPECT_FALSE(hostSink.error());
    ASSERT_TRUE(clientSink.waitForClose(5s));
    EXPECT_EQ(tunnelError(clientSink.error()).kind(), TunnelError::Kind::closed);
}

TEST_F(RelayFixture, SecondEndWithTheSameRoleIsRejected)
{
    auto first = connect(pool, relay->port(), "dup", true);
    // Let the first greeting land before the second.
    for (int i = 0; i < 200 && relay->waitingCount() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    auto second = await(connect(pool, relay->port(), "dup", true));
    EXPECT_EQ(tunnelError(second.error), TunnelError::server("RELAY_REJECTED"));
    // The first waits, then the relay gives up on it.
    auto outcome = await(std::move(first));
    EXPECT_EQ(tunnelError(outcome.error), TunnelError::signaling("relay"));
}

TEST_F(RelayFixture, BadAndSlowGreetingsAreDropped)
{
    auto closedWithin = [&](const Bytes& greeting) {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), relay->port()});
        if (!greeting.empty()) asio::write(socket, asio::buffer(greeting));
        // The relay answers nothing to a bad greeting and ends the connection; the read sees the end.
        Bytes buffer(16);
        boost::system::error_code ec;
        auto size = socket.read_some(asio::buffer(buffer), ec);
        return std::make_pair(ec, size);
    };
    auto [badMagic, badSize] = closedWithin(Bytes{'C', 'V', 'R', '2', 1, 0});
    EXPECT_EQ(badMagic, asio::error::eof);
    EXPECT_EQ(badSize, 0u);
    auto [badRole, roleSize] = closedWithin(Bytes{'C', 'V', 'R', '1', 7, 0});
    EXPECT_EQ(badRole, asio::error::eof);
    // Half a greeting, then silence: dropped after the greeting timeout.
    auto [slow, slowSize] = closedWithin(Bytes{'C', 'V', 'R', '1', 1, 10, 'a'});
    EXPECT_TRUE(slow) << slow.message();
    EXPECT_EQ(slowSize, 0u);
    EXPECT_EQ(relay->waitingCount(), 0u);
}

// A hand-written relay end for the reply cases.
class ScriptedRelay {
public:
    explicit ScriptedRelay(Bytes reply) : reply_(std::move(reply))
    {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        thread_ = std::thread([this] {
            boost::system::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec) return;
            Bytes greeting(6 + 4);
            asio::read(socket, asio::buffer(greeting), ec);
            greeting_ = greeting;
            if (!reply_.empty()) asio::write(socket, asio::buffer(reply_), ec);
            // Hold the connection until the test is done.
            Bytes sink(1);
            socket.read_some(asio::buffer(sink), ec);
        });
    }
    ~ScriptedRelay()
    {
        boost::system::error_code ec;
        acceptor_.close(ec);
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    Bytes greeting() const { return greeting_; }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    Bytes reply_;
    Bytes greeting_;
    std::thread thread_;
};

TEST(TCPByteLink, RelayReplies)
{
    IoPool pool(1);
    Bytes early(40);
    for (std::size_t i = 0; i < early.size(); ++i)
        early[i] = static_cast<std::uint8_t>(i);
    Bytes acceptedWithData = {0x01};
    acceptedWithData.insert(acceptedWithData.end(), early.begin(), early.end());
    {
        ScriptedRelay relay(acceptedWithData);
        auto outcome = await(connect(pool, relay.port(), "abcd", true));
        ASSERT_FALSE(outcome.error) << describe(outcome.error);
        testing::LinkSink sink;
        sink.attach(*outcome.link);
        outcome.link->start();
        ASSERT_TRUE(sink.waitForBytes(40, 5s));
        EXPECT_EQ(sink.received(), early);
        EXPECT_EQ(relay.greeting(), (Bytes{0x43, 0x56, 0x52, 0x31, 0x01, 0x04, 0x61, 0x62, 0x63, 0x64}));
        outcome.link->close();
        ASSERT_TRUE(sink.waitForClose(5s));
    }
    {
        ScriptedRelay relay(Bytes{0x00});
        auto outcome = await(connect(pool, relay.port(), "abcd", true));
        EXPECT_EQ(tunnelError(outcome.error), TunnelError::server("RELAY_REJECTED"));
    }
    {
        ScriptedRelay silent({});
        auto outcome = await(connect(pool, silent.port(), "abcd", true, 300ms));
        EXPECT_EQ(tunnelError(outcome.error).kind(), TunnelError::Kind::timeout);
    }
    {
        auto outcome = await(connect(pool, 1, "abcd", true));  // nothing listens on port 1
        EXPECT_EQ(tunnelError(outcome.error).kind(), TunnelError::Kind::signaling);
    }
    {
        auto outcome = await(connect(pool, 9, std::string(256, 't'), true));
        EXPECT_EQ(tunnelError(outcome.error), TunnelError::protocolError("relay token"));
    }
    pool.stop();
}

}  // namespace
}  // namespace corvane
