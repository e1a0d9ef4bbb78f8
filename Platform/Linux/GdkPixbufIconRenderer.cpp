/*
 * Turns an icon file of a format gdk-pixbuf can load into PNG bytes for a square of exactly `size`
 * by `size` pixels. The image is loaded already scaled, given an alpha channel if it has none,
 * copied onto a transparent canvas and encoded in memory. Failure gives an empty optional, with a
 * debug line when loading or encoding fails.
 */
#include "Platform/Linux/GdkPixbufIconRenderer.h"

#include "Support/Log.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace corvane {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct Free {
    void operator()(gchar* data) const { g_free(data); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

}  // namespace

std::optional<Bytes> GdkPixbufIconRenderer::renderPng(const std::filesystem::path& file, int size)
{
    if (size <= 0) return std::nullopt;
    GError* rawError = nullptr;
    Pixbuf source(gdk_pixbuf_new_from_file_at_scale(file.c_str(), size, size, TRUE, &rawError));
    Error error(rawError);
    if (!source) {
        Log::app().debug("icon {} not rendered: {}", file.string(), error ? error->message : "unknown error");
        return std::nullopt;
    }
    if (!gdk_pixbuf_get_has_alpha(source.get())) {
        // FALSE means that no colour is made transparent, so an opaque icon stays opaque.
        source.reset(gdk_pixbuf_add_alpha(source.get(), FALSE, 0, 0, 0));
        if (!source) return std::nullopt;
    }
    Pixbuf canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    if (!canvas) return std::nullopt;
    gdk_pixbuf_fill(canvas.get(), 0x00000000);
    // Scaled to fit with its aspect kept, so a wide icon sits centred on a transparent square.
    const int width = std::min(gdk_pixbuf_get_width(source.get()), size);
    // A 64x32 icon at size 128 loads as 128x64 and is copied to x = 0, y = (128 - 64) / 2 = 32.
    const int height = std::min(gdk_pixbuf_get_height(source.get()), size);
    gdk_pixbuf_copy_area(source.get(), 0, 0, width, height, canvas.get(), (size - width) / 2,
                         (size - height) / 2);

    gchar* rawBuffer = nullptr;
    gsize length = 0;
    // GLib wants the error pointer to be null on entry; it still is, because a successful load
    // leaves it unset.
    if (!gdk_pixbuf_save_to_buffer(canvas.get(), &rawBuffer, &length, "png", &rawError, nullptr)) {
        Error saveError(rawError);
        Log::app().debug("icon {} not encoded: {}", file.string(),
                         saveError ? saveError->message : "unknown error");
        return std::nullopt;
    }
    std::unique_ptr<gchar, Free> buffer(rawBuffer);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.get());
    // The length comes from the encoder: PNG data contains zero bytes, so it cannot be measured as
    // text.
    return Bytes(bytes, bytes + length);
}

}  // namespace corvane
