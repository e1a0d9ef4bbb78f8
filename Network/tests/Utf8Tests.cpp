#include "Network/Utf8.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        const char* name;
        Bytes input;
        std::string expected;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"empty", {}, ""},
        {"ascii", {'h', 'i'}, "hi"},
        {"two-byte", {0xC3, 0xA9}, "\xC3\xA9"},
        {"three-byte", {0xE2, 0x82, 0xAC}, "\xE2\x82\xAC"},
        {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, "\xF4\x8F\xBF\xBF"},
        {"U+FFFD itself", {0xEF, 0xBF, 0xBD}, r},
        {"invalid byte then ascii", {0xFF, 0x41}, r + "A"},
        {"lone continuation", {0x80}, r},
        {"two continuations", {0x80, 0xBF}, r + r},
        {"overlong two-byte C0", {0xC0, 0x80}, r + r},
        {"overlong two-byte C1", {0xC1, 0xBF}, r + r},
        {"overlong three-byte", {0xE0, 0x80, 0xAF}, r + r + r},
        {"overlong four-byte", {0xF0, 0x8F, 0xBF, 0xBF}, r + r + r + r},
        {"surrogate", {0xED, 0xA0, 0x80}, r + r + r},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, r + r + r + r},
        {"F5 lead", {0xF5, 0x80}, r + r},
        {"truncated three-byte at end", {0xE2, 0x82}, r},
        {"truncated three-byte before ascii", {0xE2, 0x82, 0x41}, r + "A"},
        {"truncated four-byte before ascii", {0xF0, 0x9F, 0x98, 0x41}, r + "A"},
        {"truncated lead at end", {0x41, 0xC3}, "A" + r},
        {"lead followed by lead", {0xC3, 0xC3, 0xA9}, r + "\xC3\xA9"},
        {"NUL is kept", {0x41, 0x00, 0x42}, std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeUtf8Lossy(c.input), c.expected);
    }
}

}  // namespace
}  // namespace corvane
