#include "Support/SystemLanguage.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane {
namespace {

TEST(SystemLanguageTest, FollowsGettextPrecedence)
{
    using Env = std::map<std::string, std::string, std::less<>>;
    struct Case {
        const char* what;
        Env env;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"LANGUAGE list in order, then the locale",
         {{"LANGUAGE", "ja:en_GB:fr"}, {"LANG", "de_DE.UTF-8"}},
         {"ja", "en_GB", "fr", "de_DE"}},
        {"empty, C and POSIX entries of LANGUAGE skipped",
         {{"LANGUAGE", "::th.UTF-8:C:POSIX:zh_TW:"}, {"LANG", "en_US.UTF-8"}},
         {"th", "zh_TW", "en_US"}},
        {"LANGUAGE ignored under LC_ALL=C",
         {{"LANGUAGE", "ja"}, {"LC_ALL", "C"}, {"LANG", "th_TH.UTF-8"}},
         {}},
        {"LANGUAGE ignored under POSIX", {{"LANGUAGE", "ja"}, {"LANG", "POSIX"}}, {}},
        {"LANGUAGE ignored without any locale", {{"LANGUAGE", "ja"}}, {}},
        {"LC_ALL over LC_MESSAGES and LANG",
         {{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}},
         {"zh_TW"}},
        {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "th_TH.UTF-8"}, {"LANG", "en_US"}}, {"th_TH"}},
        {"empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "ja_JP.eucJP"}}, {"ja_JP"}},
        {"modifier dropped", {{"LANG", "sr_RS.UTF-8@latin"}}, {"sr_RS"}},
        {"modifier without codeset dropped", {{"LANG", "de_DE@euro"}}, {"de_DE"}},
        {"C.UTF-8 is no language", {{"LANG", "C.UTF-8"}}, {}},
    };
    for (const auto& c : cases) {
        const EnvironmentLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(systemPreferredLanguages(lookup), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace corvane
