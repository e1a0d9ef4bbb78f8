// Every control command through the real corvane client against the real corvane-host, on a private
// X display with a real window manager, checked with the X tools a user would trust.

#include "support/FreePorts.h"
#include "support/Process.h"
#include "support/XSession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ControlEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        x = std::make_unique<XSession>();
        auto apps = x->home() / ".local/share/applications";
        std::filesystem::create_directories(apps);
        std::ofstream(apps / "corvane-test-eyes.desktop")
            << "[Desktop Entry]\nType=Application\n"
               "Name=Corvane Test Eyes\n"
               "Exec=xeyes -geometry 220x180+30+30 -title \"Corvane Test Eyes\"\n";
        std::ofstream(x->home() / "hello.txt") << "hello";

        auto shown = x->run({CORVANE_HOST_BINARY, "password", "show"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        password = shown.out.substr(0, 6);
        base = freePortBase();
        host = x->spawn({CORVANE_HOST_BINARY, "--headless", "--listen", "127.0.0.1", "--port-base",
                         std::to_string(base)});
        ASSERT_TRUE(waitForPort(base, 20s)) << host->stderrText();
    }

    static void TearDownTestSuite()
    {
        if (launchedPid > 0) ::kill(launchedPid, SIGKILL);
        if (host) {
            host->signal(SIGTERM);
            host->wait(10s);
        }
        host.reset();
        x.reset();
    }

    // Runs `corvane --json ARGS...`; the reply's data object, or a failure with the output.
    static RunResult client(std::vector<std::string> args, const std::string& input = {})
    {
        std::vector<std::string> argv{CORVANE_CLIENT_BINARY, "--port-base", std::to_string(base), "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto env = x->env();
        env["CORVANE_PASSWORD"] = password;
        if (input.empty()) return run(argv, env, 30s);
        auto file = x->home() / "stdin.txt";
        std::ofstream(file) << input;
        std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + file.string()};
        shell.insert(shell.end(), argv.begin(), argv.end());
        return run(shell, env, 30s);
    }

    static json data(const RunResult& result)
    {
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return json::parse(result.out, nullptr, false);
    }

    static inline std::unique_ptr<XSession> x;
    static inline std::unique_ptr<ChildProcess> host;
    static inline std::string password;
    static inline std::uint16_t base = 0;
    static inline pid_t launchedPid = -1;
};

TEST_F(ControlEndToEnd, LaunchListResizeARealApplication)
{
    auto apps = data(client({"apps", "--no-icons"}));
    bool listed = false;
    for (const auto& app : apps["apps"])
        listed = listed || app.value("bundleId", "") == "corvane-test-eyes.desktop";
    EXPECT_TRUE(listed) << apps.dump();

    auto launched =
        data(client({"launch", "--bundle-id", "corvane-test-eyes.desktop", "--wait-ms", "10000"}));
    ASSERT_TRUE(launched.contains("pid")) << launched.dump();
    launchedPid = launched["pid"].get<pid_t>();
    ASSERT_FALSE(launched["windows"].empty()) << launched.dump();

    auto windows = data(client({"windows"}));
    std::uint32_t id = 0;
    for (const auto& w : windows["windows"])
        if (w.value("title", "") == "Corvane Test Eyes") id = w["windowId"].get<std::uint32_t>();
    ASSERT_NE(id, 0u) << windows.dump();

    auto resized = data(client({"resize", std::to_string(id), "400", "300"}));
    EXPECT_EQ(resized["windowId"], id);
    EXPECT_EQ(resized["frame"]["width"], 400) << resized.dump();
    EXPECT_EQ(resized["frame"]["height"], 300) << resized.dump();
    auto geometry = x->run({"xdotool", "getwindowgeometry", std::to_string(id)});
    EXPECT_NE(geometry.out.find("Geometry: 400x300"), std::string::npos) << geometry.out;

    auto missing = client({"resize", "4294967295", "400", "300"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("NOT_FOUND"), std::string::npos) << missing.err;
}

TEST_F(ControlEndToEnd, ListsTheHomeDirectoryAndRefusesEscapes)
{
    auto listing = data(client({"ls", "~"}));
    bool found = false;
    for (const auto& e : listing["entries"])
        found = found || e.value("name", "") == "hello.txt";
    EXPECT_TRUE(found) << listing.dump();

    auto outside = client({"ls", "/etc"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("ACCESS_DENIED"), std::string::npos) << outside.err;
}

TEST_F(ControlEndToEnd, ClipboardTextCrossesBothWays)
{
    const std::string text = "h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C";
    auto set = client({"clipboard", "set", text});
    ASSERT_EQ(set.status, 0) << set.err;
    auto seen = x->run({"xclip", "-selection", "clipboard", "-o"});
    EXPECT_EQ(seen.out, text);

    auto owner = x->spawn(
        {"xclip", "-selection", "clipboard", "-i", "-loops", "1", (x->home() / "hello.txt").string()});
    ASSERT_TRUE(eventually(
        [&] {
            return x->run({"xclip", "-selection", "clipboard", "-o"}).out == "hello";
        },
        5s));
    // xclip served the probe above and is gone; set it again for the host to read.
    owner = x->spawn({"xclip", "-selection", "clipboard", "-i", (x->home() / "hello.txt").string()});
    EXPECT_TRUE(eventually(
        [&] {
            auto got = client({"clipboard", "get"});
            return got.status == 0 && json::parse(got.out, nullptr, false).value("text", "") == "hello";
        },
        5s));
}

TEST_F(ControlEndToEnd, UnlockAndPrivacyAnswerTruthfully)
{
    auto unlock = client({"unlock", "--password-stdin"}, "not-my-login-password\n");
    EXPECT_EQ(unlock.status, 1);
    EXPECT_NE(unlock.err.find("UNLOCK_DISABLED: remote unlock is turned off on this Mac"), std::string::npos)
        << unlock.err;

    auto privacy = data(client({"privacy", "on"}));
    EXPECT_TRUE(privacy["enabled"].get<bool>()) << privacy.dump();
    EXPECT_TRUE(privacy["inputBlocked"].get<bool>()) << privacy.dump();
    // That client has gone, and with it the last one: the privacy screen came down behind it.
    json state;
    EXPECT_TRUE(eventually([&] {
        state = data(client({"state"}));
        return !state["privacyMode"].get<bool>() && !state["privacyInputBlocked"].get<bool>();
    })) << state.dump();
    EXPECT_FALSE(state["remoteUnlockEnabled"].get<bool>());
}

}  // namespace
}  // namespace corvane::testing
