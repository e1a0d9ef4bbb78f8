#include "Input/InputConstants.h"
#include "Network/MediaFrame.h"
#include "Network/RemoteInput.h"
#include "Protocol/HostError.h"
#include "Protocol/Json.h"
#include "Services/MediaServer.h"
#include "Services/tests/ControlTestSupport.h"
#include "fakes/FakeInputPlatform.h"
#include "fakes/FakeMediaStreamer.h"
#include "fakes/FakeTransportConnection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <thread>

namespace corvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeInputPlatform;
using testing::FakeMediaStreamer;
using testing::FakeTransportConnection;

struct Frame {
    std::uint8_t type;
    std::uint32_t timestamp;
    Bytes payload;
    nlohmann::json json() const { return JSON::parseObject(payload).value_or(nlohmann::json()); }
};

std::vector<Frame> framesOf(const Bytes& bytes)
{
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (bytes.size() - at >= MediaFrameHeader::kSize) {
        auto header = MediaFrameHeader::parse(ByteView(bytes).subspan(at));
        at += MediaFrameHeader::kSize;
        frames.push_back(
            {header.type, header.timestamp, Bytes(bytes.begin() + at, bytes.begin() + at + header.length)});
        at += header.length;
    }
    return frames;
}

Bytes frame(MediaFrameType type, const Bytes& payload, std::uint32_t timestamp = 0)
{
    return MediaFrameHeader::encode(rawValue(type), timestamp, payload);
}

Bytes hello(const nlohmann::json& object)
{
    return frame(MediaFrameType::json, JSON::encode(object));
}

// Holds the completion of every video send, like a socket whose peer never reads.
class StalledConnection : public FakeTransportConnection {
public:
    using FakeTransportConnection::FakeTransportConnection;
    std::vector<SendHandler> held;

protected:
    void doSend(Bytes data, SendHandler completion) override
    {
        const bool video = !data.empty() && data[0] == rawValue(MediaFrameType::video);
        FakeTransportConnection::doSend(std::move(data), video ? SendHandler{} : std::move(completion));
        if (video) held.push_back(std::move(completion));
    }
};

class MediaServerTest : public ::testing::Test {
protected:
    MediaServerTest()
    {
        sessions = std::make_shared<SessionManager>([] { return std::nullopt; });
        session =
            sessions->create("phone", "ios", "127.0.0.1:1", std::make_shared<FakeTransportConnection>());
        MediaContext context;
        context.sessions = sessions;
        context.executor = io.get_executor();
        context.makeStreamer = streamers.factory();
        context.input = platform;
        context.focusWindow = [this](std::uint32_t windowId) {
            focused.push_back(windowId);
            return false;
        };
        context.limits = {std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                          std::chrono::milliseconds(0)};
        server = std::make_shared<MediaServer>(provider, std::move(context));
        server->setOnStreamsChanged([this](std::size_t count) { streamCounts.push_back(count); });
        server->start();
    }

    template <class Connection = FakeTransportConnection>
    std::shared_ptr<Connection> connect()
    {
        auto connection = std::make_shared<Connection>("127.0.0.1:" + std::to_string(++nextPort));
        provider.last->connect(connection);
        return connection;
    }

    // Runs the queued work (stream starts, input, delayed cancels) on this thread until it is done.
    void pump(FakeTransportConnection& connection)
    {
        for (int i = 0; i < 20; ++i) {
            connection.run();
            io.restart();
            io.poll();
        }
        connection.run();
    }

    std::size_t attached() const
    {
        auto list = sessions->summaries();
        return list.empty() ? 0 : list.front().streams;
    }

    std::shared_ptr<FakeTransportConnection> streaming(nlohmann::json extra = nlohmann::json::object())
    {
        auto connection = connect();
        extra["sessionToken"] = session->token;
        extra["windowId"] = 42;
        connection->deliver(hello(extra));
        pump(*connection);
        return connection;
    }

