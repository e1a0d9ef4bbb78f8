#include "App/Client/SecretInput.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

TEST(SecretInputTest, ReadsOneLineWithoutItsEnding)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"secret\n", "secret"},         {"secret\r\nnext line\n", "secret"},
        {"no newline", "no newline"},   {"a\rb\n", "a\rb"},
        {"trailing\r", "trailing"},     {"\n", ""},
        {"  spaced  \n", "  spaced  "},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        EXPECT_EQ(readSecretLine(in).view(), c.expected) << c.input;
    }
}

TEST(SecretInputTest, RefusesNoInputAndOverlongLines)
{
    std::istringstream empty("");
    EXPECT_THROW(readSecretLine(empty), SecretInputError);
    std::istringstream longest(std::string(SecretText::kMaxLength, 'x') + "\n");
    EXPECT_EQ(readSecretLine(longest).view().size(), SecretText::kMaxLength);
    std::istringstream tooLong(std::string(SecretText::kMaxLength + 1, 'x'));
    EXPECT_THROW(readSecretLine(tooLong), SecretInputError);
    EXPECT_THROW(SecretText(std::string(SecretText::kMaxLength + 1, 'x')), SecretInputError);
}

}  // namespace
}  // namespace corvane
