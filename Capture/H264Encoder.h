#pragma once

#include "Capture/FrameConverter.h"
#include "Capture/WindowCaptureSource.h"
#include "Support/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

namespace encoder {
inline constexpr int kKeyframeIntervalSeconds = 4;  // also fps x 4 frames
inline constexpr double kMaxRateFactor = 1.5;       // of the average rate, over a one-second buffer
inline constexpr const char* kSoftwareCodec = "libx264";
inline constexpr const char* kVaapiCodec = "h264_vaapi";
inline constexpr const char* kRenderNodeGlob = "/dev/dri/renderD*";
inline constexpr int kMaxSoftwareThreads = 4;  // libx264 slices per frame
}  // namespace encoder

// H.264 for interactive viewing: Main profile, no B-frames, no lookahead, a keyframe at least every
// fps x 4 frames and every 4 s, average rate with a 1.5x one-second cap, keyframes on request.
// Output is Annex B with SPS and PPS in front of every keyframe. Uses h264_vaapi when a render
// node exists and takes the configuration, libx264 otherwise (and after a VA-API failure).
//
// encode, reconfigure and invalidate are serialised among themselves; forceKeyframe may be called
// from any thread at any time. onEncoded runs on the thread that called encode (or invalidate),
// outside the encoder's locks.
class H264Encoder {
public:
    struct Config {
        int width = 0;  // even, at least 16
        int height = 0;
        int fps = 30;
        int bitrateKbps = 6000;
        bool operator==(const Config&) const = default;
    };
    enum class Backend { automatic, software };

    using EncodedHandler = std::function<void(ByteView accessUnit, bool isKey, std::int64_t ptsMs)>;

    // Throws HostError internal "cannot create H.264 encoder (...)".
    explicit H264Encoder(Config config, Backend backend = Backend::automatic);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    EncodedHandler onEncoded;

    // Converts and scales the image to the configured size and encodes it at `ptsMs`
    // (milliseconds). Without a session the frame is dropped.
    void encode(const BgraImage& image, std::int64_t ptsMs);
    // Rebuilds the session at a new size (nothing when it is the current one); the next frame is a
    // keyframe. Throws HostError internal and leaves the encoder without a session.
    void reconfigure(int width, int height);
    // Delivers what is pending and closes the session; later frames are dropped.
    void invalidate();
    void forceKeyframe();

    Config config() const;
    // "libx264" or "h264_vaapi"; empty without a session.
    std::string codecName() const;

    struct Session;

private:
    std::unique_ptr<Session> createSession(const Config& config);
    bool takeForcedKeyframe(std::int64_t ptsMs);
    struct Output {
        Bytes data;
        bool isKey = false;
        std::int64_t ptsMs = 0;
    };
    // Receives packets until the codec wants input (EAGAIN) or has finished (EOF).
    bool drain(Session& session, std::vector<Output>& out);
    void deliver(std::vector<Output>& out);
    void fallBackToSoftware();
    bool encodeLocked(Session& session, const BgraImage& image, std::int64_t ptsMs, bool key,
                      std::vector<Output>& out);

    std::mutex useMutex_;  // serialises use of the session
    mutable std::mutex mutex_;
    Config config_;
    Backend backend_;
    bool forceKeyframe_ = true;
    std::unique_ptr<Session> session_;
    std::string codecName_;
    FrameConverter converter_;
    std::int64_t lastPts_ = -1;
    std::int64_t lastKeyPts_ = 0;
};

}  // namespace corvane