    boost::asio::io_context io;
    testing::FakeProvider provider;
    testing::FakeStreamerFactory streamers;
    std::shared_ptr<FakeInputPlatform> platform = std::make_shared<FakeInputPlatform>();
    std::shared_ptr<SessionManager> sessions;
    ClientSessionPtr session;
    std::vector<std::size_t> streamCounts;
    std::vector<std::uint32_t> focused;
    int nextPort = 50000;
    std::shared_ptr<MediaServer> server;  // last: its callbacks use the members above
};

TEST_F(MediaServerTest, RefusedHellosGetTheirReplyThenTheConnectionEnds)
{
    struct Case {
        Bytes first;
        std::string code;
        std::string message;
    };
    const std::string token = session->token;
    const Case cases[] = {
        {frame(MediaFrameType::mouse, Bytes(14, 0)), "AUTH_REQUIRED", "CHANNEL_HELLO expected"},
        {frame(MediaFrameType::json, {'[', ']'}), "AUTH_REQUIRED", "invalid sessionToken"},
        {hello({{"windowId", 1}}), "AUTH_REQUIRED", "invalid sessionToken"},
        {hello({{"sessionToken", "0123456789abcdef0123456789abcdef"}, {"windowId", 1}}), "AUTH_REQUIRED",
         "invalid sessionToken"},
        {hello({{"sessionToken", token}}), "BAD_REQUEST", "windowId required"},
        {hello({{"sessionToken", token}, {"windowId", 4294967296.0}}), "BAD_REQUEST", "invalid windowId"},
        {hello({{"sessionToken", token}, {"windowId", -1}}), "BAD_REQUEST", "invalid windowId"},
        {hello({{"sessionToken", token}, {"windowId", 1}, {"fps", "inf"}}), "BAD_REQUEST", "invalid fps"},
        {hello({{"sessionToken", token}, {"windowId", 1}, {"bitrateKbps", 1e30}}), "BAD_REQUEST",
         "invalid bitrateKbps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto connection = connect();
        connection->deliver(c.first);
        // The reply must get out before the cut: nothing is cancelled while the frame is handled.
        EXPECT_EQ(connection->cancelCount, 0);
        pump(*connection);
        auto frames = framesOf(connection->sentBytes());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, 0);
        EXPECT_EQ(frames[0].json(),
                  (nlohmann::json{{"ok", false}, {"code", c.code}, {"message", c.message}}));
        EXPECT_TRUE(connection->closed());
        EXPECT_EQ(attached(), 0u);
    }
    EXPECT_TRUE(streamers.made.empty());
    EXPECT_EQ(server->handlerCount(), 0u);
}

TEST_F(MediaServerTest, HelloOptionsAreTruncatedAndClamped)
{
    struct Case {
        nlohmann::json extra;
        MediaStreamer::Options expected;
    };
    const Case cases[] = {
        {nlohmann::json::object(), {30, 6000, 3840, 2160}},
        {{{"fps", 0}, {"bitrateKbps", 100}, {"maxWidth", 32}, {"maxHeight", 63}}, {1, 300, 3840, 2160}},
        {{{"fps", 200}, {"bitrateKbps", 90000}, {"maxWidth", 1280.9}, {"maxHeight", "720"}},
         {60, 50000, 1280, 720}},
        {{{"fps", "24"}, {"bitrateKbps", 2500.7}}, {24, 2500, 3840, 2160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        streamers.made.clear();
        auto connection = streaming(c.extra);
        ASSERT_EQ(streamers.made.size(), 1u);
        EXPECT_EQ(streamers.made[0]->options, c.expected);
        EXPECT_EQ(streamers.made[0]->windowId, 42u);
        connection->cancel();
    }
}

TEST_F(MediaServerTest, AcceptedHelloRepliesBeforeCaptureAndForwardsInfo)
{
    auto connection = streaming();
    auto frames = framesOf(connection->sentBytes());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].json(), (nlohmann::json{{"ok", true}, {"streamId", 1}}));
    EXPECT_EQ(frames[1].type, rawValue(MediaFrameType::info));
    EXPECT_EQ(frames[1].json(), (nlohmann::json{{"streamId", 1}, {"windowId", 42}}));
    EXPECT_EQ(attached(), 1u);
    EXPECT_FALSE(connection->closed());

    connection->cancel();
    pump(*connection);
    EXPECT_EQ(streamers.made[0]->stopCount, 1);
    EXPECT_EQ(attached(), 0u);
    EXPECT_THAT(streamCounts, ElementsAre(1, 0));
}

