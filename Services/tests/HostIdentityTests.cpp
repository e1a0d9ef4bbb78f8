#include "Services/HostIdentity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvane {
namespace {

TEST(HostIdentityTest, PrettyHostnameFromMachineInfo)
{
    const struct {
        const char* text;
        std::optional<std::string> name;
    } cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\nDEPLOYMENT=dev\n", "Ada's Laptop"},
        {"PRETTY_HOSTNAME='Lab \"7\"'", "Lab \"7\""},
        {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"", "say \"hi\""},
        {"  PRETTY_HOSTNAME=Padded  \r\n", "Padded"},
        {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"", std::nullopt},
        {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
        {"XPRETTY_HOSTNAME=Other\n", std::nullopt},
        {"", std::nullopt},
        {"PRETTY_HOSTNAME=\"unterminated", "\"unterminated"},
        {"PRETTY_HOSTNAME=\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePrettyHostname(c.text), c.name) << c.text;
}

TEST(HostIdentityTest, DisplayNameFallsBackToTheHostName)
{
    auto dir = std::filesystem::temp_directory_path() / ("corvane-identity-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "pretty") << "PRETTY_HOSTNAME=\"Render Box\"\n";
        std::ofstream(dir / "plain") << "CHASSIS=server\n";
    }
    EXPECT_EQ(hostDisplayName(dir / "pretty"), "Render Box");
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(hostDisplayName(dir / "plain"), name);
    EXPECT_EQ(hostDisplayName(dir / "missing"), name);
    std::filesystem::remove_all(dir);
}

TEST(HostIdentityTest, HomeDirectoryHasItsLinksResolved)
{
    auto dir = std::filesystem::temp_directory_path() / ("corvane-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const char* saved = std::getenv("HOME");
    std::string previous = saved ? saved : "";
    ::setenv("HOME", (dir / "link").c_str(), 1);
    EXPECT_EQ(resolvedHomeDirectory(), std::filesystem::canonical(dir / "real").string());
    if (saved) {
        ::setenv("HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane
