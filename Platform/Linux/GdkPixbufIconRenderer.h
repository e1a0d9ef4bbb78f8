#pragma once

#include "Apps/IconRenderer.h"

namespace corvane {

// Renders icons with gdk-pixbuf (PNG and XPM built in, SVG through the librsvg loader).
class GdkPixbufIconRenderer : public IconRenderer {
public:
    std::optional<Bytes> renderPng(const std::filesystem::path& file, int size) override;
};

}  // namespace corvane
