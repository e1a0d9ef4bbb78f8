// Lock state, remote unlock and the privacy screen through the real corvane client against the
// real corvane-host, on a private X display with a window manager and a mock logind on a private
// bus.

#include "support/DbusMock.h"
#include "support/FreePorts.h"
#include "support/Process.h"
#include "support/XSession.h"
#include "support/XwdImage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kLoginPassword = "Sésame-Ж 1";
constexpr int kScreens = 2;

class SystemEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XSession::Options options;
        options.extraScreens = {"640x480x24"};
        x = std::make_unique<XSession>(options);
        mock = std::make_unique<DbusMock>();
        auto config = x->home() / ".config" / "corvane";
        std::filesystem::create_directories(config);
        std::ofstream(config / "settings.json")
            << R"({"allowRemoteUnlock": true, "lockOnDisconnect": true, "autoPrivacyMode": false})";

        auto shown = x->run({CORVANE_HOST_BINARY, "password", "show"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        password = shown.out.substr(0, 6);
        base = freePortBase();
        host = x->spawn(
            {CORVANE_HOST_BINARY, "--headless", "--listen", "127.0.0.1", "--port-base", std::to_string(base)},
            mock->env());
        ASSERT_TRUE(waitForPort(base, 20s)) << host->stderrText();
    }

    static void TearDownTestSuite()
    {
        if (host) {
            host->signal(SIGTERM);
            host->wait(10s);
        }
        host.reset();
        mock.reset();
        x.reset();
    }

    // Tests share the host when run in one process: each starts unlocked.
    void SetUp() override
    {
        mock->setLockedHint(false);
        ASSERT_TRUE(eventually([] { return !hostState().value("locked", true); }, 15s));
    }

    static std::map<std::string, std::string> clientEnv()
    {
        auto env = x->env();
        for (const auto& [k, v] : mock->env())
            env[k] = v;
        env["CORVANE_PASSWORD"] = password;
        return env;
    }

    static std::vector<std::string> clientArgv(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{CORVANE_CLIENT_BINARY, "--port-base", std::to_string(base), "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    static RunResult client(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s)
    {
        return run(clientArgv(args), clientEnv(), timeout);
    }

    // `corvane unlock` with the login password on standard input.
    static RunResult unlock(const std::string& loginPassword)
    {
        auto file = x->home() / "login-password.txt";
        std::ofstream(file) << loginPassword << "\n";
        std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + file.string()};
        auto argv = clientArgv({"unlock", "--password-stdin"});
        shell.insert(shell.end(), argv.begin(), argv.end());
        auto result = run(shell, clientEnv(), 40s);
        std::filesystem::remove(file);
        return result;
    }

    static json hostState()
    {
        auto result = client({"state"});
        EXPECT_EQ(result.status, 0) << result.err;
        return json::parse(result.out, nullptr, false);
    }

    // A client that stays connected, printing every HOST_STATE it receives.
    static std::unique_ptr<ChildProcess> watcher()
    {
        auto watching = std::make_unique<ChildProcess>(clientArgv({"state", "--watch"}), clientEnv());
        EXPECT_TRUE(eventually([&] { return !watching->stdoutText().empty(); }, 15s))
            << watching->stderrText();
        return watching;
    }

    // Every HOST_STATE line printed so far, as JSON.
    static std::vector<json> statesOf(const ChildProcess& watching)
    {
        std::vector<json> states;
        std::istringstream lines(watching.stdoutText());
        for (std::string line; std::getline(lines, line);) {
            auto state = json::parse(line, nullptr, false);
            if (state.is_object()) states.push_back(state);
        }
        return states;
    }

    // The host's identifier of the window with this title; 0 while it has none.
    static std::uint32_t windowTitled(const std::string& title)
    {
        auto windows = json::parse(client({"windows"}).out, nullptr, false);
        if (!windows.is_object()) return 0;
        for (const auto& w : windows["windows"])
            if (w.value("title", "") == title) return w["windowId"].get<std::uint32_t>();
        return 0;
    }

    static std::optional<XwdImage> screenshot(int screen)
    {
        auto display = x->display() + "." + std::to_string(screen);
        auto result = x->run({"xwd", "-root", "-silent", "-display", display}, 20s);
        if (result.status != 0) return std::nullopt;
        return XwdImage::parse(result.out);
    }

    static inline std::unique_ptr<XSession> x;
    static inline std::unique_ptr<DbusMock> mock;
    static inline std::unique_ptr<ChildProcess> host;
    static inline std::string password;
    static inline std::uint16_t base = 0;
};

TEST_F(SystemEndToEnd, LockAndUnlockArePushedToAConnectedClient)
{
    auto watching = watcher();
    ASSERT_FALSE(statesOf(*watching).empty());
    EXPECT_EQ(statesOf(*watching).back().value("locked", true), false);

    mock->setLockedHint(true);
    mock->emitLock();
    EXPECT_TRUE(eventually([&] { return statesOf(*watching).back().value("locked", false); }, 15s))
        << watching->stdoutText();
    // The lock signal is followed by a second reading; only a change is announced.
    const auto pushedWhileLocked = statesOf(*watching).size();

    mock->setLockedHint(false);
    mock->emitUnlock();
    EXPECT_TRUE(eventually([&] { return !statesOf(*watching).back().value("locked", true); }, 15s))
        << watching->stdoutText();
    // Past the second reading after the unlock signal, which must not announce anything again.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(statesOf(*watching).size(), pushedWhileLocked + 1) << watching->stdoutText();
}

TEST_F(SystemEndToEnd, RemoteUnlockTypesIntoTheLockerAndLocksOutAfterThreeFailures)
{
    auto startLocker = [] {
        auto locker = x->spawn(
            {CORVANE_TEST_LOCKER, "--password", kLoginPassword, "--session-path", mock->sessionPath()},
            mock->env());
        EXPECT_TRUE(eventually([&] { return locker->stdoutText().find("locked") != std::string::npos; }, 15s))
            << locker->stderrText();
        EXPECT_TRUE(eventually([] { return hostState().value("locked", false); }, 15s));
        return locker;
    };

    auto locker = startLocker();
    auto wrong = unlock("not the password");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("UNLOCK_FAILED"), std::string::npos) << wrong.err;
    EXPECT_TRUE(eventually([&] { return locker->stdoutText().find("wrong") != std::string::npos; }));

    auto right = unlock(kLoginPassword);
    ASSERT_EQ(right.status, 0) << right.err;
    auto reply = json::parse(right.out, nullptr, false);
    EXPECT_EQ(reply.value("unlocked", false), true) << right.out;
    EXPECT_EQ(reply.value("alreadyUnlocked", true), false) << right.out;
    EXPECT_EQ(locker->wait(10s), 0) << locker->stdoutText();
    EXPECT_FALSE(hostState().value("locked", true));

    // Not locked: nothing is typed, and the client hears so.
    auto already = unlock(kLoginPassword);
    ASSERT_EQ(already.status, 0) << already.err;
    EXPECT_EQ(json::parse(already.out, nullptr, false).value("alreadyUnlocked", false), true) << already.out;

    locker = startLocker();
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto failed = unlock("guess " + std::to_string(attempt));
        EXPECT_NE(failed.err.find("UNLOCK_FAILED"), std::string::npos) << failed.err;
    }
    auto refused = unlock(kLoginPassword);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("RATE_LIMITED"), std::string::npos) << refused.err;
    EXPECT_TRUE(hostState().value("remoteUnlockRateLimited", false));
    EXPECT_EQ(locker->stdoutText().find("unlocked"), std::string::npos) << "nothing typed while locked out";
}

