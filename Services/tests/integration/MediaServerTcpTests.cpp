#include "Input/InputConstants.h"
#include "Network/DirectTransportProvider.h"
#include "Network/IoPool.h"
#include "Network/MediaFrame.h"
#include "Network/RemoteInput.h"
#include "Network/TCPTransportListener.h"
#include "Protocol/Json.h"
#include "Services/MediaServer.h"
#include "fakes/FakeInputPlatform.h"
#include "fakes/FakeTransportConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Captures on its own thread, as the real streamer does, until stopped; stop() waits for it.
class ThreadedStreamer : public MediaStreamer {
public:
    void setCallbacks(Callbacks c) override { callbacks_ = std::move(c); }
    void start() override
    {
        thread_ = std::thread([this] {
            std::uint32_t timestamp = 0;
            while (!stopping_) {
                if (!callbacks_.canAcceptFrame || callbacks_.canAcceptFrame()) {
                    Bytes unit(4096, 0x5a);
                    callbacks_.onVideo(unit, timestamp % 30 == 0, timestamp);
                    ++sent;
                }
                ++timestamp;
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void stop() override
    {
        stopping_ = true;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        stopped = true;
    }
    ~ThreadedStreamer() override { stop(); }
    void requestKeyframe() override {}
    Rect frame() const override { return {0, 0, 100, 100}; }
    Rect refreshFrame() override { return frame(); }

    std::atomic<int> sent{0};
    std::atomic<bool> stopped{false};

private:
    Callbacks callbacks_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

int connectTo(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const Bytes& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool readExactly(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        auto n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

template <class Predicate>
bool eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Real sockets and threads: video from the capture thread, input on the strand, and a client that
// stops reading, then drops the connection mid-drag.
TEST(MediaServerTcp, StreamsThenReleasesEverythingWhenTheClientVanishes)
{
    IoPool pool(4);
    DirectTransportProvider provider{pool.context(), "loopback", {{LogicalChannel::media, 0}}, "127.0.0.1"};
    auto sessions = std::make_shared<SessionManager>([] { return std::nullopt; });
    auto session =
        sessions->create("phone", "ios", "127.0.0.1:1", std::make_shared<testing::FakeTransportConnection>());
    auto platform = std::make_shared<testing::FakeInputPlatform>();
    std::shared_ptr<ThreadedStreamer> streamer;
    std::mutex streamerMutex;

    MediaContext context;
    context.sessions = sessions;
    context.executor = pool.context().get_executor();
    context.input = platform;
    context.makeStreamer = [&](std::uint32_t, std::int64_t, const MediaStreamer::Options&) {
        std::lock_guard lock(streamerMutex);
        streamer = std::make_shared<ThreadedStreamer>();
        return streamer;
    };
    auto server = std::make_shared<MediaServer>(provider, std::move(context));
    server->start();
    auto* tcp = dynamic_cast<TCPTransportListener*>(server->listener().get());
    ASSERT_NE(tcp, nullptr);

    const int fd = connectTo(tcp->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, MediaFrameHeader::encode(
                                0, 0, JSON::encode({{"sessionToken", session->token}, {"windowId", 5}}))));
    // The reply, then video: read a handful of frames.
    int video = 0;
    for (int i = 0; i < 20; ++i) {
        std::uint8_t header[MediaFrameHeader::kSize];
        ASSERT_TRUE(readExactly(fd, header, sizeof header));
        auto parsed = MediaFrameHeader::parse(header);
        Bytes payload(parsed.length);
        ASSERT_TRUE(readExactly(fd, payload.data(), payload.size()));
        if (i == 0) {
            EXPECT_EQ(JSON::parseObject(payload).value_or(nlohmann::json())["ok"], true);
        }
        if (parsed.type == rawValue(MediaFrameType::video)) ++video;
    }
    EXPECT_GT(video, 0);

    // Stop reading for a while, press, then vanish.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(
        sendAll(fd, MediaFrameHeader::encode(
                        rawValue(MediaFrameType::mouse), 0,
                        encode(RemoteMouseEvent{input::kMouseDown, input::kButtonLeft, 0.5f, 0.5f, {}}))));
    ASSERT_TRUE(eventually([&] { return platform->buttonsHeld() == 1; }));
    ::close(fd);

    EXPECT_TRUE(eventually([&] { return server->handlerCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return platform->buttonsHeld() == 0; }));
    {
        std::lock_guard lock(streamerMutex);
        ASSERT_NE(streamer, nullptr);
        EXPECT_TRUE(eventually([&] { return streamer->stopped.load(); }));
    }
    EXPECT_EQ(sessions->summaries().front().streams, 0u);
    server->stop();
    pool.stop();
}

}  // namespace
}  // namespace corvane
