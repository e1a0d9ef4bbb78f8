#include "Capture/WindowStreamer.h"

#include "Capture/H264Encoder.h"
#include "Protocol/HostError.h"
#include "Support/L10n.h"
#include "Support/Log.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Duration = StreamClock::Duration;

constexpr Duration kWindowCheckInterval = 500ms;
constexpr int kMaxFps = 60;
constexpr const char* kThreadName = "capture.frames";
constexpr std::string_view kScreenRecordingKey =
    "需要在 系统设置 > 隐私与安全性 > 屏幕录制 中授权 CorvaneHost";

}  // namespace

class WindowStreamer::Core {
public:
    Core(std::uint32_t windowId, std::int64_t streamId, Options options, Environment environment)
        : windowId_(windowId),
          streamId_(streamId),
          options_(options),
          env_(std::move(environment)),
          clock_(env_.clock ? env_.clock : steadyStreamClock()),
          startTime_(clock_->now())
    {
    }

    ~Core()
    {
        // The last reference may be the capture thread's own, dropped as it finishes.
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    }

    void start(std::shared_ptr<Core> self, VideoHandler onVideo, InfoHandler onInfo, EndHandler onEnded,
               AcceptHandler canAccept);
    void stop();
    void requestKeyframe();
    Rect refreshFrame();

    std::int32_t pid() const
    {
        std::lock_guard lock(mutex_);
        return pid_;
    }
    Rect frame() const
    {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    PixelSize pixelSize() const
    {
        std::lock_guard lock(mutex_);
        return pixelSize_;
    }

private:
    enum class FrameOutcome {
        unchanged,  // nothing to send
        spent,      // a frame went out, or this turn is used up (flow control, failed grab)
    };
    void run(std::stop_token stop);
    FrameOutcome captureFrame();
    void checkWindow();
    void endStream(std::string_view reason, const std::string& message);
    void frameOut(ByteView data, bool isKey);
    void sendInfo();
    bool isEnded() const
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    const std::uint32_t windowId_;
    const std::int64_t streamId_;
    const Options options_;
    const Environment env_;
    const std::shared_ptr<StreamClock> clock_;
    const Duration startTime_;

    // Set by start() before the thread runs; afterwards used by the capture thread, and by the
    // owner's threads only where noted.
    VideoHandler onVideo_;
    InfoHandler onInfo_;
    EndHandler onEnded_;
    AcceptHandler canAccept_;
    std::unique_ptr<WindowCaptureSource> source_;  // frame() also from refreshFrame()
    std::unique_ptr<H264Encoder> encoder_;         // forceKeyframe() also from requestKeyframe()
    double scale_ = 1;
    bool checkNow_ = false;
    bool frameOwed_ = false;  // a grab was spent without a frame going out, or the size changed

    mutable std::mutex mutex_;
    Rect frame_;
    PixelSize pixelSize_;
    std::int32_t pid_ = 0;
    bool started_ = false;
    bool ready_ = false;  // source_ and encoder_ are set
    bool ended_ = false;
    bool keyframeWanted_ = false;

    std::recursive_mutex joinMutex_;  // a callback of start() may call stop()
    std::jthread thread_;
};

void WindowStreamer::Core::start(std::shared_ptr<Core> self, VideoHandler onVideo, InfoHandler onInfo,
                                 EndHandler onEnded, AcceptHandler canAccept)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_ || started_)
            throw HostError(ErrorCode::internal,
                            "stream " + std::to_string(streamId_) + " already started or stopped");
        started_ = true;
    }
    if (env_.screenRecordingGranted && !env_.screenRecordingGranted())
        throw HostError(ErrorCode::permissionDenied, L(kScreenRecordingKey));
    if (!env_.openSource) throw HostError(ErrorCode::internal, "no window capture available");
    auto source = env_.openSource(windowId_);
    const std::optional<Rect> frame = source ? source->frame() : std::nullopt;
    if (!frame) throw HostError(ErrorCode::notFound, "window " + std::to_string(windowId_) + " not found");

    scale_ = source->scale();
    const PixelSize size = computePixelSize(*frame, scale_, options_.maxWidth, options_.maxHeight);
    const int fps = std::clamp(options_.fps, 1, kMaxFps);
    auto encoder = std::make_unique<H264Encoder>(
        H264Encoder::Config{size.width, size.height, fps, options_.bitrateKbps});
    std::weak_ptr<Core> weak = self;
    encoder->onEncoded = [weak](ByteView data, bool isKey, std::int64_t) {
        if (auto core = weak.lock()) core->frameOut(data, isKey);
    };
    const std::int32_t pid = source->ownerPid().value_or(0);
    source_ = std::move(source);
    encoder_ = std::move(encoder);
    onVideo_ = std::move(onVideo);
    onInfo_ = std::move(onInfo);
    onEnded_ = std::move(onEnded);
    canAccept_ = std::move(canAccept);

    // A stop() meanwhile waits here, so that nothing is reported once it has returned.
    std::lock_guard join(joinMutex_);
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        pid_ = pid;
        frame_ = *frame;
        pixelSize_ = size;
        ready_ = true;
    }
    sendInfo();
    Log::media().info("stream {} started: window {} {}x{}@{}", streamId_, windowId_, size.width, size.height,
                      fps);
    thread_ = std::jthread([self](std::stop_token stop) { self->run(stop); });
}

