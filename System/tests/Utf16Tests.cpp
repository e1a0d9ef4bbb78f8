#include "System/Utf16.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Utf16FromUtf8Lossy, DecodesAndReplacesEachMaximalIllFormedSubpart)
{
    const struct {
        const char* name;
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"ascii", "abc", u"abc"},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00e9\u20ac"},
        {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", {char16_t(0xD83D), char16_t(0xDE00)}},
        {"highest scalar", "\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}},
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated in the middle", "a\xE2\x82z", u"a\uFFFDz"},
        {"truncated at the end", "a\xF0\x9F\x98", u"a\uFFFD"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"never a lead byte", "\xFF\xFE", u"\uFFFD\uFFFD"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto units = utf16FromUtf8Lossy(asBytes(c.utf8));
        EXPECT_EQ(std::u16string(units.begin(), units.end()), c.units);
        EXPECT_LE(units.size(), c.utf8.size());
    }
}

}  // namespace
}  // namespace corvane
