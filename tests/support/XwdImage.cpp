#include "support/XwdImage.h"

namespace corvane::testing {

namespace {

constexpr std::size_t kHeaderFields = 25;
constexpr std::size_t kColorEntrySize = 12;
constexpr std::uint32_t kZPixmap = 2;

std::uint32_t bigEndian32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

}  // namespace

std::optional<XwdImage> XwdImage::parse(const std::string& bytes)
{
    if (bytes.size() < kHeaderFields * 4) return std::nullopt;
    auto field = [&](std::size_t index) { return bigEndian32(bytes, index * 4); };
    const std::uint32_t headerSize = field(0);
    const std::uint32_t format = field(2);
    const std::uint32_t width = field(4);
    const std::uint32_t height = field(5);
    const std::uint32_t byteOrder = field(7);  // 0: least significant byte first
    const std::uint32_t bitsPerPixel = field(11);
    const std::uint32_t bytesPerLine = field(12);
    const std::uint32_t redMask = field(14);
    const std::uint32_t greenMask = field(15);
    const std::uint32_t blueMask = field(16);
    const std::uint32_t colors = field(19);
    if (format != kZPixmap || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
        width > 16384 || height > 16384)
        return std::nullopt;
    const std::size_t bytesPerPixel = bitsPerPixel / 8;
    if (bytesPerLine < width * bytesPerPixel) return std::nullopt;
    const std::size_t dataStart = std::size_t(headerSize) + std::size_t(colors) * kColorEntrySize;
    if (dataStart > bytes.size() || (bytes.size() - dataStart) / bytesPerLine < height) return std::nullopt;

    auto channel = [](std::uint32_t pixel, std::uint32_t mask) -> std::uint32_t {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        return ((pixel & mask) >> shift) & 0xff;
    };
    XwdImage image;
    image.width = int(width);
    image.height = int(height);
    image.pixels.reserve(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = dataStart + std::size_t(y) * bytesPerLine;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = row + std::size_t(x) * bytesPerPixel;
            std::uint32_t pixel = 0;
            for (std::size_t i = 0; i < bytesPerPixel; ++i) {
                const auto byte = std::uint32_t(static_cast<unsigned char>(bytes[at + i]));
                pixel |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (bytesPerPixel - 1 - i));
            }
            image.pixels.push_back(channel(pixel, redMask) << 16 | channel(pixel, greenMask) << 8 |
                                   channel(pixel, blueMask));
        }
    }
    return image;
}

}  // namespace corvane::testing