void WindowStreamer::Core::stop()
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = !ended_;
        ended_ = true;
    }
    if (first) Log::media().info("stream {} stopped", streamId_);
    std::lock_guard join(joinMutex_);
    if (thread_.joinable()) {
        thread_.request_stop();
        // From inside a callback the loop ends by itself once the callback returns.
        if (thread_.get_id() == std::this_thread::get_id()) return;
        thread_.join();
    }
}

void WindowStreamer::Core::requestKeyframe()
{
    {
        std::lock_guard lock(mutex_);
        if (!ready_ || ended_) return;
        keyframeWanted_ = true;
    }
    if (encoder_) encoder_->forceKeyframe();
}

Rect WindowStreamer::Core::refreshFrame()
{
    {
        std::lock_guard lock(mutex_);
        if (!ready_) return frame_;
    }
    std::optional<Rect> fresh;
    try {
        fresh = source_->frame();
    } catch (const std::exception&) {
        // A lost display ends the stream on the capture thread; input keeps the last frame.
    }
    std::lock_guard lock(mutex_);
    if (fresh) frame_ = *fresh;
    return frame_;
}

void WindowStreamer::Core::run(std::stop_token stop)
{
    pthread_setname_np(pthread_self(), kThreadName);
    const Duration interval = std::chrono::duration_cast<Duration>(1s) / std::clamp(options_.fps, 1, kMaxFps);
    const WindowCaptureSource::ChangeSignal signal = source_->changeSignal();
    // With news from the source a frame goes out as soon as the window changes, so that captures
    // follow the application's own paint rhythm instead of a clock of their own (which adds up to an
    // interval of delay). After a late frame the next may come up to `slack` early, which leaves the
    // schedule that much ahead of the paints, so that their jitter and our own wake-up latency do
    // not make every frame wait (with a quarter interval glass-to-glass rose from 14 to 22 ms at
    // 60 fps). The schedule still advances a full interval per frame: no more than fps + 1 frames
    // in any second.
    const bool news = signal.fd >= 0;
    const Duration slack = news ? interval / 2 : Duration::zero();
    const Duration maxWait = std::max<Duration>(signal.maxWait, 1ms);
    Duration nextFrame = clock_->now();
    Duration nextCheck = nextFrame + kWindowCheckInterval;
    try {
        while (!stop.stop_requested() && !isEnded()) {
            const Duration now = clock_->now();
            if (now >= nextCheck || checkNow_) {
                checkNow_ = false;
                checkWindow();
                if (now >= nextCheck) nextCheck = std::max(nextCheck + kWindowCheckInterval, now);
                continue;
            }
            if (now >= nextFrame) {
                if (captureFrame() == FrameOutcome::unchanged && news) {
                    clock_->waitUntil(std::min(nextCheck, now + maxWait), stop, signal.fd);
                    continue;
                }
                // A late frame moves the schedule on instead of bursting to catch up.
                nextFrame += interval;
                if (news || nextFrame <= now) nextFrame = std::max(nextFrame, now + interval - slack);
                continue;
            }
            clock_->sleepUntil(std::min(nextFrame, nextCheck), stop);
        }
    } catch (const std::exception& error) {
        Log::media().error("capture stopped: {}", error.what());
        endStream(kStreamEndCaptureFailed, error.what());
    }
    if (encoder_) encoder_->invalidate();
    onVideo_ = nullptr;
    onInfo_ = nullptr;
    onEnded_ = nullptr;
    canAccept_ = nullptr;
    clock_->sleeperFinished();
}

