/*
 * Feeds captured pictures through an FFmpeg codec session and hands the resulting access units to
 * onEncoded. A picture is converted into the session's software frame, uploaded to a VA-API
 * surface if the session has one, sent to the codec, and the finished packets are collected in a
 * local vector. useMutex_ is held for the whole of that work, while mutex_ guards the shared
 * fields for moments only, so forceKeyframe and the getters need not wait for a frame. Where both
 * are needed, useMutex_ is taken first. Delivery comes after both are released.
 */
#include "Capture/H264Encoder.h"

#include "Capture/H264Session.h"
#include "Protocol/HostError.h"
#include "Support/Log.h"

namespace corvane {
namespace {

constexpr std::int64_t kKeyframeIntervalMs = std::int64_t{encoder::kKeyframeIntervalSeconds} * 1000;

}  // namespace

H264Encoder::H264Encoder(Config config, Backend backend) : config_(config), backend_(backend)
{
    if (config.width < 16 || config.height < 16 || config.width % 2 != 0 || config.height % 2 != 0)
        throw HostError(ErrorCode::internal,
                        "cannot create H.264 encoder (" + std::to_string(AVERROR(EINVAL)) + ")");
    session_ = createSession(config);
    codecName_ = session_->codecName;
}

// Pending output is dropped rather than delivered: whoever listens may be going away too.
H264Encoder::~H264Encoder() = default;

std::unique_ptr<H264Encoder::Session> H264Encoder::createSession(const Config& config)
{
    // A null VA-API session means it is unavailable, so control falls through to software. Once
    // fallBackToSoftware has changed backend_, later calls skip the hardware attempt.
    if (backend_ == Backend::automatic) {
        if (auto session = openVaapiSession(config)) return session;
    }
    return openSoftwareSession(config);
}

H264Encoder::Config H264Encoder::config() const
{
    std::lock_guard lock(mutex_);
    return config_;
}

std::string H264Encoder::codecName() const
{
    std::lock_guard lock(mutex_);
    return session_ ? codecName_ : std::string();
}

void H264Encoder::forceKeyframe()
{
    std::lock_guard lock(mutex_);
    forceKeyframe_ = true;
}

// Consumes the pending request and restarts the interval in one locked step. With the last
// keyframe at 1000 ms, a frame at 4999 is ordinary and one at 5000 is a key. encode puts the
// request back if the frame fails.
bool H264Encoder::takeForcedKeyframe(std::int64_t ptsMs)
{
    std::lock_guard lock(mutex_);
    // The frame-count interval alone cannot keep 4 s when frames come only on damage.
    const bool key = forceKeyframe_ || ptsMs - lastKeyPts_ >= kKeyframeIntervalMs;
    forceKeyframe_ = false;
    if (key) lastKeyPts_ = ptsMs;
    return key;
}

bool H264Encoder::drain(Session& session, std::vector<Output>& out)
{
    for (;;) {
        const int status = avcodec_receive_packet(session.context.get(), session.packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) {
            Log::media().error("encode failed {}", status);
            return false;
        }
        AVPacket& packet = *session.packet;
        // Flags, data and pts must be read before av_packet_unref, which releases the payload and
        // resets the fields.
        const bool isKey = (packet.flags & AV_PKT_FLAG_KEY) != 0;
        Bytes unit = session.writer.accessUnit({packet.data, static_cast<std::size_t>(packet.size)}, isKey);
        const std::int64_t pts = packet.pts;
        av_packet_unref(&packet);
        if (unit.empty()) continue;
        if (isKey) {
            std::lock_guard lock(mutex_);
            // The codec also places keyframes by its own frame count, and these restart the
            // interval too. The maximum keeps a packet that comes out late from moving the time
            // backwards.
            lastKeyPts_ = std::max(lastKeyPts_, pts);
        }
        out.push_back({std::move(unit), isKey, pts});
    }
}

bool H264Encoder::encodeLocked(Session& session, const BgraImage& image, std::int64_t ptsMs, bool key,
                               std::vector<Output>& out)
{
    AVFrame* input = session.frame.get();
    // The codec may still hold a reference to the last picture's buffers; this gives the frame its
    // own if so. It has to precede planes(), since the data pointers can change.
    if (const int status = av_frame_make_writable(input); status < 0) {
        Log::media().error("encode failed {}", status);
        return false;
    }
    if (!converter_.convert(image, session.planes())) {
        Log::media().error("encode failed {}", AVERROR(EINVAL));
        return false;
    }
    ffmpeg::FramePtr surface;
    // Each upload takes a fresh surface from the pool. Releasing our handle on return is fine, as
    // the codec keeps its own reference to a frame it accepted.
    if (session.hwFrames) {
        surface.reset(av_frame_alloc());
        if (!surface || av_hwframe_get_buffer(session.hwFrames.get(), surface.get(), 0) < 0 ||
            av_hwframe_transfer_data(surface.get(), input, 0) < 0) {
            Log::media().error("encode failed {}", AVERROR(EIO));
            return false;
        }
        input = surface.get();
    }
    input->pts = ptsMs;
    input->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    input->key_frame = key ? 1 : 0;

    int status = avcodec_send_frame(session.context.get(), input);
    if (status == AVERROR(EAGAIN)) {
        // The codec holds output it wants taken first; then it takes the frame.
        if (!drain(session, out)) return false;
        status = avcodec_send_frame(session.context.get(), input);
    }
    if (status < 0) {
        Log::media().error("encode failed {}", status);
        return false;
    }
    return drain(session, out);
}

void H264Encoder::encode(const BgraImage& image, std::int64_t ptsMs)
{
    std::vector<Output> out;
    {
        std::lock_guard use(useMutex_);
        Session* session = nullptr;
        {
            std::lock_guard lock(mutex_);
            // The raw pointer stays valid after mutex_ is released, because session_ is only
            // replaced by code that holds useMutex_.
            session = session_.get();
        }
        if (session == nullptr) return;
        // Rate control and the 4 s rule need increasing times; equal milliseconds happen at high rates.
        if (ptsMs <= lastPts_) ptsMs = lastPts_ + 1;
        lastPts_ = ptsMs;
        const bool key = takeForcedKeyframe(ptsMs);
        if (!encodeLocked(*session, image, ptsMs, key, out)) {
            {
                std::lock_guard lock(mutex_);
                if (key) forceKeyframe_ = true;
            }
            // A device that opened but cannot encode: go on in software, starting with a keyframe.
            if (session->codecName == encoder::kVaapiCodec) fallBackToSoftware();
        }
    }
    // Runs without the locks, so a handler may call back into the encoder without deadlocking.
    // Packets received before a failure are still delivered.
    deliver(out);
}

void H264Encoder::fallBackToSoftware()
{
    Log::media().error("{} failed, using {}", encoder::kVaapiCodec, encoder::kSoftwareCodec);
    backend_ = Backend::software;
    std::unique_ptr<Session> next;
    try {
        // config() locks mutex_, which is not recursive, so this must happen before the lock
        // below. If opening throws, next stays null and encode drops later frames.
        next = openSoftwareSession(config());
    } catch (const std::exception& error) {
        Log::media().error("{}", error.what());
    }
    std::lock_guard lock(mutex_);
    session_ = std::move(next);
    if (session_) codecName_ = session_->codecName;
    forceKeyframe_ = true;
}

void H264Encoder::reconfigure(int width, int height)
{
    std::vector<Output> out;
    std::unique_ptr<Session> old;
    {
        std::lock_guard use(useMutex_);
        Config next;
        {
            std::lock_guard lock(mutex_);
            if (width == config_.width && height == config_.height) return;
            // Taking the session out first means that a throw further down leaves none behind, and
            // that codecName() reads as empty meanwhile.
            old = std::move(session_);
            config_.width = width;
            config_.height = height;
            next = config_;
        }
        if (old) {
            // A null frame tells the codec that input has ended, so drain then collects what is
            // still held until AVERROR_EOF. The old codec is closed before its successor is
            // opened.
            avcodec_send_frame(old->context.get(), nullptr);
            drain(*old, out);
            old.reset();
        }
        if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0)
            throw HostError(ErrorCode::internal,
                            "cannot create H.264 encoder (" + std::to_string(AVERROR(EINVAL)) + ")");
        auto session = createSession(next);
        std::lock_guard lock(mutex_);
        codecName_ = session->codecName;
        session_ = std::move(session);
        forceKeyframe_ = true;
    }
    deliver(out);
}

void H264Encoder::invalidate()
{
    std::vector<Output> out;
    {
        std::lock_guard use(useMutex_);
        std::unique_ptr<Session> session;
        {
            // With session_ emptied here, a second call returns early and encode finds nothing to
            // use.
            std::lock_guard lock(mutex_);
            session = std::move(session_);
        }
        if (!session) return;
        avcodec_send_frame(session->context.get(), nullptr);
        drain(*session, out);
    }
    deliver(out);
}

void H264Encoder::deliver(std::vector<Output>& out)
{
    if (!onEncoded) return;
    for (const Output& output : out)
        onEncoded(output.data, output.isKey, output.ptsMs);
}

}  // namespace corvane
