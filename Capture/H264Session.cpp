#include "Capture/H264Session.h"

#include "Protocol/HostError.h"
#include "Support/Log.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <glob.h>
#include <sched.h>

#include <mutex>

#include <string>

namespace corvane {
namespace {

struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

void applyCommon(AVCodecContext& context, const H264Encoder::Config& config)
{
    const int fps = std::max(1, config.fps);
    const std::int64_t bitrate = static_cast<std::int64_t>(std::max(1, config.bitrateKbps)) * 1000;
    context.width = config.width;
    context.height = config.height;
    context.time_base = AVRational{1, 1000};  // presentation times are milliseconds
    context.framerate = AVRational{fps, 1};
    context.gop_size = fps * encoder::kKeyframeIntervalSeconds;
    context.max_b_frames = 0;
    context.profile = FF_PROFILE_H264_MAIN;
    context.bit_rate = bitrate;
    context.rc_max_rate = static_cast<std::int64_t>(static_cast<double>(bitrate) * encoder::kMaxRateFactor);
    // One second at the maximum rate: no more than 1.5x the average within any second.
    context.rc_buffer_size = static_cast<int>(context.rc_max_rate);
}

// Opens the codec; options it does not know are reported at debug level and otherwise ignored.
int openCodec(AVCodecContext& context, const AVCodec& codec, AVDictionary*& options)
{
    const int status = avcodec_open2(&context, &codec, &options);
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        Log::media().debug("avcodec option {} -> rejected", entry->key);
    return status;
}

[[noreturn]] void fail(int status)
{
    throw HostError(ErrorCode::internal, "cannot create H.264 encoder (" + std::to_string(status) + ")");
}

// libx264's per-session statistics on stderr are noise for a host; its errors still show.
void quietCodecLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Each frame is split over this many threads, so that it is done as soon as the cores allow.
// x264's own choice, 1.5 per core, takes 22 threads on a 15-core machine, where the wake-ups and
// the slices' headers cost a quarter more CPU per frame than four slices and make no frame faster.
// On two cores four slices (x264 would take three) kept 1080p at 60 fps more often: a slice held
// up on a busy core is a smaller part of the frame.
int softwareThreads()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    return cores <= 1 ? 1 : encoder::kMaxSoftwareThreads;
}

std::string firstRenderNode()
{
    glob_t found{};
    std::string path;
    if (glob(encoder::kRenderNodeGlob, 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

}  // namespace

YuvPlanes H264Encoder::Session::planes() const
{
    YuvPlanes planes;
    planes.layout = layout;
    planes.width = frame->width;
    planes.height = frame->height;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = frame->data[i];
        planes.stride[i] = frame->linesize[i];
    }
    return planes;
}

std::unique_ptr<H264Encoder::Session> openSoftwareSession(const H264Encoder::Config& config)
{
    quietCodecLogs();
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder::kSoftwareCodec);
    if (codec == nullptr) fail(AVERROR_ENCODER_NOT_FOUND);
    auto session = std::make_unique<H264Encoder::Session>();
    session->codecName = encoder::kSoftwareCodec;
    session->context.reset(avcodec_alloc_context3(codec));
    if (!session->context) fail(AVERROR(ENOMEM));
    AVCodecContext& context = *session->context;
    applyCommon(context, config);
    context.pix_fmt = AV_PIX_FMT_YUV420P;
    // Slices, not frames, so that each frame still comes out as it goes in.
    context.thread_type = FF_THREAD_SLICE;
    context.thread_count = softwareThreads();

    AVDictionary* raw = nullptr;
    // ultrafast with CABAC back on: the cheapest settings whose output is still Main profile (without
    // CABAC x264 writes Constrained Baseline). zerolatency turns off lookahead, B-frames and frame
    // threading, so every frame comes out as it goes in.
    av_dict_set(&raw, "preset", "ultrafast", 0);
    av_dict_set(&raw, "x264-params", "cabac=1", 0);
    av_dict_set(&raw, "tune", "zerolatency", 0);
    av_dict_set(&raw, "profile", "main", 0);
    av_dict_set(&raw, "forced-idr", "1", 0);
    const int status = openCodec(context, *codec, raw);
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(raw);
    if (status < 0) {
        Log::media().error("avcodec_open2 {} failed {}", encoder::kSoftwareCodec, status);
        fail(status);
    }

    session->frame.reset(av_frame_alloc());
    session->packet.reset(av_packet_alloc());
    if (!session->frame || !session->packet) fail(AVERROR(ENOMEM));
    session->frame->format = AV_PIX_FMT_YUV420P;
    session->frame->width = config.width;
    session->frame->height = config.height;
    if (const int error = av_frame_get_buffer(session->frame.get(), 0); error < 0) fail(error);
    if (context.extradata_size > 0)
        session->writer.setExtradata({context.extradata, std::size_t(context.extradata_size)});
    return session;
}

std::unique_ptr<H264Encoder::Session> openVaapiSession(const H264Encoder::Config& config)
{
    const std::string node = firstRenderNode();
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder::kVaapiCodec);
    if (node.empty() || codec == nullptr) return nullptr;

    AVBufferRef* rawDevice = nullptr;
    if (const int status =
            av_hwdevice_ctx_create(&rawDevice, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
        status < 0) {
        Log::media().info("{} unavailable on {} ({}), using {}", encoder::kVaapiCodec, node, status,
                          encoder::kSoftwareCodec);
        return nullptr;
    }
    ffmpeg::BufferRefPtr device(rawDevice);
    auto session = std::make_unique<H264Encoder::Session>();
    session->codecName = encoder::kVaapiCodec;
    session->layout = YuvPlanes::Layout::nv12;
    session->hwFrames.reset(av_hwframe_ctx_alloc(device.get()));
    session->context.reset(avcodec_alloc_context3(codec));
    session->frame.reset(av_frame_alloc());
    session->packet.reset(av_packet_alloc());
    if (!session->hwFrames || !session->context || !session->frame || !session->packet) return nullptr;

    auto* frames = reinterpret_cast<AVHWFramesContext*>(session->hwFrames->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = config.width;
    frames->height = config.height;
    frames->initial_pool_size = 4;
    if (av_hwframe_ctx_init(session->hwFrames.get()) < 0) return nullptr;

    AVCodecContext& context = *session->context;
    applyCommon(context, config);
    context.pix_fmt = AV_PIX_FMT_VAAPI;
    context.hw_frames_ctx = av_buffer_ref(session->hwFrames.get());
    if (context.hw_frames_ctx == nullptr) return nullptr;

    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "async_depth", "1", 0);  // hand each frame back before taking the next
    const int status = openCodec(context, *codec, raw);
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(raw);
    if (status < 0) {
        Log::media().info("{} refused the configuration ({}), using {}", encoder::kVaapiCodec, status,
                          encoder::kSoftwareCodec);
        return nullptr;
    }
    session->frame->format = AV_PIX_FMT_NV12;
    session->frame->width = config.width;
    session->frame->height = config.height;
    if (av_frame_get_buffer(session->frame.get(), 0) < 0) return nullptr;
    if (context.extradata_size > 0)
        session->writer.setExtradata({context.extradata, std::size_t(context.extradata_size)});
    return session;
}

}  // namespace corvane
