#include "Capture/AnnexB.h"
#include "Capture/WindowStreamer.h"
#include "H264Decoder.h"
#include "Protocol/HostError.h"
#include "Support/L10n.h"
#include "Support/UniqueFd.h"
#include "fakes/FakeStreamClock.h"
#include "fakes/FakeWindowCaptureSource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeStreamClock;
using testing::FakeWindow;

constexpr std::uint32_t kWindowId = 7;

// A source with news of its own: the fake window behind a descriptor and a longest wait, counting
// how often the streamer asks whether anything changed. Virtual time ignores the descriptor, so
// the streamer sees news only when it asks.
class SignallingSource final : public WindowCaptureSource {
public:
    SignallingSource(std::shared_ptr<FakeWindow> window, int fd, std::chrono::milliseconds maxWait,
                     std::shared_ptr<std::atomic<int>> asks)
        : inner_(std::move(window)), fd_(fd), maxWait_(maxWait), asks_(std::move(asks))
    {
    }
    std::optional<Rect> frame() override { return inner_.frame(); }
    double scale() override { return inner_.scale(); }
    std::optional<std::int32_t> ownerPid() override { return inner_.ownerPid(); }
    bool changed() override
    {
        ++*asks_;
        return inner_.changed();
    }
    Grab grab() override { return inner_.grab(); }
    ChangeSignal changeSignal() override { return {fd_, maxWait_}; }

private:
    testing::FakeWindowCaptureSource inner_;
    int fd_;
    std::chrono::milliseconds maxWait_;
    std::shared_ptr<std::atomic<int>> asks_;
};

struct Video {
    Bytes data;
    bool isKey = false;
    std::uint32_t timestamp = 0;
};

class WindowStreamerTest : public ::testing::Test {
protected:
    std::unique_ptr<WindowStreamer> make(WindowStreamer::Options options = {10, 1000, 3840, 2160},
                                         WindowCaptureSourceFactory factory = {})
    {
        auto streamer = std::make_unique<WindowStreamer>(
            kWindowId, 5, options,
            WindowStreamer::Environment{factory ? factory : testing::fakeSourceFactory(window),
                                        [this] { return granted.load(); }, clock});
        streamer->onVideo = [this](ByteView data, bool isKey, std::uint32_t ts) {
            std::lock_guard lock(mutex);
            videos.push_back({Bytes(data.begin(), data.end()), isKey, ts});
        };
        streamer->onInfo = [this](const StreamInfo& info) {
            std::lock_guard lock(mutex);
            infos.push_back(info);
        };
        streamer->onEnded = [this](const std::string& reason, const std::string& message) {
            std::lock_guard lock(mutex);
            ends.emplace_back(reason, message);
        };
        streamer->canAcceptFrame = [this] { return accept.load(); };
        return streamer;
    }

    std::vector<Video> takeVideos()
    {
        std::lock_guard lock(mutex);
        return std::exchange(videos, {});
    }
    std::vector<StreamInfo> infoCopy()
    {
        std::lock_guard lock(mutex);
        return infos;
    }
    std::vector<std::pair<std::string, std::string>> endCopy()
    {
        std::lock_guard lock(mutex);
        return ends;
    }

    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<FakeStreamClock> clock = std::make_shared<FakeStreamClock>();
    std::atomic<bool> granted{true};
    std::atomic<bool> accept{true};
    std::mutex mutex;
    std::vector<Video> videos;
    std::vector<StreamInfo> infos;
    std::vector<std::pair<std::string, std::string>> ends;
};

TEST_F(WindowStreamerTest, StartReportsGeometryAndSendsAKeyframeAtOnce)
{
    window->set({100, 50, 640, 360});
    auto streamer = make({30, 1000, 320, 320});
    streamer->start();
    ASSERT_TRUE(clock->settle());
    const auto reports = infoCopy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].streamId, 5);
    EXPECT_EQ(reports[0].windowId, kWindowId);
    EXPECT_EQ(reports[0].videoWidth, 320);
    EXPECT_EQ(reports[0].videoHeight, 180);
    EXPECT_EQ(reports[0].windowFrame, (Rect{100, 50, 640, 360}));
    EXPECT_DOUBLE_EQ(reports[0].scale, 0.5);
    EXPECT_EQ(streamer->pid(), 4242);

    const auto out = takeVideos();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].isKey);
    EXPECT_EQ(out[0].timestamp, 0u);
    testing::H264Decoder decoder;
    const auto picture = decoder.decode(out[0].data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 180);
}

