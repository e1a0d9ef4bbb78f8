#pragma once

#include "Capture/WindowCaptureSource.h"
#include "Support/Bytes.h"

#include <cstdint>

namespace corvane {

// Planes of a 4:2:0 picture owned by someone else (an encoder's frame).
struct YuvPlanes {
    enum class Layout { i420, nv12 };
    Layout layout = Layout::i420;
    int width = 0;               // even
    int height = 0;              // even
    std::uint8_t* data[3] = {};  // Y, U, V (i420) or Y, UV (nv12)
    int stride[3] = {};
};

// BGRA to 4:2:0 (BT.601 limited range) scaled to the target's size, written straight into the
// target planes. When the sizes match there is no intermediate copy; otherwise one scratch
// picture, reused across calls.
class FrameConverter {
public:
    enum class ScaleOrder {
        scaleThenConvert,  // ARGBScale into scratch BGRA, convert into the planes
        convertThenScale,  // convert into scratch I420, I420Scale into the planes (i420 only)
    };

    explicit FrameConverter(ScaleOrder order = ScaleOrder::scaleThenConvert) : order_(order) {}

    // False when the source or target is empty or malformed.
    bool convert(const BgraImage& source, const YuvPlanes& target);

private:
    bool convertSameSize(const BgraImage& source, const YuvPlanes& target);

    ScaleOrder order_;
    Bytes scratch_;
};

}  // namespace corvane