// True when nothing but black is in the rectangle.
bool allBlack(const XwdImage& image, int left, int top, int width, int height)
{
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (image.at(x, y) != 0) return false;
    return true;
}

TEST_F(SystemEndToEnd, ThePrivacyScreenHidesTheDesktopButLetsInjectedClicksThrough)
{
    auto watching = watcher();
    auto recorder = x->spawn({which("xev"), "-geometry", "300x200+100+100", "-name", "corvane-under"});
    std::uint32_t id = 0;
    ASSERT_TRUE(eventually([&] { return (id = windowTitled("corvane-under")) != 0; }, 15s));

    auto on = client({"privacy", "on"});
    ASSERT_EQ(on.status, 0) << on.err;
    auto reply = json::parse(on.out, nullptr, false);
    EXPECT_EQ(reply.value("enabled", false), true) << on.out;
    EXPECT_EQ(reply.value("inputBlocked", false), true) << on.out;
    for (int screen = 0; screen < kScreens; ++screen) {
        SCOPED_TRACE(screen);
        std::optional<XwdImage> shot;
        ASSERT_TRUE(eventually([&] {
            shot = screenshot(screen);
            return shot && allBlack(*shot, 0, 0, 40, 40);
        }));
        const int w = shot->width, h = shot->height;
        EXPECT_TRUE(allBlack(*shot, w - 40, h - 40, 40, 40));
        if (screen == 0) {
            EXPECT_TRUE(allBlack(*shot, 100, 100, 300, 100)) << "the window must be hidden";
        }
        EXPECT_FALSE(allBlack(*shot, w / 2 - 250, h / 2 - 40, 500, 80)) << "the notice is drawn";
    }
    EXPECT_TRUE(hostState().value("privacyMode", false));

    auto clicked = client({"click", std::to_string(id), "40", "30"});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    EXPECT_TRUE(eventually([&] { return recorder->stdoutText().find("ButtonPress") != std::string::npos; }))
        << recorder->stdoutText().substr(0, 2000);

    auto off = client({"privacy", "off"});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_TRUE(eventually([&] {
        auto shot = screenshot(0);
        return shot && !allBlack(*shot, 110, 130, 280, 150);
    })) << "the desktop is visible again";
    EXPECT_EQ(mock->callsOf("Lock"), 0);
}

