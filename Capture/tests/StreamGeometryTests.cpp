#include "Capture/WindowStreamer.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane {
namespace {

struct SizeCase {
    const char* name;
    Rect frame;
    double scale;
    int maxWidth;
    int maxHeight;
    PixelSize expected;
};

class ComputePixelSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ComputePixelSize, FitsKeepsAspectAndIsEven)
{
    const SizeCase& c = GetParam();
    EXPECT_EQ(computePixelSize(c.frame, c.scale, c.maxWidth, c.maxHeight), c.expected);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputePixelSize,
    ::testing::Values(SizeCase{"Retina4K", {0, 0, 1512, 982}, 2, 3840, 2160, {3024, 1964}},
                      SizeCase{"Retina720p", {0, 0, 1512, 982}, 2, 1280, 720, {1108, 720}},
                      SizeCase{"TinyWindow", {0, 0, 10, 10}, 1, 3840, 2160, {16, 16}},
                      SizeCase{"SmallRetinaWindow", {0, 0, 10, 10}, 2, 3840, 2160, {20, 20}},
                      SizeCase{"WideWindow", {0, 0, 3000, 1000}, 2, 3840, 2160, {3840, 1280}},
                      SizeCase{"OddPixelsRoundDown", {10, 20, 801, 601}, 1, 3840, 2160, {800, 600}},
                      SizeCase{"NeverUpscaled", {0, 0, 640, 480}, 1, 1920, 1080, {640, 480}},
                      SizeCase{"Full1080pTo720p", {0, 0, 1920, 1080}, 1, 1280, 720, {1280, 720}},
                      SizeCase{"EmptyFrame", {0, 0, 0, 0}, 1, 1280, 720, {16, 16}},
                      SizeCase{"NegativeFrame", {0, 0, -50, -20}, 1, 1280, 720, {16, 16}},
                      SizeCase{"NotANumber", {0, 0, kNaN, 100}, 1, 1280, 720, {16, 100}}),
    [](const auto& info) { return info.param.name; });

TEST(StreamInfo, JsonObject)
{
    const StreamInfo info{3, 0x1a00007, 640, 480, {10, 20, 640, 480}, 1};
    EXPECT_EQ(jsonObject(info), nlohmann::json::parse(R"({"streamId":3,"windowId":27262983,"videoWidth":640,
        "videoHeight":480,"windowFrame":{"x":10.0,"y":20.0,"width":640.0,"height":480.0},"scale":1.0})"));
}

}  // namespace
}  // namespace corvane
