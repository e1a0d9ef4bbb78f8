#pragma once

#include "System/ShieldPlatform.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace corvane::x11 {

struct XftDrawDeleter {
    void operator()(XftDraw* draw) const { XftDrawDestroy(draw); }
};
using XftDrawPtr = std::unique_ptr<XftDraw, XftDrawDeleter>;

// The two lines of the shield's notice on one X screen: the headline and, below it, smaller and
// darker, the emergency hint, centred. Fonts come from fontconfig; a line without a font is left out,
// because the black cover matters and the text does not.
class NoticePainter {
public:
    NoticePainter(Display* display, int screen, const ShieldNotice& notice);
    ~NoticePainter();
    NoticePainter(const NoticePainter&) = delete;
    NoticePainter& operator=(const NoticePainter&) = delete;

    // A draw for a window of this screen (default visual and colormap); null when Xft has none.
    XftDrawPtr drawFor(Window window) const;
    // Centred in a width x height area whose top left is the drawable's origin.
    void paint(XftDraw* draw, int width, int height) const;

private:
    struct Line {
        std::string text;
        XftFont* font = nullptr;
        XftColor color{};
        bool colorAllocated = false;
    };
    void open(Line& line, const std::string& text, double points, double whiteLevel);
    void release(Line& line);
    int lineHeight(const Line& line) const;
    void paintLine(XftDraw* draw, const Line& line, int width, int top) const;

    Display* display_;
    int screen_;
    Line headline_;
    Line hint_;
};

}  // namespace corvane::x11
