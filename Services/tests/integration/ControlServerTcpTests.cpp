#include "Network/ControlFraming.h"
#include "Network/DirectTransportProvider.h"
#include "Network/IoPool.h"
#include "Network/TCPTransportListener.h"
#include "Protocol/ControlMessage.h"
#include "Services/ControlServer.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kPassword = "731052";
constexpr auto kWait = 10s;  // bounds a hang only

crypto::SymmetricKey passwordKey()
{
    return crypto::SymmetricKey(crypto::sha256(asBytes(kPassword)));
}

// A blocking socket client speaking the control framing; every read gives up after kWait.
class SocketClient {
public:
    explicit SocketClient(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{static_cast<time_t>(kWait.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    bool connected() const { return connected_; }

    bool sendRaw(ByteView bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send(const json& envelope) { return sendRaw(ControlFraming::encode(asBytes(envelope.dump()))); }

    // The next message, or none at end of stream, error or timeout.
    std::optional<ControlMessage> read()
    {
        Bytes header(ControlFraming::kHeaderLength);
        if (!readExactly(header)) return std::nullopt;
        const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                                   (std::size_t{header[2]} << 8) | std::size_t{header[3]};
        Bytes payload(length);
        if (!readExactly(payload)) return std::nullopt;
        return ControlMessage::parse(payload);
    }

    // True when the host has closed the connection (end of stream), after any unread messages.
    bool closedByHost()
    {
        std::uint8_t byte;
        for (;;) {
            auto n = ::recv(fd_, &byte, 1, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

    // CHALLENGE, HELLO, HELLO_ACK: the session token, or empty on any deviation.
    std::string handshake(const std::string& name)
    {
        auto challenge = read();
        if (!challenge || challenge->type != "CHALLENGE") return {};
        auto nonce = crypto::base64Decode(challenge->data.value("nonce", ""));
        if (!nonce) return {};
        // The client's side of the proof, computed independently of the host's code.
        auto proof = crypto::hexEncode(crypto::hmacSha256(passwordKey().bytes(), *nonce));
        if (!send({{"type", "HELLO"},
                   {"reqId", "hello-" + name},
                   {"data", {{"auth", proof}, {"clientName", name}, {"clientType", "test"}}}}))
            return {};
        auto ack = read();
        if (!ack || ack->type != "HELLO_ACK" || ack->reqId != "hello-" + name) return {};
        return ack->data.value("sessionToken", "");
    }

private:
    bool readExactly(Bytes& buffer)
    {
        std::size_t done = 0;
        while (done < buffer.size()) {
            auto n = ::recv(fd_, buffer.data() + done, buffer.size() - done, 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
};

class CountingHostState : public HostStateSource {
public:
    HostState current() override
    {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void set(HostState state)
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }

private:
    std::mutex mutex_;
    HostState state_;
};

class ControlServerTcpTest : public ::testing::Test {
protected:
    void start(ControlLimits limits = {})
    {
        ControlContext context;
        context.sessions = sessions;
        context.timerExecutor = pool.context().get_executor();
        context.mainQueue = boost::asio::make_strand(pool.context());
        context.notifier = notifier;
        context.hostState = hostState;
        context.hostName = [] { return std::string("loopback host"); };
        context.permissions = [] { return PermissionStatus{false, true}; };
        context.homeDirectory = [] { return std::string("/home/tester"); };
        context.limits = limits;
        server = std::make_shared<ControlServer>(provider, std::move(context));
        server->start();
        auto tcp = std::dynamic_pointer_cast<TCPTransportListener>(server->listener());
        ASSERT_TRUE(tcp);
        port = tcp->port();
        ASSERT_NE(port, 0);
    }

    void TearDown() override
    {
        if (server) {
            server->stop();
            EXPECT_EQ(server->handlerCount(), 0u);
        }
        // A handler that saw its client leave may still be finishing when stop() finds it done.
        EXPECT_TRUE(eventually([&] { return sessions->summaries().empty(); }));
        EXPECT_TRUE(eventually([&] { return notifier->subscriberCount() == 0u; }));
        server.reset();
        pool.stop();
    }

    template <typename Predicate>
    static bool eventually(Predicate done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    IoPool pool{4};
    DirectTransportProvider provider{pool.context(), "loopback", {{LogicalChannel::control, 0}}, "127.0.0.1"};
    std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>([] { return passwordKey(); });
    std::shared_ptr<HostStateNotifier> notifier = std::make_shared<HostStateNotifier>();
    std::shared_ptr<CountingHostState> hostState = std::make_shared<CountingHostState>();
    std::shared_ptr<ControlServer> server;
    std::uint16_t port = 0;
};

TEST_F(ControlServerTcpTest, FullHandshakeOverTcp)
{
    start();
    SocketClient client(port);
    ASSERT_TRUE(client.connected());
    auto token = client.handshake("laptop");
    ASSERT_EQ(token.size(), 32u);

    auto state = client.read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->type, "HOST_STATE");
    EXPECT_EQ(state->data, HostState{}.json());

    ASSERT_TRUE(client.send({{"type", "PING"}, {"reqId", 42}, {"data", {{"n", 1}}}}));
    auto pong = client.read();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, "PONG");
    EXPECT_EQ(pong->reqId, "42");
    EXPECT_EQ(pong->data, json({{"n", 1}}));

    ASSERT_EQ(sessions->summaries().size(), 1u);
    EXPECT_EQ(sessions->summaries()[0].id, token);
    EXPECT_EQ(sessions->summaries()[0].clientType, "test");
}

TEST_F(ControlServerTcpTest, HundredClientsAtOnce)
{
    constexpr int kClients = 100;
    // All handshakes run at once, which is more than the production bound allows to wait together.
    ControlLimits limits;
    limits.maxPendingHellos = 2 * kClients;
    start(limits);

    std::latch authenticated(kClients + 1);
    std::latch broadcastSent(1);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            SocketClient client(port);
            auto token = client.connected() ? client.handshake("client" + std::to_string(i)) : "";
            auto first = client.read();
            authenticated.count_down();
            broadcastSent.wait();
            auto pushed = client.read();
            if (token.size() == 32 && first && first->type == "HOST_STATE" && pushed &&
                pushed->type == "HOST_STATE" && pushed->data.value("privacyMode", false))
                ++good;
        });
    }
    authenticated.arrive_and_wait();
    EXPECT_EQ(sessions->summaries().size(), static_cast<std::size_t>(kClients));
    HostState privacy;
    privacy.privacyMode = true;
    hostState->set(privacy);
    notifier->broadcast();
    broadcastSent.count_down();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), kClients);

    // Every client has closed its socket: every session and handler ends.
    EXPECT_TRUE(eventually([&] { return sessions->summaries().empty() && server->handlerCount() == 0; }));
}

TEST_F(ControlServerTcpTest, SilentAndOversizedClientsAreClosed)
{
    ControlLimits limits;
    limits.helloDeadline = 100ms;
    start(limits);

    SocketClient silent(port);
    ASSERT_TRUE(silent.read());  // CHALLENGE
    auto timeout = silent.read();
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->data.value("code", ""), "TIMEOUT");
    EXPECT_TRUE(silent.closedByHost());

    SocketClient oversized(port);
    ASSERT_TRUE(oversized.read());
    const Bytes header{0x02, 0x00, 0x00, 0x01};  // 32 MiB + 1
    ASSERT_TRUE(oversized.sendRaw(header));
    EXPECT_TRUE(oversized.closedByHost());
    EXPECT_TRUE(eventually([&] { return server->handlerCount() == 0; }));
}

}  // namespace
}  // namespace corvane
