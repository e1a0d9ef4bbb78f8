/*
 * Derives the video size from a window's frame and serialises stream details as JSON.
 */
#include "Capture/WindowStreamer.h"

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

constexpr int kMinimumSide = 16;

int evenSide(double value)
{
    // NaN and infinity become 0 and so end at the minimum; 801.7 gives 800.
    const double whole = std::floor(std::isfinite(value) ? value : 0.0);
    const int side = static_cast<int>(std::clamp(whole, 0.0, 65536.0));
    return std::max(kMinimumSide, side - side % 2);
}

}  // namespace

PixelSize computePixelSize(const Rect& frame, double scale, int maxWidth, int maxHeight)
{
    const double w = frame.width * scale;
    const double h = frame.height * scale;
    // One factor for both sides keeps the proportions, and 1.0 prevents enlarging: 2560x1600
    // within 1280x1280 takes min(1, 0.5, 0.8), giving 1280x800.
    const double f = std::min({1.0, maxWidth / std::max(1.0, w), maxHeight / std::max(1.0, h)});
    return {evenSide(w * f), evenSide(h * f)};
}

nlohmann::json jsonObject(const StreamInfo& info)
{
    return {{"streamId", info.streamId},
            {"windowId", info.windowId},
            {"videoWidth", info.videoWidth},
            {"videoHeight", info.videoHeight},
            {"windowFrame", jsonObject(info.windowFrame)},
            {"scale", info.scale}};
}

}  // namespace corvane
