#include "Platform/X11/X11ShieldNotice.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace corvane::x11 {

namespace {

constexpr double kHeadlinePoints = 15;
constexpr double kHintPoints = 11;
constexpr double kHeadlineWhite = 0.45;
constexpr double kHintWhite = 0.3;
constexpr int kLineGap = 6;  // pixels between the two lines

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
struct CharSetDeleter {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

// The characters of `text`, so that fontconfig prefers a font that has them (a translated notice
// may need CJK or Thai glyphs that the default sans font lacks). Stops at invalid UTF-8.
std::unique_ptr<FcCharSet, CharSetDeleter> charactersOf(const std::string& text)
{
    std::unique_ptr<FcCharSet, CharSetDeleter> set(FcCharSetCreate());
    if (!set) return set;
    const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
    int left = static_cast<int>(text.size());
    while (left > 0) {
        FcChar32 character = 0;
        const int used = FcUtf8ToUcs4(bytes, &character, left);
        if (used <= 0) break;
        FcCharSetAddChar(set.get(), character);
        bytes += used;
        left -= used;
    }
    return set;
}

}  // namespace

NoticePainter::NoticePainter(Display* display, int screen, const ShieldNotice& notice)
    : display_(display), screen_(screen)
{
    open(headline_, notice.headline, kHeadlinePoints, kHeadlineWhite);
    open(hint_, notice.emergencyHint, kHintPoints, kHintWhite);
}

NoticePainter::~NoticePainter()
{
    release(headline_);
    release(hint_);
}

void NoticePainter::open(Line& line, const std::string& text, double points, double whiteLevel)
{
    line.text = text;
    const auto level = static_cast<unsigned short>(std::lround(whiteLevel * 0xffff));
    const XRenderColor render{level, level, level, 0xffff};
    line.colorAllocated = XftColorAllocValue(display_, DefaultVisual(display_, screen_),
                                             DefaultColormap(display_, screen_), &render, &line.color);
    if (!line.colorAllocated || text.empty()) return;

    PatternPtr pattern(FcPatternCreate());
    if (!pattern) return;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddDouble(pattern.get(), FC_SIZE, points);
    if (auto characters = charactersOf(text))
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, characters.get());
    FcResult result = FcResultNoMatch;
    // XftFontMatch fills in the screen's DPI and the defaults; the match becomes the font's own.
    FcPattern* match = XftFontMatch(display_, screen_, pattern.get(), &result);
    if (match) {
        line.font = XftFontOpenPattern(display_, match);
        if (!line.font) FcPatternDestroy(match);
    }
    // Whatever sans font there is beats no text at all.
    if (!line.font) line.font = XftFontOpen(display_, screen_, XFT_SIZE, XftTypeDouble, points, nullptr);
}

void NoticePainter::release(Line& line)
{
    if (line.font) XftFontClose(display_, line.font);
    if (line.colorAllocated)
        XftColorFree(display_, DefaultVisual(display_, screen_), DefaultColormap(display_, screen_),
                     &line.color);
    line = Line{};
}

XftDrawPtr NoticePainter::drawFor(Window window) const
{
    return XftDrawPtr(XftDrawCreate(display_, window, DefaultVisual(display_, screen_),
                                    DefaultColormap(display_, screen_)));
}

int NoticePainter::lineHeight(const Line& line) const
{
    return line.font ? line.font->ascent + line.font->descent : 0;
}

void NoticePainter::paintLine(XftDraw* draw, const Line& line, int width, int top) const
{
    if (!line.font || !line.colorAllocated || line.text.empty()) return;
    const auto* bytes = reinterpret_cast<const FcChar8*>(line.text.data());
    const int length = static_cast<int>(line.text.size());
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display_, line.font, bytes, length, &extents);
    const int x = (width - extents.xOff) / 2;
    XftDrawStringUtf8(draw, &line.color, line.font, x, top + line.font->ascent, bytes, length);
}

void NoticePainter::paint(XftDraw* draw, int width, int height) const
{
    if (!draw) return;
    const int headlineHeight = lineHeight(headline_);
    const int hintHeight = lineHeight(hint_);
    const int total = headlineHeight + (headlineHeight && hintHeight ? kLineGap : 0) + hintHeight;
    const int top = (height - total) / 2;
    paintLine(draw, headline_, width, top);
    paintLine(draw, hint_, width, top + total - hintHeight);
}

}  // namespace corvane::x11
