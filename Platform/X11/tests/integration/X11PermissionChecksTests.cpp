// Against a real X server: Xvfb on a free display number.

#include "Platform/X11/X11PermissionChecks.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::displayNumberFree;
using testing::XvfbServer;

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