WindowStreamer::Core::FrameOutcome WindowStreamer::Core::captureFrame()
{
    bool keyframeWanted = false;
    {
        std::lock_guard lock(mutex_);
        keyframeWanted = keyframeWanted_;
    }
    // An unchanged window costs nothing, unless the client waits for a keyframe.
    if (!keyframeWanted && !frameOwed_ && !source_->changed()) return FrameOutcome::unchanged;
    if (canAccept_ && !canAccept_()) return FrameOutcome::spent;

    const WindowCaptureSource::Grab grab = source_->grab();
    if (grab.status == WindowCaptureSource::GrabStatus::gone) {
        endStream(kStreamEndWindowClosed, "window " + std::to_string(windowId_) + " closed");
        return FrameOutcome::spent;
    }
    if (grab.status != WindowCaptureSource::GrabStatus::captured) return FrameOutcome::spent;
    const BgraImage& image = grab.image;
    const PixelSize expected = pixelSize();
    const Rect imageFrame{0, 0, image.width / scale_, image.height / scale_};
    if (computePixelSize(imageFrame, scale_, options_.maxWidth, options_.maxHeight) != expected) {
        // Pixels of another size than the stream's: the window is being resized; follow it now.
        checkNow_ = true;
        frameOwed_ = true;
        return FrameOutcome::spent;
    }
    {
        std::lock_guard lock(mutex_);
        keyframeWanted_ = false;
    }
    frameOwed_ = false;
    const auto ptsMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - startTime_).count();
    encoder_->encode(image, ptsMs);
    return FrameOutcome::spent;
}

void WindowStreamer::Core::checkWindow()
{
    const std::optional<Rect> fresh = source_->frame();
    if (!fresh) {
        endStream(kStreamEndWindowClosed, "window " + std::to_string(windowId_) + " closed");
        return;
    }
    Rect old;
    PixelSize current;
    {
        std::lock_guard lock(mutex_);
        old = frame_;
        frame_ = *fresh;
        current = pixelSize_;
    }
    if (std::abs(fresh->width - old.width) < 1 && std::abs(fresh->height - old.height) < 1) return;
    const PixelSize size = computePixelSize(*fresh, scale_, options_.maxWidth, options_.maxHeight);
    if (size == current) return;
    Log::media().info("stream {} resize -> {}x{}", streamId_, size.width, size.height);
    try {
        encoder_->reconfigure(size.width, size.height);
    } catch (const std::exception& error) {
        Log::media().error("reconfigure failed: {}", error.what());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pixelSize_ = size;
    }
    frameOwed_ = true;  // the client needs the new size's keyframe even if nothing moves
    sendInfo();
}

void WindowStreamer::Core::endStream(std::string_view reason, const std::string& message)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
    }
    Log::media().info("stream {} stopped", streamId_);
    if (onEnded_) onEnded_(std::string(reason), message);
}

void WindowStreamer::Core::frameOut(ByteView data, bool isKey)
{
    if (isEnded() || !onVideo_) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - startTime_).count();
    // Wraps after 2^32 ms, as the media frame header's timestamp does.
    onVideo_(data, isKey, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

void WindowStreamer::Core::sendInfo()
{
    StreamInfo info;
    {
        std::lock_guard lock(mutex_);
        info = {streamId_,         windowId_, pixelSize_.width,
                pixelSize_.height, frame_,    frame_.width > 0 ? pixelSize_.width / frame_.width : scale_};
    }
    if (onInfo_) onInfo_(info);
}

WindowStreamer::WindowStreamer(std::uint32_t windowId, std::int64_t streamId, Options options,
                               Environment environment)
    : windowId_(windowId),
      streamId_(streamId),
      options_(options),
      core_(std::make_shared<Core>(windowId, streamId, options, std::move(environment)))
{
}

WindowStreamer::~WindowStreamer()
{
    core_->stop();
}

void WindowStreamer::start()
{
    core_->start(core_, onVideo, onInfo, onEnded, canAcceptFrame);
}
void WindowStreamer::stop()
{
    core_->stop();
}
void WindowStreamer::requestKeyframe()
{
    core_->requestKeyframe();
}
std::int32_t WindowStreamer::pid() const
{
    return core_->pid();
}
Rect WindowStreamer::frame() const
{
    return core_->frame();
}
Rect WindowStreamer::refreshFrame()
{
    return core_->refreshFrame();
}
PixelSize WindowStreamer::pixelSize() const
{
    return core_->pixelSize();
}

}  // namespace corvane
