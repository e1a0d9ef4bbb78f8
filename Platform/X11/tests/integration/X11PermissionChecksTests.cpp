// Against a real X server: Xvfb on a free display number.

#include "Platform/X11/X11PermissionChecks.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool displayNumberFree(int number)
{
    return !fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
           !fs::exists("/tmp/.X" + std::to_string(number) + "-lock");
}

class XvfbServer {
public:
    XvfbServer()
    {
        std::mt19937 rng(std::random_device{}());
        std::uniform_int_distribution<int> pick(200, 900);
        for (int attempt = 0; attempt < 10 && !process_; ++attempt) {
            int number = pick(rng);
            if (!displayNumberFree(number)) continue;
            auto process = std::make_unique<testing::ChildProcess>(
                std::vector<std::string>{"/usr/bin/Xvfb", ":" + std::to_string(number), "-nolisten", "tcp",
                                         "-screen", "0", "640x480x24"});
            auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
            // Another test may have taken the number meanwhile: Xvfb then exits, and we try the next.
            for (int i = 0; i < 200 && !fs::exists(socket) && !process->wait(0ms); ++i)
                std::this_thread::sleep_for(25ms);
            if (fs::exists(socket) && !process->wait(0ms)) {
                name_ = ":" + std::to_string(number);
                process_ = std::move(process);
            }
        }
    }
    ~XvfbServer()
    {
        if (!process_) return;
        process_->signal(SIGTERM);
        if (!process_->wait(5s)) process_->signal(SIGKILL);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return process_ != nullptr; }
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<testing::ChildProcess> process_;
    std::string name_;
};

class DisplayVariable {
public:
    explicit DisplayVariable(const char* value)
    {
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        if (value)
            ::setenv("DISPLAY", value, 1);
        else
            ::unsetenv("DISPLAY");
    }
    ~DisplayVariable()
    {
        if (old_)
            ::setenv("DISPLAY", old_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> old_;
};

TEST(X11PermissionChecksTest, XvfbGrantsBothAndTheManagerReportsThem)
{
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start";

    X11PermissionChecks fixed(server.name());
    EXPECT_TRUE(fixed.screenRecording()) << fixed.screenRecordingProblem();
    EXPECT_TRUE(fixed.accessibility()) << fixed.accessibilityProblem();
    EXPECT_EQ(fixed.screenRecordingProblem(), "");

    DisplayVariable display(server.name().c_str());
    PermissionManager::install(std::make_shared<X11PermissionChecks>());
    EXPECT_EQ(PermissionManager::current(), (PermissionStatus{true, true}));
    PermissionManager::install(nullptr);
}

TEST(X11PermissionChecksTest, NoDisplayGrantsNothingAndSaysWhy)
{
    {
        DisplayVariable unset(nullptr);
        X11PermissionChecks fromEnvironment;
        EXPECT_FALSE(fromEnvironment.screenRecording());
        EXPECT_FALSE(fromEnvironment.accessibility());
        EXPECT_EQ(fromEnvironment.screenRecordingProblem(), "DISPLAY is not set");
    }
    int unused = 901;
    while (!displayNumberFree(unused))
        ++unused;
    X11PermissionChecks absent(":" + std::to_string(unused));
    EXPECT_FALSE(absent.screenRecording());
    EXPECT_FALSE(absent.accessibility());
    EXPECT_EQ(absent.accessibilityProblem(), "cannot open the display :" + std::to_string(unused));
}

}  // namespace
}  // namespace corvane
