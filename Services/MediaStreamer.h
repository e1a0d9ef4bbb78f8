#pragma once

#include "Protocol/Rect.h"
#include "Support/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

// What a media connection needs from a window stream, so that tests can stand in for capture.
// The production form wraps WindowStreamer (WindowStreamerAdapter.h).
class MediaStreamer {
public:
    struct Options {
        int fps = 30;
        int bitrateKbps = 6000;
        int maxWidth = 3840;
        int maxHeight = 2160;
        bool operator==(const Options&) const = default;
    };

    // Called from the streamer's own thread; none after stop() has returned.
    struct Callbacks {
        std::function<void(ByteView accessUnit, bool isKey, std::uint32_t timestampMs)> onVideo;
        std::function<void(const nlohmann::json& info)> onInfo;
        std::function<void(const std::string& reason, const std::string& message)> onEnded;
        std::function<bool()> canAcceptFrame;
    };

    virtual ~MediaStreamer() = default;

    // Before start().
    virtual void setCallbacks(Callbacks callbacks) = 0;
    // Blocks until capture runs; throws HostError (permissionDenied, notFound, ...) or another error.
    virtual void start() = 0;
    // Idempotent; waits for a callback in progress.
    virtual void stop() = 0;
    virtual void requestKeyframe() = 0;
    // The window's client area in screen pixels: as last known, and read again.
    virtual Rect frame() const = 0;
    virtual Rect refreshFrame() = 0;
};

using MediaStreamerFactory = std::function<std::shared_ptr<MediaStreamer>(
    std::uint32_t windowId, std::int64_t streamId, const MediaStreamer::Options& options)>;

}  // namespace corvane
