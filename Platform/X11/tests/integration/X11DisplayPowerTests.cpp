// Display power against a real X server (Xvfb: a screen saver, no DPMS), watched from a second
// connection through the screen saver extension.

#include "Platform/X11/X11DisplayPower.h"

#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

// Xlib last: its macros (None, Bool) break the test framework's headers.
#include "Platform/X11/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

struct SaverState {
    bool active = false;
    unsigned long idleMs = 0;
};

// What the server says of its screen saver and of the time since the last input.
SaverState saverState(Display* d)
{
    std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
    if (!info || !XScreenSaverQueryInfo(d, DefaultRootWindow(d), info.get()))
        throw std::runtime_error("no screen saver info");
    return {info->state == ScreenSaverOn, info->idle};
}

class X11DisplayPowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<testing::XvfbServer>();
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
        probe.reset(XOpenDisplay(server->name().c_str()));
        ASSERT_TRUE(probe);
        int event = 0, error = 0;
        ASSERT_TRUE(XScreenSaverQueryExtension(probe.get(), &event, &error));
        power = std::make_unique<X11DisplayPower>(server->name());
    }

    // The saver starts after `seconds` without input.
    void setSaverTimeout(int seconds)
    {
        XSetScreenSaver(probe.get(), seconds, 0, DefaultBlanking, DefaultExposures);
        XSync(probe.get(), False);
    }
    bool saverActive() { return saverState(probe.get()).active; }
    void resetSaver()
    {
        XResetScreenSaver(probe.get());
        XSync(probe.get(), False);
        ASSERT_TRUE(eventually([&] { return !saverActive(); }, 5s));
    }
    // Watches for `window`; true when the saver came on meanwhile.
    bool saverComesOnWithin(std::chrono::milliseconds window)
    {
        return eventually([&] { return saverActive(); }, window);
    }

    std::unique_ptr<testing::XvfbServer> server;
    x11::DisplayPtr probe;
    std::unique_ptr<X11DisplayPower> power;
};

TEST_F(X11DisplayPowerTest, PreventDisplaySleepHoldsTheSaverOffUntilTheLastHoldIsReleased)
{
    setSaverTimeout(1);
    ASSERT_TRUE(saverComesOnWithin(5s)) << "the saver never starts, so holding it off proves nothing";

    auto first = power->preventDisplaySleep();
    auto second = power->preventDisplaySleep();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    resetSaver();
    EXPECT_FALSE(saverComesOnWithin(2s)) << "the saver started while suspended";

    first.reset();
    EXPECT_FALSE(saverComesOnWithin(2s)) << "one release undid both holds";

    second.reset();
    EXPECT_TRUE(saverComesOnWithin(5s)) << "the saver stayed suspended after the release";
}

TEST_F(X11DisplayPowerTest, DeclaringUserActivityResetsTheIdleTimeAndStopsTheSaver)
{
    setSaverTimeout(1);
    ASSERT_TRUE(eventually([&] { return saverState(probe.get()).idleMs >= 1500 && saverActive(); }, 5s));
    const auto before = saverState(probe.get()).idleMs;

    ASSERT_TRUE(power->declareUserActivity());
    const auto after = saverState(probe.get());
    EXPECT_FALSE(after.active);
    EXPECT_LT(after.idleMs, before);
    EXPECT_LT(after.idleMs, 1000u);
}

TEST_F(X11DisplayPowerTest, WithoutDpmsTheStateIsUnknownAndSleepingStartsTheSaverEvenWhileHeldOff)
{
    int event = 0, error = 0;
    const bool dpms = DPMSQueryExtension(probe.get(), &event, &error) && DPMSCapable(probe.get());
    if (dpms) {
        EXPECT_TRUE(power->displayAsleep().has_value());
    } else {
        EXPECT_EQ(power->displayAsleep(), std::nullopt);
    }

    // The lock fallback sleeps the displays while the host holds them awake.
    auto hold = power->preventDisplaySleep();
    ASSERT_TRUE(hold);
    ASSERT_FALSE(saverActive());
    power->sleepDisplayNow();
    if (!dpms) {
        EXPECT_TRUE(saverComesOnWithin(5s));
    }
    ASSERT_TRUE(power->declareUserActivity());
    EXPECT_TRUE(eventually([&] { return !saverActive(); }, 5s));
}

TEST(X11DisplayPowerUnavailable, NoDisplayThrows)
{
    int unused = 950;
    while (!testing::displayNumberFree(unused))
        ++unused;
    EXPECT_THROW(X11DisplayPower(":" + std::to_string(unused)), std::runtime_error);
}

TEST(X11DisplayPowerUnavailable, ALostConnectionFailsEveryCallAndKeepsTheProcess)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libX11 unlocks its display mutex twice once an I/O error handler returns";
#endif
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    X11DisplayPower power(server.name());
    auto hold = power.preventDisplaySleep();
    ASSERT_TRUE(hold);

    server.stop();
    EXPECT_TRUE(eventually([&] { return !power.declareUserActivity(); }, 5s));
    EXPECT_EQ(power.preventDisplaySleep(), nullptr);
    EXPECT_EQ(power.displayAsleep(), std::nullopt);
    power.sleepDisplayNow();
    hold.reset();
}

}  // namespace
}  // namespace corvane
