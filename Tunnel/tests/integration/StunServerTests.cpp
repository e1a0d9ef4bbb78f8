#include "Tunnel/StunProbe.h"
#include "Tunnel/TunnelUdpSocket.h"

#include "Network/IoPool.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

std::uint16_t freeUdpPort()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string findTurnserver()
{
    for (const char* path : {"/usr/bin/turnserver", "/usr/sbin/turnserver", "/usr/local/bin/turnserver"})
        if (std::filesystem::exists(path)) return path;
    return {};
}

TEST(STUNProbe, RealServerOnLoopbackReturnsOurMappedAddress)
{
    auto turnserver = findTurnserver();
    if (turnserver.empty()) GTEST_SKIP() << "turnserver (coturn) is not installed";
    testing::TempDir dir;
    auto port = freeUdpPort();
    testing::ChildProcess server(
        {turnserver, "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(port), "--stun-only",
         "--no-cli", "--no-tls", "--no-dtls", "--no-tcp", "--log-file=stdout", "--simple-log",
         "--pidfile=" + (dir.path() / "turn.pid").string(), "--db=" + (dir.path() / "turndb").string()});

    IoPool pool(1);
    auto socket = UDPSocket::create(asio::make_strand(pool.context().get_executor()), 0.0);
    socket->open(0);
    auto probe = STUNProbe::create();
    asio::post(socket->strand(), [&] {
        socket->setOnPacket([&](Bytes packet, const UDPAddress&) {
            if (StunMessage::isStun(packet)) probe->handle(packet);
        });
    });
    auto serverAddress = *UDPAddress::fromIp("127.0.0.1", port);

    // The server needs a moment to start; each query gives up after 1.5 s on its own.
    std::optional<TunnelCandidate> mapped;
    for (int attempt = 0; attempt < 8 && !mapped; ++attempt) {
        std::promise<std::optional<TunnelCandidate>> result;
        asio::post(socket->strand(), [&] {
            probe->query(socket, serverAddress,
                         [&](std::optional<TunnelCandidate> c) { result.set_value(c); });
        });
        auto future = result.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        mapped = future.get();
    }
    server.signal(SIGKILL);
    server.wait(5s);
    socket->close();
    pool.stop();

    ASSERT_TRUE(mapped) << server.stdoutText().substr(0, 2000);
    EXPECT_EQ(*mapped, (TunnelCandidate{"srflx", "127.0.0.1", socket->localPort()}));
}

}  // namespace
}  // namespace corvane
