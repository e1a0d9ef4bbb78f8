#pragma once

#include "Capture/FfmpegHandles.h"
#include "Support/Bytes.h"

#include <optional>

namespace corvane::testing {

// libavcodec's own H.264 decoder, to check what our encoder produced.
class H264Decoder {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        int profile = 0;
        bool key = false;
    };

    H264Decoder()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_.reset(avcodec_alloc_context3(codec));
        context_->thread_count = 1;  // a picture out for every unit in, no frame-thread delay
        avcodec_open2(context_.get(), codec, nullptr);
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
    }

    // Decodes one access unit; the picture when one came out.
    std::optional<Picture> decode(ByteView unit)
    {
        Bytes copy(unit.begin(), unit.end());
        copy.resize(copy.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        packet_->data = copy.data();
        packet_->size = static_cast<int>(unit.size());
        if (avcodec_send_packet(context_.get(), packet_.get()) < 0) return std::nullopt;
        if (avcodec_receive_frame(context_.get(), frame_.get()) < 0) return std::nullopt;
        Picture picture{frame_->width, frame_->height, context_->profile, frame_->key_frame != 0};
        av_frame_unref(frame_.get());
        return picture;
    }

private:
    ffmpeg::CodecContextPtr context_;
    ffmpeg::FramePtr frame_;
    ffmpeg::PacketPtr packet_;
};

}  // namespace corvane::testing
