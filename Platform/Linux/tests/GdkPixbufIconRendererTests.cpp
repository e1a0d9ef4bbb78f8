/*
 * Renders small icon files from a temporary directory and checks that the result is a PNG of the
 * requested size, without looking at its pixels. The SVG goes first because its output becomes the
 * PNG input of the next step.
 */
#include "Platform/Linux/GdkPixbufIconRenderer.h"

#include "support/Process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace corvane {
namespace {

// Width and height from a PNG's IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> pngSize(const Bytes& png)
{
    // PNG stores numbers with the high byte first: 00 00 00 80 reads as 128.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
               std::uint32_t(png[at + 2]) << 8 | std::uint32_t(png[at + 3]);
    };
    // 8 bytes of signature, 4 of length and 4 of chunk type put the width at 16 and the height at
    // 20, so 24 bytes are needed. {0, 0} matches no expected size.
    if (png.size() < 24 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G') return {0, 0};
    return {be32(16), be32(20)};
}

std::filesystem::path write(const std::filesystem::path& file, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is used.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

TEST(GdkPixbufIconRendererTest, RendersEveryIconFormatToA128Square)
{
    testing::TempDir dir;
    GdkPixbufIconRenderer renderer;
    const auto svg =
        write(dir.path() / "wide.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32">)"
                                       R"(<rect width="64" height="32" fill="red"/></svg>)");
    // One colour, two by two pixels: this icon has to be enlarged, while the wide SVG also needs
    // padding.
    const auto xpm =
        write(dir.path() / "tiny.xpm",
              "/* XPM */\nstatic char *t[] = {\n\"2 2 1 1\",\n\"a c #00FF00\",\n\"aa\",\n\"aa\"};\n");

    auto fromSvg = renderer.renderPng(svg, 128);
    ASSERT_TRUE(fromSvg);
    EXPECT_EQ(pngSize(*fromSvg), std::make_pair(128u, 128u));

    auto pngFile = dir.path() / "back.png";
    std::ofstream(pngFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(fromSvg->data()), static_cast<std::streamsize>(fromSvg->size()));
    for (const auto& file : {pngFile, xpm}) {
        auto png = renderer.renderPng(file, 128);
        ASSERT_TRUE(png) << file;
        EXPECT_EQ(pngSize(*png), std::make_pair(128u, 128u)) << file;
    }
}

TEST(GdkPixbufIconRendererTest, UnreadableFilesGiveNothing)
{
    testing::TempDir dir;
    GdkPixbufIconRenderer renderer;
    EXPECT_FALSE(renderer.renderPng(write(dir.path() / "junk.png", "\x89PNG garbage"), 128));
    EXPECT_FALSE(renderer.renderPng(dir.path() / "missing.png", 128));
    // Size zero is refused before the file is opened, so its content plays no part.
    EXPECT_FALSE(renderer.renderPng(write(dir.path() / "ok.svg", "<svg/>"), 0));
}

}  // namespace
}  // namespace corvane