TEST_F(SystemEndToEnd, RemoteInputIsDroppedWhileTheScreenIsLocked)
{
    auto recorder = x->spawn({which("xev"), "-geometry", "300x200+100+100", "-name", "corvane-input"});
    std::uint32_t id = 0;
    ASSERT_TRUE(eventually([&] { return (id = windowTitled("corvane-input")) != 0; }, 15s));

    mock->setLockedHint(true);
    ASSERT_TRUE(eventually([] { return hostState().value("locked", false); }, 15s));
    auto typed = client({"type", std::to_string(id), "q"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(recorder->stdoutText().find("(keysym 0x71, q)"), std::string::npos)
        << "typed into a locked session";

    mock->setLockedHint(false);
    ASSERT_TRUE(eventually([] { return !hostState().value("locked", true); }, 15s));
    typed = client({"type", std::to_string(id), "w"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_TRUE(eventually([&] {
        return recorder->stdoutText().find("(keysym 0x77, w)") != std::string::npos;
    })) << recorder->stdoutText().substr(0, 2000);
    EXPECT_EQ(recorder->stdoutText().find("(keysym 0x71, q)"), std::string::npos);
}

TEST_F(SystemEndToEnd, TheLastClientLeavingRemovesThePrivacyScreenAndLocks)
{
    auto window = x->spawn({which("xev"), "-geometry", "300x200+100+100", "-name", "corvane-desk"});
    auto first = watcher();
    auto second = watcher();
    ASSERT_TRUE(eventually([] {
        auto shot = screenshot(0);
        return shot && !allBlack(*shot, 110, 130, 280, 150);
    }));
    auto on = client({"privacy", "on"});
    ASSERT_EQ(on.status, 0) << on.err;
    ASSERT_TRUE(hostState().value("privacyMode", false));

    first->signal(SIGTERM);
    first->wait(5s);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(hostState().value("privacyMode", false)) << "one client is still connected";
    EXPECT_EQ(mock->callsOf("Lock"), 0);

    second->signal(SIGTERM);
    second->wait(5s);
    EXPECT_TRUE(eventually([] { return mock->callsOf("Lock") == 1; }, 10s)) << host->stderrText();
    EXPECT_FALSE(hostState().value("privacyMode", true));
    EXPECT_TRUE(eventually([] {
        auto shot = screenshot(0);
        return shot && !allBlack(*shot, 110, 130, 280, 150);
    })) << "the desktop is visible again";
}

}  // namespace
}  // namespace corvane::testing