TEST_F(WindowStreamerTest, PacesChangedFramesAndCostsNothingWhenIdle)
{
    auto streamer = make();  // 10 fps
    streamer->start();
    ASSERT_TRUE(clock->settle());
    for (int i = 0; i < 10; ++i) {
        window->damage();
        ASSERT_TRUE(clock->advance(100ms));
    }
    auto out = takeVideos();
    ASSERT_EQ(out.size(), 11u);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].timestamp, i * 100) << i;

    // Damage faster than the frame rate still gives one frame per interval.
    for (int i = 0; i < 4; ++i) {
        window->damage();
        ASSERT_TRUE(clock->advance(25ms));
    }
    EXPECT_EQ(takeVideos().size(), 1u);

    const int grabs = window->grabCount();
    ASSERT_TRUE(clock->advance(2s));
    EXPECT_EQ(window->grabCount(), grabs);
    EXPECT_TRUE(takeVideos().empty());

    // A keyframe request is answered even though nothing changed.
    streamer->requestKeyframe();
    ASSERT_TRUE(clock->advance(100ms));
    out = takeVideos();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].isKey);
}

TEST_F(WindowStreamerTest, WithNewsFromTheSourceAChangeGoesOutAtOnceWithinTheRate)
{
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeFds), 0);
    const UniqueFd readEnd(pipeFds[0]);
    const UniqueFd writeEnd(pipeFds[1]);
    auto asks = std::make_shared<std::atomic<int>>(0);
    auto factory = [&](std::uint32_t) -> std::unique_ptr<WindowCaptureSource> {
        return std::make_unique<SignallingSource>(window, readEnd.get(), 5ms, asks);
    };
    auto streamer = make({10, 1000, 3840, 2160}, factory);  // a frame every 100 ms at most
    streamer->start();
    ASSERT_TRUE(clock->settle());
    ASSERT_EQ(takeVideos().size(), 1u);

    // A change between two frame times goes out at the next look (every 5 ms), not at 200 ms.
    ASSERT_TRUE(clock->advance(130ms));
    window->damage();
    ASSERT_TRUE(clock->advance(20ms));
    auto out = takeVideos();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GE(out[0].timestamp, 130u);
    EXPECT_LE(out[0].timestamp, 135u);

    // After a late frame the next may come early, so that captures keep to the application's
    // rhythm rather than drifting behind it...
    ASSERT_TRUE(clock->advance(250ms));
    window->damage();
    ASSERT_TRUE(clock->advance(10ms));
    out = takeVideos();
    ASSERT_EQ(out.size(), 1u);
    const std::uint32_t late = out[0].timestamp;
    ASSERT_TRUE(clock->advance(50ms));
    window->damage();
    ASSERT_TRUE(clock->advance(10ms));
    out = takeVideos();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GE(out[0].timestamp - late, 50u);
    EXPECT_LT(out[0].timestamp - late, 100u);
    const std::uint32_t early = out[0].timestamp;

    // ...but changes all the time never give more than 10 frames a second, nor two frames within
    // half an interval.
    for (int i = 0; i < 200; ++i) {
        window->damage();
        ASSERT_TRUE(clock->advance(5ms));
    }
    out = takeVideos();
    EXPECT_GE(out.size(), 9u);
    EXPECT_LE(out.size(), 11u);
    EXPECT_GE(out[0].timestamp - early, 50u);
    for (std::size_t i = 1; i < out.size(); ++i)
        EXPECT_GE(out[i].timestamp - out[i - 1].timestamp, 50u) << i;
    EXPECT_GE(out.back().timestamp - out.front().timestamp, (out.size() - 1) * 100) << out.size();
}

TEST_F(WindowStreamerTest, AnIdleWindowWithNewsIsAskedOnlyEveryLongestWait)
{
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeFds), 0);
    const UniqueFd readEnd(pipeFds[0]);
    const UniqueFd writeEnd(pipeFds[1]);
    auto asks = std::make_shared<std::atomic<int>>(0);
    auto factory = [&](std::uint32_t) -> std::unique_ptr<WindowCaptureSource> {
        return std::make_unique<SignallingSource>(window, readEnd.get(), 50ms, asks);
    };
    auto streamer = make({60, 1000, 3840, 2160}, factory);
    streamer->start();
    ASSERT_TRUE(clock->settle());
    ASSERT_EQ(takeVideos().size(), 1u);
    const int before = asks->load();
    ASSERT_TRUE(clock->advance(1s));
    // 20 looks in a second, and the window checks; at 60 fps by the clock it would be 60.
    EXPECT_GE(asks->load() - before, 18);
    EXPECT_LE(asks->load() - before, 24);
    EXPECT_TRUE(takeVideos().empty());

    // A keyframe request waits at most one such wait.
    streamer->requestKeyframe();
    ASSERT_TRUE(clock->advance(50ms));
    const auto out = takeVideos();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].isKey);
}

TEST_F(WindowStreamerTest, FlowControlDropsBeforeEncodingAndKeepsTheChange)
{
    auto streamer = make();
    accept = false;
    streamer->start();
    ASSERT_TRUE(clock->advance(1s));
    EXPECT_TRUE(takeVideos().empty());
    EXPECT_EQ(window->grabCount(), 0);
    accept = true;
    ASSERT_TRUE(clock->advance(100ms));
    const auto out = takeVideos();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].isKey);  // the first frame still carries the keyframe
}

