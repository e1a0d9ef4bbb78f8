#pragma once

#include "Support/Bytes.h"

#include <filesystem>
#include <optional>

namespace corvane {

// Turns an icon file (PNG, SVG, XPM) into a square PNG. Implementations live with the platform code.
class IconRenderer {
public:
    virtual ~IconRenderer() = default;
    // A `size` x `size` RGBA PNG with the image scaled to fit and centred; none when the file
    // cannot be read or decoded.
    virtual std::optional<Bytes> renderPng(const std::filesystem::path& file, int size) = 0;
};

}  // namespace corvane
