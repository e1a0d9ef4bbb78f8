#include "Apps/ExecLine.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Args = std::vector<std::string>;

TEST(ExecLineTest, ExpandsFieldCodes)
{
    const ExecContext context{"tea-icon", "Tea Timer", "/apps/tea.desktop"};
    struct Case {
        const char* exec;
        Args argv;
    } cases[] = {
        {"tea", {"tea"}},
        {"tea %U", {"tea"}},
        {"tea %f %F %u %d %D %n %N %v %m", {"tea"}},
        {"tea --file=%f", {"tea", "--file="}},
        {"tea %i", {"tea", "--icon", "tea-icon"}},
        {"tea --name=%c %k", {"tea", "--name=Tea Timer", "/apps/tea.desktop"}},
        {"tea 100%%", {"tea", "100%"}},
        {"  tea\t -x  ", {"tea", "-x"}},
        {R"("/opt/My App/tea" "a b" "q\"uote" "\$HOME" "back\\slash" "")",
         {"/opt/My App/tea", "a b", "q\"uote", "$HOME", "back\\slash", ""}},
        {"sh -c $(reboot);|&>x", {"sh", "-c", "$(reboot);|&>x"}},  // no shell ever sees it
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandExec(c.exec, context), c.argv) << c.exec;

    EXPECT_EQ(expandExec("tea %i %k", {}), (Args{"tea"}));
}

TEST(ExecLineTest, RefusesBrokenOrHostileLines)
{
    const char* cases[] = {
        "",           "   ",           "%U",         "tea %x",    "tea %",
        "tea 50%",    "tea --x=%i",    "\"tea",      "tea \"a b", "tea \"a\"b",
        "tea a\"b\"", R"(tea "a\qb")", R"(tea "a\)", "\"\" arg",  "tea %Z",
    };
    for (const char* exec : cases)
        EXPECT_THROW(expandExec(exec, {"i", "n", "/k"}), ExecLineError) << exec;
}

}  // namespace
}  // namespace corvane