TEST_F(WindowStreamerTest, FollowsResizesWithAKeyframeAndIgnoresTinyOnes)
{
    auto streamer = make();
    streamer->start();
    ASSERT_TRUE(clock->advance(600ms));
    takeVideos();

    window->set({5, 5, 64.5, 48.4});  // under a point: no change
    ASSERT_TRUE(clock->advance(600ms));
    EXPECT_EQ(infoCopy().size(), 1u);
    EXPECT_EQ(streamer->frame(), (Rect{5, 5, 64.5, 48.4}));
    takeVideos();

    window->set({5, 5, 128, 96});
    ASSERT_TRUE(clock->advance(600ms));
    const auto reports = infoCopy();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].videoWidth, 128);
    EXPECT_EQ(reports[1].videoHeight, 96);
    EXPECT_EQ(streamer->pixelSize(), (PixelSize{128, 96}));
    const auto out = takeVideos();
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out[0].isKey);
    testing::H264Decoder decoder;
    const auto picture = decoder.decode(out[0].data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 128);
}

TEST_F(WindowStreamerTest, PixelsOfAnotherSizeAreDroppedUntilTheWindowCheck)
{
    auto streamer = make();
    streamer->start();
    ASSERT_TRUE(clock->settle());
    takeVideos();
    {
        std::lock_guard lock(window->mutex);
        window->imageSize = std::pair{200, 100};  // the window grew, its frame not yet
        window->changed = true;
    }
    ASSERT_TRUE(clock->advance(300ms));
    EXPECT_TRUE(takeVideos().empty());
    EXPECT_EQ(infoCopy().size(), 1u);
}

TEST_F(WindowStreamerTest, ClosingTheWindowEndsTheStreamOnce)
{
    auto streamer = make();
    streamer->start();
    ASSERT_TRUE(clock->settle());
    window->close();
    ASSERT_TRUE(clock->advance(500ms));
    const auto endings = endCopy();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].first, kStreamEndWindowClosed);
    EXPECT_EQ(endings[0].second, "window 7 closed");
    streamer->stop();
    streamer->stop();
    EXPECT_EQ(endCopy().size(), 1u);
}

TEST_F(WindowStreamerTest, CaptureErrorEndsWithCaptureFailed)
{
    auto streamer = make();
    streamer->start();
    ASSERT_TRUE(clock->settle());
    {
        std::lock_guard lock(window->mutex);
        window->grabThrows = "display connection lost";
        window->changed = true;
    }
    ASSERT_TRUE(clock->advance(100ms));
    const auto endings = endCopy();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].first, kStreamEndCaptureFailed);
    EXPECT_EQ(endings[0].second, "display connection lost");
}

TEST_F(WindowStreamerTest, StopReportsNothingAndMayRunInsideACallback)
{
    auto streamer = make();
    streamer->start();
    ASSERT_TRUE(clock->settle());
    streamer->stop();
    window->close();
    clock->advance(1s);
    EXPECT_TRUE(endCopy().empty());
    EXPECT_THROW(streamer->start(), HostError);

    // The owner tearing down from inside onVideo neither deadlocks nor crashes.
    window = std::make_shared<FakeWindow>();
    clock = std::make_shared<FakeStreamClock>();
    std::unique_ptr<WindowStreamer> owned = make();
    WindowStreamer* raw = owned.get();
    std::atomic<int> calls{0};
    raw->onVideo = [&](ByteView, bool, std::uint32_t) {
        ++calls;
        owned.reset();
    };
    raw->start();
    ASSERT_TRUE(clock->settle());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(owned, nullptr);

    // Stopped by the first report, before the capture thread runs: nothing follows.
    clock = std::make_shared<FakeStreamClock>();
    takeVideos();
    auto early = make();
    early->onInfo = [&](const StreamInfo&) { early->stop(); };
    early->start();
    ASSERT_TRUE(clock->advance(1s));
    EXPECT_TRUE(takeVideos().empty());
    EXPECT_TRUE(endCopy().empty());
}

TEST_F(WindowStreamerTest, StartFailures)
{
    granted = false;
    try {
        make()->start();
        ADD_FAILURE();
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), ErrorCode::permissionDenied);
        EXPECT_EQ(error.message(), L("需要在 系统设置 > 隐私与安全性 > 屏幕录制 中授权 CorvaneHost"));
    }
    granted = true;
    window->close();
    try {
        make()->start();
        ADD_FAILURE();
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), ErrorCode::notFound);
        EXPECT_EQ(error.message(), "window 7 not found");
    }
    EXPECT_TRUE(endCopy().empty());
}

TEST_F(WindowStreamerTest, TimestampsWrapAfterTwoToThe32Milliseconds)
{
    auto streamer = make();
    streamer->start();
    ASSERT_TRUE(clock->settle());
    ASSERT_TRUE(clock->jump(std::chrono::milliseconds((std::int64_t{1} << 32) + 250)));
    window->damage();
    ASSERT_TRUE(clock->advance(100ms));
    const auto out = takeVideos();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back().timestamp, 350u);
}

}  // namespace
}  // namespace corvane
