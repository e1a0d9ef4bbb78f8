/*
 * Turns a BGRA picture into 4:2:0 planes of the target's size. convert rejects malformed input,
 * then takes the cheapest route: straight conversion when the sizes match, otherwise two libyuv
 * passes with scratch_ holding the picture in between. Because scratch_ is a member that each
 * scaling call overwrites, one converter must not run two conversions at once.
 */
#include "Capture/FrameConverter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace corvane {

bool FrameConverter::convertSameSize(const BgraImage& source, const YuvPlanes& target)
{
    // libyuv names formats by little-endian word, so its ARGB is B, G, R, A in memory, which is
    // BgraImage's order.
    if (target.layout == YuvPlanes::Layout::nv12) {
        return libyuv::ARGBToNV12(source.pixels, source.stride, target.data[0], target.stride[0],
                                  target.data[1], target.stride[1], target.width, target.height) == 0;
    }
    return libyuv::ARGBToI420(source.pixels, source.stride, target.data[0], target.stride[0], target.data[1],
                              target.stride[1], target.data[2], target.stride[2], target.width,
                              target.height) == 0;
}

bool FrameConverter::convert(const BgraImage& source, const YuvPlanes& target)
{
    if (source.pixels == nullptr || source.width <= 0 || source.height <= 0 ||
        source.stride < source.width * 4)
        return false;
    // Chroma planes have half the luma width and height, so odd target sides are refused.
    if (target.width <= 0 || target.height <= 0 || target.width % 2 != 0 || target.height % 2 != 0)
        return false;
    if (source.width == target.width && source.height == target.height)
        return convertSameSize(source, target);

    if (order_ == ScaleOrder::convertThenScale && target.layout == YuvPlanes::Layout::i420) {
        // Odd source sides round their chroma up, as libyuv does.
        const int w = source.width;
        const int h = source.height;
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        // A full Y plane followed by two quarter-size chroma planes: a 5x3 source needs 15 + 2 *
        // (3 * 2) = 27 bytes.
        scratch_.resize(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch);
        std::uint8_t* y = scratch_.data();
        std::uint8_t* u = y + static_cast<std::size_t>(w) * h;
        std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
        if (libyuv::ARGBToI420(source.pixels, source.stride, y, w, u, cw, v, cw, w, h) != 0) return false;
        return libyuv::I420Scale(y, w, u, cw, v, cw, w, h, target.data[0], target.stride[0], target.data[1],
                                 target.stride[1], target.data[2], target.stride[2], target.width,
                                 target.height, libyuv::kFilterBox) == 0;
    }

    const int stride = target.width * 4;
    scratch_.resize(static_cast<std::size_t>(stride) * target.height);
    if (libyuv::ARGBScale(source.pixels, source.stride, source.width, source.height, scratch_.data(), stride,
                          target.width, target.height, libyuv::kFilterBox) != 0)
        return false;
    // Only borrows scratch_, which stays untouched until the conversion below has returned.
    const BgraImage scaled{scratch_.data(), target.width, target.height, stride};
    return convertSameSize(scaled, target);
}

}  // namespace corvane
