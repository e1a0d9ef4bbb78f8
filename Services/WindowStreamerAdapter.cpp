/*
 * Passes MediaStreamer calls straight on to one owned WindowStreamer, converting only the options
 * on the way in and the stream info on the way out. The factory binds a capture environment, so
 * that callers need give only the window, stream and options.
 */
#include "Services/WindowStreamerAdapter.h"

#include <utility>

namespace corvane {

WindowStreamerAdapter::WindowStreamerAdapter(std::uint32_t windowId, std::int64_t streamId,
                                             const Options& options, WindowStreamer::Environment environment)
    : streamer_(std::make_unique<WindowStreamer>(
          windowId, streamId,
          WindowStreamer::Options{options.fps, options.bitrateKbps, options.maxWidth, options.maxHeight},
          std::move(environment)))
{
}

WindowStreamerAdapter::~WindowStreamerAdapter()
{
    streamer_->stop();
}

void WindowStreamerAdapter::setCallbacks(Callbacks callbacks)
{
    streamer_->onVideo = std::move(callbacks.onVideo);
    streamer_->canAcceptFrame = std::move(callbacks.canAcceptFrame);
    streamer_->onEnded = std::move(callbacks.onEnded);
    // The info arrives as a StreamInfo and leaves as JSON. Wrapping an unset callback would give
    // the streamer one that looks set, hence the check.
    if (callbacks.onInfo) {
        streamer_->onInfo = [onInfo = std::move(callbacks.onInfo)](const StreamInfo& info) {
            onInfo(jsonObject(info));
        };
    }
}

void WindowStreamerAdapter::start()
{
    streamer_->start();
}

void WindowStreamerAdapter::stop()
{
    streamer_->stop();
}

void WindowStreamerAdapter::requestKeyframe()
{
    streamer_->requestKeyframe();
}

Rect WindowStreamerAdapter::frame() const
{
    return streamer_->frame();
}

Rect WindowStreamerAdapter::refreshFrame()
{
    return streamer_->refreshFrame();
}

MediaStreamerFactory WindowStreamerAdapter::factory(WindowStreamer::Environment environment)
{
    return [environment = std::move(environment)](std::uint32_t windowId, std::int64_t streamId,
                                                  const Options& options) -> std::shared_ptr<MediaStreamer> {
        // The captured environment is copied, not moved, so one factory can make many streamers.
        return std::make_shared<WindowStreamerAdapter>(windowId, streamId, options, environment);
    };
}

}  // namespace corvane
