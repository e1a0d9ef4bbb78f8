#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// A screenshot as the xwd tool writes it (ZPixmap, 24 or 32 bits per pixel), read back as RGB.
struct XwdImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row

    std::uint32_t at(int x, int y) const
    {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }

    // Parses an xwd file; nullopt when it is not one this reader understands.
    static std::optional<XwdImage> parse(const std::string& bytes);
};

}  // namespace corvane::testing
