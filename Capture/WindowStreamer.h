#pragma once

#include "Capture/StreamClock.h"
#include "Capture/WindowCaptureSource.h"
#include "Protocol/Rect.h"
#include "Support/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Ending reasons passed to WindowStreamer::onEnded.
inline constexpr std::string_view kStreamEndWindowClosed = "WINDOW_CLOSED";
inline constexpr std::string_view kStreamEndCaptureFailed = "CAPTURE_FAILED";

// Video size for a window frame: the window's pixels (frame x scale) shrunk, aspect kept, to fit
// maxWidth x maxHeight, never enlarged, each side rounded down to even and at least 16.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};
PixelSize computePixelSize(const Rect& frame, double scale, int maxWidth, int maxHeight);

// Stream-geometry report.
struct StreamInfo {
    std::int64_t streamId = 0;
    std::uint32_t windowId = 0;
    int videoWidth = 0;
    int videoHeight = 0;
    Rect windowFrame;
    double scale = 1;  // video pixels per window point
};
// {"streamId", "windowId", "videoWidth", "videoHeight", "windowFrame": {x, y, width, height}, "scale"}
nlohmann::json jsonObject(const StreamInfo& info);

// Captures one window, encodes it as H.264 and hands out Annex B access units, following the
// window as it moves and resizes and ending when it closes. It never sends anything itself.
//
// Threads. Everything after start() runs on the streamer's own thread "capture.frames": frame
// pacing, grabs, encoding, the window check every 0.5 s and resizes. On that thread are called
//   canAcceptFrame  before each frame is encoded;
//   onVideo         with every encoded frame (the data is valid only during the call);
//   onInfo          after every successful resize;
//   onEnded         when the stream ends by itself, at most once.
// The first onInfo is called on the thread that calls start(), before it returns.
// Set the callbacks before start() and hold their target weakly; none is called once stop() has
// returned (stop() waits for a callback in progress, so do not call it while holding a lock that a
// callback takes). stop() and the destructor may be called from inside a callback.
class WindowStreamer {
public:
    struct Options {
        int fps = 30;  // clamped to 1...60
        int bitrateKbps = 6000;
        int maxWidth = 3840;
        int maxHeight = 2160;
    };

    struct Environment {
        WindowCaptureSourceFactory openSource;
        // The screen-recording permission, checked by start(); absent means granted.
        std::function<bool()> screenRecordingGranted;
        std::shared_ptr<StreamClock> clock;  // absent means the steady clock
    };

    using VideoHandler = std::function<void(ByteView accessUnit, bool isKey, std::uint32_t timestampMs)>;
    using InfoHandler = std::function<void(const StreamInfo&)>;
    using EndHandler = std::function<void(const std::string& reason, const std::string& message)>;
    using AcceptHandler = std::function<bool()>;

    WindowStreamer(std::uint32_t windowId, std::int64_t streamId, Options options, Environment environment);
    ~WindowStreamer();
    WindowStreamer(const WindowStreamer&) = delete;
    WindowStreamer& operator=(const WindowStreamer&) = delete;

    VideoHandler onVideo;
    InfoHandler onInfo;
    EndHandler onEnded;
    AcceptHandler canAcceptFrame;  // absent means yes

    // Opens the capture and the encoder and starts the capture thread. Throws HostError:
    // permissionDenied (localised text), notFound "window N not found", internal from the encoder.
    // After a failure nothing runs; stop() is still fine to call.
    void start();
    // Ends capture; idempotent; reports nothing.
    void stop();

    // The next encoded frame is a keyframe (sent even when the window has not changed).
    void requestKeyframe();

    std::uint32_t windowId() const { return windowId_; }
    std::int64_t streamId() const { return streamId_; }
    const Options& options() const { return options_; }
    // Owner process of the window; 0 until known.
    std::int32_t pid() const;
    // Last known window frame (root coordinates, points).
    Rect frame() const;
    // Re-reads the window frame, stores and returns it; the stored one when it cannot be read.
    Rect refreshFrame();
    // Current video size; (0, 0) before start().
    PixelSize pixelSize() const;

    class Core;

private:
    const std::uint32_t windowId_;
    const std::int64_t streamId_;
    const Options options_;
    std::shared_ptr<Core> core_;
};

}  // namespace corvane
