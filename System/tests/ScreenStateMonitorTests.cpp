#include "System/ScreenStateMonitor.h"

#include "Support/tests/LogCapture.h"
#include "System/tests/VirtualScheduler.h"
#include "fakes/FakeDisplayPowerPlatform.h"
#include "fakes/FakeSessionPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeDisplayPowerPlatform;
using testing::FakeSessionPlatform;
using testing::VirtualScheduler;

std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// A monitor on fake platforms and virtual time; it records what it tells the host, in order.
struct Rig {
    std::shared_ptr<FakeSessionPlatform> session = std::make_shared<FakeSessionPlatform>();
    std::shared_ptr<FakeDisplayPowerPlatform> display = std::make_shared<FakeDisplayPowerPlatform>();
    std::shared_ptr<VirtualScheduler> time = std::make_shared<VirtualScheduler>();
    std::mutex mutex;
    std::vector<std::string> told;  // "broadcast" / "wake", under mutex
    std::function<void()> onBroadcast;
    std::shared_ptr<ScreenStateMonitor> monitor;

    Rig()
    {
        ScreenStateMonitor::Hooks hooks;
        hooks.broadcastHostState = [this] {
            tell("broadcast");
            if (onBroadcast) onBroadcast();
        };
        hooks.hostDidWake = [this] { tell("wake"); };
        hooks.schedule = time->scheduleHook();
        hooks.now = time->nowHook();
        monitor = ScreenStateMonitor::create(session, display, std::move(hooks));
    }

    void tell(std::string what)
    {
        std::lock_guard lock(mutex);
        told.push_back(std::move(what));
    }
    std::vector<std::string> history()
    {
        std::lock_guard lock(mutex);
        return told;
    }
    int count(const std::string& what)
    {
        const auto all = history();
        return static_cast<int>(std::count(all.begin(), all.end(), what));
    }
    int broadcasts() { return count("broadcast"); }
};

TEST(ScreenStateMonitorTest, StartTakesTheLockStateQuietlyAndOnlyOnce)
{
    const struct {
        std::optional<bool> session;
        bool locked;
    } cases[] = {{true, true}, {false, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session ? (*c.session ? "locked" : "unlocked") : "unknown");
        Rig rig;
        rig.session->setLocked(c.session);
        rig.monitor->start();
        rig.monitor->start();
        EXPECT_EQ(rig.monitor->locked(), c.locked);
        EXPECT_EQ(rig.monitor->readSessionLocked(), c.session);
        EXPECT_EQ(rig.broadcasts(), 0);
        EXPECT_EQ(rig.session->startCalls(), 1);
    }
}

