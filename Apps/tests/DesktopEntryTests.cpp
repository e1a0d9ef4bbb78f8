#include "Apps/DesktopEntry.h"

#include "Apps/AppConstants.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

const std::vector<std::string> kTaiwan = localeCandidates("zh-Hant");

TEST(DesktopEntryTest, ParsesFields)
{
    auto entry = parseDesktopEntry(
        "# comment\n\n[Desktop Entry]\r\nType=Application\nName = "
        "Tea\\sTimer\nName[zh_CN]=茶\nName[zh_TW]=計時\n"
        "Version=1.5\nX-AppVersion=2.0.1\nExec=tea %U\nIcon=tea\nCategories=Utility;Clock\\;Timer;\n"
        "[Desktop Action New]\nName=Other\nExec=evil\n",
        kTaiwan);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "計時");
    EXPECT_EQ(entry->version, "2.0.1");
    EXPECT_EQ(entry->exec, "tea %U");
    EXPECT_EQ(entry->icon, "tea");
    EXPECT_EQ(entry->categories, (std::vector<std::string>{"Utility", "Clock;Timer"}));
    EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nType=Application\nName=Tea Timer\n", kTaiwan)->name,
              "Tea Timer");
    EXPECT_EQ(
        parseDesktopEntry("[Desktop Entry]\nType=Application\nName=A\\tB\\nC\\\\D\\rE\\qF\\\n", {})->name,
        "A\tB\nC\\D\rE\\qF\\");
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nType=Application\nName=A\n", {})->version);
}

TEST(DesktopEntryTest, LocalisedNamePicksTheBestCandidate)
{
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\n"
        "Name[de_AT]=Dateien AT\nName[sr@latin]=Datoteke\nName[zh_CN]=文件\n";
    struct Case {
        const char* code;
        const char* name;
    } cases[] = {
        {"de_AT.UTF-8", "Dateien AT"},
        {"de_CH", "Dateien"},
        {"sr_RS@latin", "Datoteke"},
        {"zh-Hans", "文件"},
        {"zh-Hant", "Files"},
        {"en", "Files"},
        {"C", "Files"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDesktopEntry(text, localeCandidates(c.code))->name, c.name) << c.code;
    }
}

TEST(DesktopEntryTest, MalformedTextIsRefused)
{
    const std::string big =
        "[Desktop Entry]\nType=Application\nName=x\nComment=" + std::string(apps::kMaxDesktopFileSize, 'a') +
        "\n";
    const char* cases[] = {
        "",
        "Type=Application\nName=A\n[Desktop Entry]\n",        // key before any group
        "[Desktop Entry]\nType=Application\nName=A\njunk\n",  // not key=value
        "[Desktop Entry\nType=Application\nName=A\n",         // broken header
        "[Desktop Entry]\nType=Application\n",                // no Name
        "[Desktop Entry]\nName=A\n",                          // no Type
        "[Other]\nType=Application\nName=A\n",                // no main group
        "[Desktop Entry]\nType=Application\nName=A\n[Desktop Entry]\nName=B\n",
        "[Desktop Entry]\nType=Application\nName=\xff\xfe\n",  // not UTF-8
        "[Desktop Entry]\nType=Application\n=A\n",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parseDesktopEntry(text, {})) << text;
    EXPECT_FALSE(parseDesktopEntry(big, {}));
}

TEST(DesktopEntryTest, VisibilityRules)
{
    auto exists = [](std::string_view program) { return program == "present"; };
    const std::vector<std::string> desktops{"XFCE", "GNOME"};
    struct Case {
        const char* keys;
        bool listed;
        bool launchable;
    } cases[] = {
        {"", true, true},
        {"NoDisplay=true\n", false, true},
        {"Hidden=true\n", false, false},
        {"OnlyShowIn=KDE;\n", false, true},
        {"OnlyShowIn=KDE;GNOME;\n", true, true},
        {"NotShowIn=XFCE;\n", false, true},
        {"TryExec=present\n", true, true},
        {"TryExec=missing\n", false, false},
    };
    for (const auto& c : cases) {
        auto entry = parseDesktopEntry(
            std::string("[Desktop Entry]\nType=Application\nName=A\nExec=a\n") + c.keys, {});
        ASSERT_TRUE(entry) << c.keys;
        EXPECT_EQ(isListed(*entry, desktops, exists), c.listed) << c.keys;
        EXPECT_EQ(isLaunchable(*entry, exists), c.launchable) << c.keys;
    }
    auto link = parseDesktopEntry("[Desktop Entry]\nType=Link\nName=A\nURL=x\n", {});
    EXPECT_FALSE(isListed(*link, desktops, exists));
    auto noExec = parseDesktopEntry("[Desktop Entry]\nType=Application\nName=A\n", {});
    EXPECT_FALSE(isLaunchable(*noExec, exists));
    auto onlyElsewhere =
        parseDesktopEntry("[Desktop Entry]\nType=Application\nName=A\nExec=a\nOnlyShowIn=KDE;\n", {});
    EXPECT_FALSE(isListed(*onlyElsewhere, {}, exists));
}

TEST(DesktopEntryTest, FindsExecutablesOnlyOnAbsolutePathEntries)
{
    EXPECT_TRUE(executableExists("sh", "relative:/usr/bin:/bin"));
    EXPECT_TRUE(executableExists("/bin/sh", ""));
    EXPECT_FALSE(executableExists("sh", "bin:.:"));
    EXPECT_FALSE(executableExists("./sh", "/bin"));
    EXPECT_FALSE(executableExists("no-such-program-here", "/usr/bin:/bin"));
    EXPECT_FALSE(executableExists("", "/usr/bin"));
}

}  // namespace
}  // namespace corvane
