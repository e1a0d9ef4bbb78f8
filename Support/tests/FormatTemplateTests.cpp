#include "Support/FormatTemplate.h"
#include "Support/L10n.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvane {
namespace {

TEST(FormatTemplateTest, FillsSpecifiersAndLeavesTheRestAsWritten)
{
    struct Case {
        const char* tmpl;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%@ and %@", {"a", "b"}, "a and b"},
        {"%2$@ before %1$@", {"a", "b"}, "b before a"},
        {"%1$@, %1$@ again", {"x"}, "x, x again"},
        {"剩余 %1$@ 分 %2$@ 秒", {"3", "20"}, "剩余 3 分 20 秒"},
        // Missing arguments: the specifier shows instead of reading past the list.
        {"%@ %@", {"a"}, "a %@"},
        {"%3$@", {"a", "b"}, "%3$@"},
        {"%0$@", {"a"}, "%0$@"},
        {"%99999999999999999999$@", {"a"}, "%99999999999999999999$@"},
        // Percent signs that are not ours.
        {"100%%", {"a"}, "100%"},
        {"%%@", {"a"}, "%@"},
        {"50%", {"a"}, "50%"},
        {"%", {}, "%"},
        {"%d %s %1$", {"a"}, "%d %s %1$"},
        {"%1$x", {"a"}, "%1$x"},
        {"", {"a"}, ""},
        // An argument is never expanded again.
        {"%@ %@", {"%@", "b"}, "%@ b"},
        {"%1$@", {"%2$@", "b"}, "%2$@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTemplate(c.tmpl, c.args), c.expected) << c.tmpl;
}

TEST(FormatTemplateTest, ArgumentsOfLReadAsPlainText)
{
    const std::string owned = "owned";
    const std::string_view view = "view";
    EXPECT_EQ(L("未登记 %@ %@ %@ %@", owned, view, "literal", -42), "未登记 owned view literal -42");
    EXPECT_EQ(L("未登记 %@", std::numeric_limits<std::uint64_t>::max()), "未登记 18446744073709551615");
    EXPECT_EQ(L("未登记 %@ %@ %@", 0.1, 2.0, 1e21), "未登记 0.1 2 1e+21");
    // Without arguments the text is not a template.
    EXPECT_EQ(L("未登记 100% %@"), "未登记 100% %@");
}

}  // namespace
}  // namespace corvane