TEST(ScreenStateMonitorTest, WakeDisplayDeclaresAtMostEveryTwoSecondsUnlessForced)
{
    struct Call {
        std::chrono::milliseconds at;
        bool force;
    };
    const struct {
        const char* name;
        std::vector<Call> calls;
        int declarations;
    } cases[] = {
        {"two unforced 1 s apart", {{0ms, false}, {1000ms, false}}, 1},
        {"two forced 1 s apart", {{0ms, true}, {1000ms, true}}, 2},
        {"unforced just inside the window", {{0ms, false}, {1999ms, false}}, 1},
        {"unforced at the window's end", {{0ms, false}, {2000ms, false}}, 2},
        // A throttled call must not push the window on, or steady input would never declare again.
        {"throttled call keeps the first time", {{0ms, false}, {1500ms, false}, {2500ms, false}}, 2},
        {"forced call restarts the window", {{0ms, false}, {1500ms, true}, {2500ms, false}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto elapsed = 0ms;
        for (const auto& call : c.calls) {
            rig.time->advance(call.at - elapsed);
            elapsed = call.at;
            rig.monitor->wakeDisplay(call.force);
        }
        EXPECT_EQ(rig.display->declarations(), c.declarations);
    }
}

TEST(ScreenStateMonitorTest, RefusedDeclarationIsLoggedAsAnError)
{
    Rig rig;
    rig.display->setCanDeclare(false);
    testing::AppLogCapture log;
    rig.monitor->wakeDisplay(true);
    EXPECT_NE(log.text().find("[error] IOPMAssertionDeclareUserActivity failed: 1"), std::string::npos)
        << log.text();
}

TEST(ScreenStateMonitorTest, LockNotificationAndItsRecheckBroadcastOnce)
{
    Rig rig;
    rig.monitor->start();
    testing::AppLogCapture log;
    rig.session->setLocked(true);
    ASSERT_TRUE(rig.session->fireLockStateChanged());
    EXPECT_TRUE(rig.monitor->locked());
    EXPECT_EQ(rig.broadcasts(), 1);

    const int reads = rig.session->readCalls();
    rig.time->advance(ScreenStateMonitor::kLockRecheckDelay);
    EXPECT_EQ(rig.session->readCalls(), reads + 1) << "the recheck did not run";
    EXPECT_EQ(rig.broadcasts(), 1);
    EXPECT_EQ(occurrences(log.text(), "[info] screen locked"), 1u) << log.text();

    rig.session->setLocked(false);
    ASSERT_TRUE(rig.session->fireLockStateChanged());
    rig.time->advance(ScreenStateMonitor::kLockRecheckDelay);
    EXPECT_FALSE(rig.monitor->locked());
    EXPECT_EQ(rig.broadcasts(), 2);
    EXPECT_EQ(occurrences(log.text(), "[info] screen unlocked"), 1u) << log.text();
}

TEST(ScreenStateMonitorTest, RecheckCatchesALockHintThatLagsBehindItsNotification)
{
    Rig rig;
    rig.monitor->start();
    ASSERT_TRUE(rig.session->fireLockStateChanged());
    rig.session->setLocked(true);
    rig.time->advance(ScreenStateMonitor::kLockRecheckDelay - 1ms);
    EXPECT_FALSE(rig.monitor->locked());
    rig.time->advance(1ms);
    EXPECT_TRUE(rig.monitor->locked());
    EXPECT_EQ(rig.broadcasts(), 1);
}

TEST(ScreenStateMonitorTest, PollFindsALockWithoutANotification)
{
    Rig rig;
    rig.monitor->start();
    rig.session->setLocked(true);
    rig.time->advance(ScreenStateMonitor::kPollInterval - 1ms);
    EXPECT_FALSE(rig.monitor->locked());
    rig.time->advance(1ms);
    EXPECT_TRUE(rig.monitor->locked());
    EXPECT_EQ(rig.broadcasts(), 1);
}

TEST(ScreenStateMonitorTest, DisplaysAsleepTwiceBroadcastOnceAndWakingRefreshesTheLock)
{
    Rig rig;
    rig.monitor->start();
    rig.display->setAsleep(true);
    rig.time->advance(ScreenStateMonitor::kPollInterval);
    EXPECT_TRUE(rig.monitor->displayAsleep());
    rig.time->advance(ScreenStateMonitor::kPollInterval);
    EXPECT_EQ(rig.broadcasts(), 1);

    // A server that cannot tell changes nothing.
    rig.display->setAsleep(std::nullopt);
    rig.time->advance(ScreenStateMonitor::kPollInterval);
    EXPECT_TRUE(rig.monitor->displayAsleep());
    EXPECT_EQ(rig.broadcasts(), 1);

    rig.display->setAsleep(false);
    rig.session->setLocked(true);
    rig.time->advance(ScreenStateMonitor::kPollInterval);
    EXPECT_FALSE(rig.monitor->displayAsleep());
    EXPECT_TRUE(rig.monitor->locked());
    EXPECT_EQ(rig.broadcasts(), 3);
}

TEST(ScreenStateMonitorTest, WakeAfterSleepClearsTheDisplaysRefreshesAndTellsTheHostOnce)
{
    Rig rig;
    rig.monitor->start();
    rig.display->setAsleep(true);
    rig.time->advance(ScreenStateMonitor::kPollInterval);
    ASSERT_TRUE(rig.monitor->displayAsleep());
    rig.display->setAsleep(false);

    testing::AppLogCapture log;
    ASSERT_TRUE(rig.session->firePrepareForSleep(true));
    EXPECT_EQ(rig.count("wake"), 0);
    EXPECT_NE(log.text().find("[info] system will sleep"), std::string::npos) << log.text();

    rig.session->setLocked(true);
    ASSERT_TRUE(rig.session->firePrepareForSleep(false));
    EXPECT_NE(log.text().find("[info] system did wake"), std::string::npos) << log.text();
    EXPECT_FALSE(rig.monitor->displayAsleep());
    EXPECT_TRUE(rig.monitor->locked());
    // Displays woke, then the lock changed, then the host hears of the wake: once.
    EXPECT_EQ(rig.history(), (std::vector<std::string>{"broadcast", "broadcast", "broadcast", "wake"}));
}

TEST(ScreenStateMonitorTest, LockScreenNowSleepsTheDisplaysWhenTheSessionRefuses)
{
    const struct {
        bool canLock;
        bool result;
        int displaySleeps;
        const char* logLine;
    } cases[] = {
        {true, true, 0, "[info] SACLockScreenImmediate -> 0"},
        {false, false, 1, "[info] SACLockScreenImmediate -> 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        Rig rig;
        rig.session->setCanLock(c.canLock);
        testing::AppLogCapture log;
        EXPECT_EQ(rig.monitor->lockScreenNow(), c.result);
        EXPECT_EQ(rig.session->lockCalls(), 1);
        EXPECT_EQ(rig.display->sleepNowCalls(), c.displaySleeps);
        EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
    }
}

TEST(ScreenStateMonitorTest, StopSilencesTimersAndARestartRunsOnePoll)
{
    Rig rig;
    rig.monitor->start();
    ASSERT_TRUE(rig.session->fireLockStateChanged());  // leaves a recheck pending
    rig.monitor->stop();
    EXPECT_EQ(rig.session->stopCalls(), 1);
    EXPECT_FALSE(rig.session->fireLockStateChanged()) << "still subscribed after stop";

    const int reads = rig.session->readCalls();
    rig.session->setLocked(true);
    rig.display->setAsleep(true);
    rig.time->advance(4 * ScreenStateMonitor::kPollInterval);
    EXPECT_EQ(rig.session->readCalls(), reads);
    EXPECT_EQ(rig.display->asleepReads(), 0);
    EXPECT_EQ(rig.broadcasts(), 0);

    // Old timers of the first run must not double the new run's poll.
    rig.monitor->start();
    rig.monitor->stop();
    rig.monitor->start();
    const int afterStart = rig.display->asleepReads();
    rig.time->advance(3 * ScreenStateMonitor::kPollInterval);
    EXPECT_EQ(rig.display->asleepReads(), afterStart + 3);
}

TEST(ScreenStateMonitorTest, TimersOutlivingTheMonitorDoNothing)
{
    Rig rig;
    rig.monitor->start();
    ASSERT_TRUE(rig.session->fireLockStateChanged());
    rig.monitor.reset();
    EXPECT_EQ(rig.session->stopCalls(), 1);
    ASSERT_GT(rig.time->pending(), 0u);
    rig.session->setLocked(true);
    rig.time->advance(4 * ScreenStateMonitor::kPollInterval);
    EXPECT_EQ(rig.broadcasts(), 0);
    EXPECT_EQ(rig.time->pending(), 0u);
}

TEST(ScreenStateMonitorTest, StopWaitsForAHookThatIsRunning)
{
    Rig rig;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> hookDone{false};
    rig.onBroadcast = [&] {
        entered.set_value();
        released.wait();
        hookDone = true;
    };
    rig.monitor->start();
    ASSERT_TRUE(rig.session->fireLockStateChanged());
    rig.session->setLocked(true);

    // The recheck finds the lock and its broadcast blocks on the timer thread.
    std::thread timer([&] { rig.time->advance(ScreenStateMonitor::kLockRecheckDelay); });
    entered.get_future().wait();
    std::atomic<bool> stopped{false};
    std::atomic<bool> hookDoneAtStop{false};
    std::thread stopper([&] {
        rig.monitor->stop();
        hookDoneAtStop = hookDone.load();
        stopped = true;
    });
    // Gives a stop() that does not wait the chance to return early.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped.load());
    release.set_value();
    stopper.join();
    timer.join();
    EXPECT_TRUE(hookDoneAtStop.load());
}

TEST(ScreenStateMonitorTest, StopFromInsideAHookDoesNotWaitForItself)
{
    Rig rig;
    rig.onBroadcast = [&] { rig.monitor->stop(); };
    rig.monitor->start();
    ASSERT_TRUE(rig.session->fireLockStateChanged());
    rig.session->setLocked(true);
    rig.time->advance(ScreenStateMonitor::kLockRecheckDelay);
    EXPECT_EQ(rig.broadcasts(), 1);
    EXPECT_EQ(rig.session->stopCalls(), 1);
}

}  // namespace
}  // namespace corvane
