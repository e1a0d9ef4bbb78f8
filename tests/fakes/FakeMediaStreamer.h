#pragma once

#include "Services/MediaStreamer.h"

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::testing {

// A window stream the test drives: emit() plays the capture thread, asking canAcceptFrame first.
class FakeMediaStreamer : public MediaStreamer {
public:
    FakeMediaStreamer(std::uint32_t windowId, std::int64_t streamId, Options options)
        : windowId(windowId), streamId(streamId), options(options)
    {
    }

    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    void start() override
    {
        ++startCount;
        if (startError) std::rethrow_exception(startError);
        if (callbacks.onInfo) callbacks.onInfo({{"streamId", streamId}, {"windowId", windowId}});
    }
    void stop() override { ++stopCount; }
    void requestKeyframe() override { ++keyframeRequests; }
    Rect frame() const override { return currentFrame; }
    Rect refreshFrame() override
    {
        ++refreshCount;
        return currentFrame;
    }

    // One captured frame: encoded and handed out when the owner accepts it. Gives whether it was.
    bool emit(const Bytes& data, bool isKey, std::uint32_t timestamp)
    {
        if (callbacks.canAcceptFrame && !callbacks.canAcceptFrame()) return false;
        if (callbacks.onVideo) callbacks.onVideo(data, isKey, timestamp);
        return true;
    }

    const std::uint32_t windowId;
    const std::int64_t streamId;
    const Options options;
    Callbacks callbacks;
    std::exception_ptr startError;
    Rect currentFrame{100, 200, 800, 600};
    int startCount = 0;
    int stopCount = 0;
    int keyframeRequests = 0;
    int refreshCount = 0;
};

// The factory the media context takes; keeps every streamer it made.
struct FakeStreamerFactory {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeMediaStreamer>> made;
    std::exception_ptr startError;  // given to each new streamer

    MediaStreamerFactory factory()
    {
        return [this](std::uint32_t windowId, std::int64_t streamId, const MediaStreamer::Options& options) {
            auto streamer = std::make_shared<FakeMediaStreamer>(windowId, streamId, options);
            streamer->startError = startError;
            std::lock_guard lock(mutex);
            made.push_back(streamer);
            return streamer;
        };
    }
};

}  // namespace corvane::testing
