// The whole tunnel stack on real loopback sockets: mux over secure records over the reliable UDP link,
// with the socket's injected receive loss.
#include "Network/IoPool.h"
#include "Support/Crypto.h"
#include "Tunnel/ReliableUdpLink.h"
#include "Tunnel/SecureFramer.h"
#include "Tunnel/TunnelConstants.h"
#include "Tunnel/TunnelKeys.h"
#include "Tunnel/TunnelMux.h"
#include "Tunnel/TunnelStream.h"
#include "Tunnel/TunnelUdpSocket.h"

#include <gtest/gtest.h>

#include <future>
#include <random>

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Hashes everything a stream delivers until `total` bytes are in.
class HashingReader : public std::enable_shared_from_this<HashingReader> {
public:
    HashingReader(std::shared_ptr<TunnelStream> stream, std::size_t total)
        : stream_(std::move(stream)), left_(total)
    {
    }
    void start() { next(); }
    std::future<std::string> result() { return done_.get_future(); }

private:
    void next()
    {
        if (left_ == 0) {
            done_.set_value(crypto::hexEncode(hash_.finalize()));
            return;
        }
        const std::size_t n = std::min<std::size_t>(left_, 50000);
        stream_->receive(n, [self = shared_from_this(), n](ErrorPtr error, Bytes bytes) {
            if (error) {
                self->done_.set_value("error: " + describe(error));
                return;
            }
            self->hash_.update(bytes);
            self->left_ -= n;
            self->next();
        });
    }

    std::shared_ptr<TunnelStream> stream_;
    std::size_t left_;
    crypto::Sha256 hash_;
    std::promise<std::string> done_;
};

Bytes pattern(std::size_t size, std::uint64_t seed)
{
    Bytes bytes(size);
    std::mt19937_64 random(seed);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

struct StackCase {
    const char* name;
    double dropRate;
    std::size_t perStream;
};

class TunnelOverUdp : public ::testing::TestWithParam<StackCase> {};

TEST_P(TunnelOverUdp, ThreeStreamsArriveIntact)
{
    IoPool pool(4);
    auto executor = pool.context().get_executor();
    auto socketA = UDPSocket::create(asio::make_strand(executor), GetParam().dropRate);
    auto socketB = UDPSocket::create(asio::make_strand(executor), GetParam().dropRate);
    socketA->open(0);
    socketB->open(0);

    const Bytes hash(32, 9);
    crypto::X25519PrivateKey clientKey;
    crypto::X25519PrivateKey hostKey;
    auto clientKeys = TunnelKeys::derive(clientKey, hostKey.publicKey(), hash, "udp-session", true);
    auto hostKeys = TunnelKeys::derive(hostKey, clientKey.publicKey(), hash, "udp-session", false);
    ASSERT_EQ(clientKeys.packetTag, hostKeys.packetTag);

    auto clientLink = ReliableUDPLink::create(socketA, *UDPAddress::fromIp("127.0.0.1", socketB->localPort()),
                                              clientKeys.packetTag);
    auto hostLink = ReliableUDPLink::create(socketB, *UDPAddress::fromIp("127.0.0.1", socketA->localPort()),
                                            hostKeys.packetTag);
    auto client = TunnelMux::create(executor, SecureFramer::create(clientLink, std::move(clientKeys)),
                                    TunnelMux::Role::client);
    auto host = TunnelMux::create(executor, SecureFramer::create(hostLink, std::move(hostKeys)),
                                  TunnelMux::Role::host);

    const std::uint16_t channels[] = {tunnel::kControlChannel, tunnel::kMediaChannel, tunnel::kFileChannel};
    std::mutex mutex;
    std::vector<std::future<std::string>> results(3);
    host->setOnIncomingStream([&](std::shared_ptr<TunnelStream> stream, std::uint16_t channel) {
        auto reader = std::make_shared<HashingReader>(std::move(stream), GetParam().perStream);
        {
            std::lock_guard lock(mutex);
            results[channel - tunnel::kControlChannel] = reader->result();
        }
        reader->start();
    });
    std::promise<ErrorPtr> clientStarted, hostStarted;
    client->start(tunnel::kHandshakeTimeout, [&](ErrorPtr error) { clientStarted.set_value(error); });
    host->start(tunnel::kHandshakeTimeout, [&](ErrorPtr error) { hostStarted.set_value(error); });
    for (auto* started : {&clientStarted, &hostStarted}) {
        auto future = started->get_future();
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
        auto error = future.get();
        ASSERT_FALSE(error) << describe(error);
    }

    std::vector<std::string> expected;
    std::vector<std::shared_ptr<TunnelStream>> streams;
    for (std::size_t i = 0; i < 3; ++i) {
        auto data = pattern(GetParam().perStream, i);
        expected.push_back(crypto::hexEncode(crypto::sha256(data)));
        streams.push_back(client->openStream(channels[i]));
        // Interleaved with the other streams' sends, so all three compete on the link.
        for (std::size_t at = 0; at < data.size(); at += 65536)
            streams.back()->send(
                Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + 65536))));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::future<std::string> result;
        for (int wait = 0; wait < 600 && !result.valid(); ++wait) {
            {
                std::lock_guard lock(mutex);
                if (results[i].valid()) result = std::move(results[i]);
            }
            if (!result.valid()) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(result.valid()) << "stream never opened";
        ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(result.get(), expected[i]);
    }
    client->close();
    host->close();
    pool.stop();
}

INSTANTIATE_TEST_SUITE_P(Drop, TunnelOverUdp,
                         ::testing::Values(StackCase{"none", 0, 64 * 1024 * 1024 / 3},
                                           StackCase{"five", 0.05, 64 * 1024 * 1024 / 3},
                                           StackCase{"twenty", 0.2, 64 * 1024 * 1024 / 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
