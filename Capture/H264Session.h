#pragma once

#include "Capture/AnnexB.h"
#include "Capture/FfmpegHandles.h"
#include "Capture/FrameConverter.h"
#include "Capture/H264Encoder.h"

#include <string>

namespace corvane {

// One opened codec with the frame it is fed from. Internal to H264Encoder.
struct H264Encoder::Session {
    std::string codecName;
    ffmpeg::CodecContextPtr context;
    ffmpeg::FramePtr frame;         // software picture the converter writes into
    ffmpeg::BufferRefPtr hwFrames;  // VA-API surfaces; none for libx264
    ffmpeg::PacketPtr packet;
    YuvPlanes::Layout layout = YuvPlanes::Layout::i420;
    AnnexBWriter writer;

    YuvPlanes planes() const;
};

// libx264 with the interactive settings; throws HostError internal.
std::unique_ptr<H264Encoder::Session> openSoftwareSession(const H264Encoder::Config& config);
// h264_vaapi on the first render node; none when there is none or it refuses.
std::unique_ptr<H264Encoder::Session> openVaapiSession(const H264Encoder::Config& config);

}  // namespace corvane