TEST_F(MediaServerTest, StartFailuresBecomeCloseNotices)
{
    struct Case {
        std::exception_ptr error;
        std::string reason;
        std::string message;
    };
    const Case cases[] = {
        {std::make_exception_ptr(HostError(ErrorCode::permissionDenied, "allow screen capture")),
         "PERMISSION_DENIED", "allow screen capture"},
        {std::make_exception_ptr(HostError(ErrorCode::notFound, "window 42 not found")), "CAPTURE_FAILED",
         "window 42 not found"},
        {std::make_exception_ptr(std::runtime_error("no encoder")), "CAPTURE_FAILED", "no encoder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        streamers.startError = c.error;
        auto connection = streaming();
        auto frames = framesOf(connection->sentBytes());
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].json()["ok"], true);
        EXPECT_EQ(frames[1].type, rawValue(MediaFrameType::close));
        EXPECT_EQ(frames[1].json(), (nlohmann::json{{"reason", c.reason}, {"message", c.message}}));
        EXPECT_TRUE(connection->closed());
        EXPECT_EQ(attached(), 0u);
    }
}

TEST_F(MediaServerTest, StreamEndingByItselfSendsItsReason)
{
    auto connection = streaming();
    streamers.made[0]->callbacks.onEnded("WINDOW_CLOSED", "window 42 closed");
    pump(*connection);
    auto frames = framesOf(connection->sentBytes());
    EXPECT_EQ(frames.back().json(),
              (nlohmann::json{{"reason", "WINDOW_CLOSED"}, {"message", "window 42 closed"}}));
    EXPECT_TRUE(connection->closed());
}

TEST_F(MediaServerTest, AtMostThreeFramesInFlightWithAClientThatNeverReads)
{
    auto connection = connect<StalledConnection>();
    connection->deliver(hello({{"sessionToken", session->token}, {"windowId", 7}}));
    pump(*connection);
    auto& streamer = *streamers.made.at(0);
    const Bytes unit{0, 0, 0, 1, 0x65, 0x88};
    int accepted = 0;
    for (int i = 0; i < 1000; ++i)
        accepted += streamer.emit(unit, i == 0, static_cast<std::uint32_t>(i)) ? 1 : 0;
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(connection->held.size(), 3u);

    connection->held.front()(nullptr);  // one send completes (an error counts the same)
    EXPECT_TRUE(streamer.emit(unit, false, 1000));
    EXPECT_FALSE(streamer.emit(unit, false, 1001));

    auto frames = framesOf(connection->sentBytes());
    std::vector<Frame> video;
    for (auto& f : frames)
        if (f.type == rawValue(MediaFrameType::video)) video.push_back(f);
    ASSERT_EQ(video.size(), 4u);
    EXPECT_EQ(video[0].payload[0], kVideoFlagKeyframe);
    EXPECT_EQ(video[1].payload[0], kVideoFlagNone);
    EXPECT_EQ(Bytes(video[0].payload.begin() + 1, video[0].payload.end()), unit);
    EXPECT_EQ(video[3].timestamp, 1000u);
    connection->cancel();
    for (auto& completion : connection->held)
        completion(nullptr);  // after teardown: harmless
}

