// Capture pipeline figures on this machine: BGRA -> I420 conversion (both scaling orders) and
// H.264 encoding of a changing 1080p picture. Prints figures; passes or fails on nothing.
// Usage: corvane-capture-bench [frames]

#include "Capture/FrameConverter.h"
#include "Capture/H264Encoder.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using corvane::BgraImage;
using corvane::FrameConverter;
using corvane::YuvPlanes;

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A window-like picture: flat areas, text-like stripes, and a moving block.
void paint(std::vector<std::uint8_t>& pixels, int width, int height, int frame)
{
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.data() + std::size_t(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const bool block = std::abs(x - (frame * 8) % width) < 100 && std::abs(y - height / 2) < 100;
            const std::uint8_t v = block ? 30 : (y % 24 < 2 || (x / 7 + y / 24) % 5 == 0 ? 40 : 235);
            row[x * 4 + 0] = v;
            row[x * 4 + 1] = static_cast<std::uint8_t>(v + (block ? 90 : 0));
            row[x * 4 + 2] = v;
            row[x * 4 + 3] = 255;
        }
    }
}

struct Planes {
    std::vector<std::uint8_t> y, u, v;
    YuvPlanes planes;
    Planes(int w, int h) : y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size())
    {
        planes = {YuvPlanes::Layout::i420, w, h, {y.data(), u.data(), v.data()}, {w, w / 2, w / 2}};
    }
};

double convertMs(FrameConverter::ScaleOrder order, const BgraImage& source, int w, int h, int frames)
{
    FrameConverter converter(order);
    Planes target(w, h);
    converter.convert(source, target.planes);
    const double start = cpuSeconds();
    for (int i = 0; i < frames; ++i)
        converter.convert(source, target.planes);
    return (cpuSeconds() - start) * 1000 / frames;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 240;
    const int width = 1920;
    const int height = 1080;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    paint(pixels, width, height, 0);
    const BgraImage source{pixels.data(), width, height, width * 4};

    using Order = FrameConverter::ScaleOrder;
    std::printf("conversion, CPU ms per frame (1920x1080 BGRA source)\n");
    std::printf("  same size 1920x1080            %.3f\n",
                convertMs(Order::scaleThenConvert, source, 1920, 1080, frames));
    for (auto [w, h] : {std::pair{1280, 720}, {960, 540}}) {
        const double scaleFirst = convertMs(Order::scaleThenConvert, source, w, h, frames);
        const double convertFirst = convertMs(Order::convertThenScale, source, w, h, frames);
        std::printf("  to %4dx%-4d scale+convert %.3f  convert+scale %.3f  ratio %.2f\n", w, h, scaleFirst,
                    convertFirst, convertFirst / scaleFirst);
    }

    corvane::H264Encoder encoder({width, height, 60, 8000}, corvane::H264Encoder::Backend::software);
    std::size_t bytes = 0;
    int keyframes = 0;
    encoder.onEncoded = [&](corvane::ByteView data, bool isKey, std::int64_t) {
        bytes += data.size();
        keyframes += isKey ? 1 : 0;
    };
    std::vector<std::vector<std::uint8_t>> pictures(8, pixels);
    for (int i = 0; i < 8; ++i)
        paint(pictures[i], width, height, i);
    const double cpuStart = cpuSeconds();
    const double wallStart = wallSeconds();
    for (int i = 0; i < frames; ++i)
        encoder.encode({pictures[i % 8].data(), width, height, width * 4}, std::int64_t(i) * 1000 / 60);
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = wallSeconds() - wallStart;
    std::printf(
        "encode 1920x1080 (%s, convert included): %.1f fps, %.2f CPU ms per frame, %.1f kB per frame, "
        "%d keyframes in %d frames\n",
        encoder.codecName().c_str(), frames / wall, cpu * 1000 / frames, double(bytes) / 1024 / frames,
        keyframes, frames);
    return 0;
}
