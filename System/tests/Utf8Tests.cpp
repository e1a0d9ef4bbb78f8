#include "System/Utf8.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(RepairUtf8, KeepsValidTextAndReplacesEachMaximalIllFormedSubpart)
{
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "abc", "abc"},
        {"multi-byte", "h\xC3\xA9llo \xE4\xB8\x96 \xF0\x9F\x8E\x89",
         "h\xC3\xA9llo \xE4\xB8\x96 \xF0\x9F\x8E\x89"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated in the middle", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
        {"truncated at the end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"latin-1 bytes", "caf\xE9", "caf\xEF\xBF\xBD"},
        {"embedded zero", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairUtf8(c.in), c.out);
    }
}

TEST(Latin1, RoundTripsEveryLatin1CharacterAndRefusesTheRest)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string utf8 = utf8FromLatin1(all);
    EXPECT_EQ(repairUtf8(utf8), utf8);
    EXPECT_EQ(utf8FromLatin1("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(latin1FromUtf8(utf8), all);

    EXPECT_EQ(latin1FromUtf8("\xE2\x82\xAC"), std::nullopt);  // euro sign
    EXPECT_EQ(latin1FromUtf8("\xC5\x93"), std::nullopt);      // U+0153
    EXPECT_EQ(latin1FromUtf8(""), "");
}

}  // namespace
}  // namespace corvane