TEST_F(MediaServerTest, KeyframeRequestPingAndIgnoredFrames)
{
    auto connection = streaming();
    const auto before = connection->sentBytes().size();
    connection->deliver(frame(MediaFrameType::keyframeRequest, {}));
    connection->deliver(frame(MediaFrameType::ping, {1, 2}, 500));
    connection->deliver(hello({{"sessionToken", session->token}, {"windowId", 9}}));  // ignored
    connection->deliver(frame(static_cast<MediaFrameType>(200), {9}));                // unknown: ignored
    connection->deliver(frame(MediaFrameType::key, {1}));                             // truncated: dropped
    pump(*connection);
    EXPECT_EQ(streamers.made.size(), 1u);
    EXPECT_EQ(streamers.made[0]->keyframeRequests, 1);
    auto frames = framesOf(Bytes(connection->sentBytes().begin() + static_cast<std::ptrdiff_t>(before),
                                 connection->sentBytes().end()));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, rawValue(MediaFrameType::ping));
    EXPECT_EQ(frames[0].timestamp, 500u);
    EXPECT_EQ(frames[0].payload, (Bytes{1, 2}));
    EXPECT_FALSE(connection->closed());
}

TEST_F(MediaServerTest, InputIsMappedOntoTheWindowAndFocusesForPresses)
{
    auto connection = streaming();
    connection->deliver(
        frame(MediaFrameType::mouse, encode(RemoteMouseEvent{input::kMouseMove, 0, 0.5f, 0.5f, {}})));
    connection->deliver(
        frame(MediaFrameType::mouse, encode(RemoteMouseEvent{input::kMouseClick, 0, 0, 0, {}})));
    connection->deliver(frame(MediaFrameType::key, encode(RemoteKeyEvent{input::kKeyText, 0, {}, "hi"})));
    pump(*connection);
    EXPECT_THAT(platform->calls(),
                ElementsAre("move 500 500", "move 100 200", "down left", "up left", "type 104", "type 105"));
    EXPECT_THAT(focused, ElementsAre(42u, 42u));
    EXPECT_EQ(streamers.made[0]->refreshCount, 1);
}

TEST_F(MediaServerTest, DisconnectMidDragAndMidFrameReleasesEverything)
{
    auto connection = streaming();
    connection->deliver(
        frame(MediaFrameType::mouse, encode(RemoteMouseEvent{input::kMouseDown, 0, 0.5f, 0.5f, {}})));
    connection->deliver(frame(MediaFrameType::key, encode(RemoteKeyEvent{input::kKeyDown, 56, {}, {}})));
    pump(*connection);
    EXPECT_EQ(platform->buttonsHeld(), 1);
    // Half a header, then the peer is gone.
    auto partial = frame(MediaFrameType::mouse, encode(RemoteMouseEvent{input::kMouseUp, 0, 0.5f, 0.5f, {}}));
    partial.resize(5);
    connection->feed(partial);
    connection->endInput();
    pump(*connection);
    EXPECT_TRUE(connection->closed());
    EXPECT_EQ(platform->buttonsHeld(), 0);
    EXPECT_EQ(platform->keysHeld(), 0);
    EXPECT_EQ(attached(), 0u);
    EXPECT_EQ(server->handlerCount(), 0u);
}

TEST_F(MediaServerTest, StreamIdsCountUpAndStopEndsEveryConnection)
{
    auto first = streaming();
    auto second = streaming();
    ASSERT_EQ(streamers.made.size(), 2u);
    EXPECT_EQ(streamers.made[0]->streamId, 1);
    EXPECT_EQ(streamers.made[1]->streamId, 2);
    EXPECT_NE(streamers.made[0], streamers.made[1]);

    server->stop();
    pump(*first);
    pump(*second);
    for (auto* connection : {first.get(), second.get()}) {
        auto frames = framesOf(connection->sentBytes());
        EXPECT_EQ(frames.back().json(),
                  (nlohmann::json{{"reason", "SESSION_ENDED"}, {"message", "host stopped"}}));
        EXPECT_TRUE(connection->closed());
    }
    EXPECT_EQ(streamCounts.back(), 0u);
    EXPECT_EQ(attached(), 0u);
    EXPECT_EQ(provider.last->stopCount, 1);
}

TEST_F(MediaServerTest, SessionEndCancelsItsMediaConnections)
{
    auto connection = streaming();
    sessions->end(session->token);
    pump(*connection);
    EXPECT_TRUE(connection->closed());
    EXPECT_EQ(streamers.made[0]->stopCount, 1);
    EXPECT_EQ(server->handlerCount(), 0u);
}

}  // namespace
}  // namespace corvane
