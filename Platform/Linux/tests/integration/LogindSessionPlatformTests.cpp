// Against python3-dbusmock's logind and a mock screen saver on a private bus that plays both buses.

#include "Platform/Linux/LogindSessionPlatform.h"
#include "support/DbusMock.h"
#include "support/Process.h"
#include "support/XSession.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using testing::eventually;
using testing::ScopedEnv;

DbusMock::Options options(bool logind, std::string screenSaverPath)
{
    DbusMock::Options result;
    result.logind = logind;
    result.screenSaverPath = std::move(screenSaverPath);
    return result;
}

// Counts the platform's events; the callbacks arrive on the bus threads.
struct Recorder {
    std::atomic<int> lockEvents{0};
    std::mutex mutex;
    std::vector<bool> sleeps;

    SessionPlatform::Events events()
    {
        return {[this] { ++lockEvents; },
                [this](bool sleeping) {
                    std::lock_guard lock(mutex);
                    sleeps.push_back(sleeping);
                }};
    }
    std::vector<bool> sleepsSoFar()
    {
        std::lock_guard lock(mutex);
        return sleeps;
    }
};

class LogindSessionPlatformTest : public ::testing::Test {
protected:
    explicit LogindSessionPlatformTest(DbusMock::Options options = {}) : mock(options), env(mock.env()) {}

    DbusMock mock;
    ScopedEnv env;
    Recorder recorder;
    LogindSessionPlatform platform;
};

TEST_F(LogindSessionPlatformTest, ReadLockedFollowsTheLockedHint)
{
    ASSERT_TRUE(platform.start(recorder.events()));
    EXPECT_EQ(platform.readLocked(), false);
    mock.setLockedHint(true);
    EXPECT_EQ(platform.readLocked(), true);
    mock.setLockedHint(false);
    EXPECT_EQ(platform.readLocked(), false);
}

TEST_F(LogindSessionPlatformTest, LockUnlockAndHintChangesAnnounceAPossibleChange)
{
    ASSERT_TRUE(platform.start(recorder.events()));
    const struct {
        const char* name;
        std::function<void()> action;
        int events;
    } cases[] = {
        {"Lock signal", [&] { mock.emitLock(); }, 1},
        {"Unlock signal", [&] { mock.emitUnlock(); }, 1},
        {"LockedHint set", [&] { mock.setLockedHint(true); }, 1},
        {"LockedHint cleared", [&] { mock.setLockedHint(false); }, 1},
        {"IdleHint changed", [&] { mock.setIdleHint(true); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = recorder.lockEvents.load();
        const auto sentinels = recorder.sleepsSoFar().size();
        c.action();
        // Signals from one sender arrive in order: once this one is in, the action's events are too.
        mock.emitPrepareForSleep(false);
        ASSERT_TRUE(eventually([&] { return recorder.sleepsSoFar().size() > sentinels; }, 5s));
        EXPECT_EQ(recorder.lockEvents.load() - before, c.events);
    }
}

TEST_F(LogindSessionPlatformTest, PrepareForSleepArrivesInOrder)
{
    ASSERT_TRUE(platform.start(recorder.events()));
    mock.emitPrepareForSleep(true);
    mock.emitPrepareForSleep(false);
    EXPECT_TRUE(eventually([&] { return recorder.sleepsSoFar().size() >= 2; }, 5s));
    EXPECT_EQ(recorder.sleepsSoFar(), (std::vector<bool>{true, false}));
    EXPECT_EQ(recorder.lockEvents.load(), 0);
}

TEST_F(LogindSessionPlatformTest, IdleSleepInhibitorLastsUntilReleased)
{
    ASSERT_TRUE(platform.start(recorder.events()));
    auto held = platform.inhibitIdleSleep("CorvaneHost", "remote control");
    ASSERT_NE(held, nullptr);
    auto listed = mock.inhibitors();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].what, "sleep:idle");
    EXPECT_EQ(listed[0].who, "CorvaneHost");
    EXPECT_EQ(listed[0].why, "remote control");
    EXPECT_EQ(listed[0].mode, "block");

    held.reset();
    EXPECT_TRUE(eventually([&] { return mock.inhibitors().empty(); }, 5s));
}

TEST_F(LogindSessionPlatformTest, InhibitorOutlivesStopOfThePlatform)
{
    // The descriptor is ours once returned; stopping the buses must not drop it.
    ASSERT_TRUE(platform.start(recorder.events()));
    auto held = platform.inhibitIdleSleep("CorvaneHost", "remote control");
    ASSERT_NE(held, nullptr);
    platform.stop();
    EXPECT_EQ(mock.inhibitors().size(), 1u);
    held.reset();
    EXPECT_TRUE(eventually([&] { return mock.inhibitors().empty(); }, 5s));
}

TEST_F(LogindSessionPlatformTest, LockNowAsksLogindToLockTheSession)
{
    ASSERT_TRUE(platform.start(recorder.events()));
    EXPECT_EQ(mock.callsOf("Lock"), 0);
    EXPECT_TRUE(platform.lockNow());
    EXPECT_EQ(mock.callsOf("Lock"), 1);
    // The mock's Lock sends the Lock signal, as logind does.
    EXPECT_TRUE(eventually([&] { return recorder.lockEvents.load() >= 1; }, 5s));
}

TEST_F(LogindSessionPlatformTest, NoEventsAndNoAnswersAfterStop)
{
    ASSERT_TRUE(platform.start(recorder.events()));
    platform.stop();
    EXPECT_EQ(platform.readLocked(), std::nullopt);
    EXPECT_FALSE(platform.lockNow());
    EXPECT_EQ(platform.inhibitIdleSleep("CorvaneHost", "after stop"), nullptr);

    // A second subscriber sees the signal; once it has, the stopped one would have too.
    Recorder witness;
    LogindSessionPlatform other;
    ASSERT_TRUE(other.start(witness.events()));
    mock.emitLock();
    mock.emitPrepareForSleep(true);
    EXPECT_TRUE(
        eventually([&] { return witness.lockEvents.load() >= 1 && !witness.sleepsSoFar().empty(); }, 5s));
    EXPECT_EQ(recorder.lockEvents.load(), 0);
    EXPECT_TRUE(recorder.sleepsSoFar().empty());
}

TEST_F(LogindSessionPlatformTest, StopWhileOtherThreadsReadIsSafeAndEndsTheirAnswers)
{
    ASSERT_TRUE(platform.start(recorder.events()));
    mock.setLockedHint(true);
    std::atomic<bool> quit{false};
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!quit) {
                auto locked = platform.readLocked();
                if (locked == true) ++answered;
                if (locked == false) ++wrong;
                platform.inhibitIdleSleep("CorvaneHost", "reader");
            }
        });
    }
    EXPECT_TRUE(eventually([&] { return answered.load() >= 6; }, 10s));
    platform.stop();
    EXPECT_EQ(platform.readLocked(), std::nullopt);
    quit = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every inhibitor taken was released with its reader's temporary.
    EXPECT_TRUE(eventually([&] { return mock.inhibitors().empty(); }, 5s));
}

TEST_F(LogindSessionPlatformTest, UnknownSessionIdIsNotReachable)
{
    // The mock hands out a path for any id, as an old or confused logind might; nothing serves it.
    ScopedEnv other(std::map<std::string, std::string>{{"XDG_SESSION_ID", "c2"}});
    EXPECT_FALSE(platform.start(recorder.events()));
    EXPECT_EQ(platform.readLocked(), std::nullopt);
    EXPECT_FALSE(platform.lockNow());
    EXPECT_EQ(mock.callsOf("Lock"), 0);

    // The manager still serves the machine-wide parts.
    mock.emitPrepareForSleep(false);
    EXPECT_TRUE(eventually([&] { return recorder.sleepsSoFar() == std::vector<bool>{false}; }, 5s));
    EXPECT_NE(platform.inhibitIdleSleep("CorvaneHost", "remote control"), nullptr);
}

// Without logind: a bus without login1 on it, or no bus at all.
TEST(LogindSessionPlatformAbsentTest, WithoutLogindOrScreenSaverNothingAnswers)
{
    testing::TempDir nowhere;
    const std::string absent = "unix:path=" + (nowhere.path() / "no-bus").string();
    DbusMock emptyBus(options(false, ""));
    const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
        {"bus without logind", emptyBus.env()},
        {"no bus", {{"DBUS_SYSTEM_BUS_ADDRESS", absent}, {"DBUS_SESSION_BUS_ADDRESS", absent}}},
    };
    for (const auto& [name, variables] : cases) {
        SCOPED_TRACE(name);
        ScopedEnv env(variables, {"XDG_SESSION_ID"});
        LogindSessionPlatform platform;
        Recorder recorder;
        EXPECT_FALSE(platform.start(recorder.events()));
        EXPECT_EQ(platform.readLocked(), std::nullopt);
        EXPECT_FALSE(platform.lockNow());
        platform.stop();
    }
}

// Takes connections and never answers them, like a wedged bus daemon.
class DeafSocket {
public:
    explicit DeafSocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (fd_ < 0 || text.size() >= sizeof address.sun_path) throw std::runtime_error("no socket");
        text.copy(address.sun_path, text.size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd_, 8) < 0)
            throw std::runtime_error("cannot listen on " + text);
    }
    ~DeafSocket() { ::close(fd_); }
    DeafSocket(const DeafSocket&) = delete;
    DeafSocket& operator=(const DeafSocket&) = delete;

private:
    int fd_;
};

TEST(LogindSessionPlatformHungBusTest, HungBusesLeaveNothingReachableInsteadOfBlocking)
{
    testing::TempDir dir;
    DeafSocket deaf(dir.path() / "bus");
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    ScopedEnv env({{"DBUS_SYSTEM_BUS_ADDRESS", address}, {"DBUS_SESSION_BUS_ADDRESS", address}},
                  {"XDG_SESSION_ID"});
    LogindSessionPlatform platform;
    Recorder recorder;
    EXPECT_FALSE(platform.start(recorder.events()));
    EXPECT_EQ(platform.readLocked(), std::nullopt);
    EXPECT_FALSE(platform.lockNow());
    platform.stop();
}

class ScreenSaverOnlyTest : public ::testing::TestWithParam<const char*> {
protected:
    ScreenSaverOnlyTest() : mock(options(false, GetParam())), env(mock.env(), {"XDG_SESSION_ID"}) {}

    DbusMock mock;
    ScopedEnv env;
    Recorder recorder;
    LogindSessionPlatform platform;
};

TEST_P(ScreenSaverOnlyTest, TheScreenSaverAloneReportsAndLocks)
{
    EXPECT_FALSE(platform.start(recorder.events()));
    EXPECT_EQ(platform.readLocked(), false);
    mock.setScreenSaverActive(true);
    EXPECT_EQ(platform.readLocked(), true);
    EXPECT_TRUE(eventually([&] { return recorder.lockEvents.load() >= 1; }, 5s));
    mock.setScreenSaverActive(false);
    EXPECT_EQ(platform.readLocked(), false);

    EXPECT_TRUE(platform.lockNow());
    EXPECT_EQ(mock.screenSaverCallsOf("Lock"), 1);
    EXPECT_EQ(platform.readLocked(), true);
    EXPECT_EQ(platform.inhibitIdleSleep("CorvaneHost", "no logind"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, ScreenSaverOnlyTest,
                         ::testing::Values("/org/freedesktop/ScreenSaver", "/ScreenSaver"));

TEST(LogindWithScreenSaverTest, EitherSourceSayingLockedMeansLocked)
{
    DbusMock mock(options(true, "/org/freedesktop/ScreenSaver"));
    ScopedEnv env(mock.env());
    LogindSessionPlatform platform;
    Recorder recorder;
    ASSERT_TRUE(platform.start(recorder.events()));
    const struct {
        bool hint;
        bool screenSaver;
        bool locked;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hint " << c.hint << " screen saver " << c.screenSaver);
        mock.setLockedHint(c.hint);
        mock.setScreenSaverActive(c.screenSaver);
        EXPECT_EQ(platform.readLocked(), c.locked);
    }
    // logind is asked first; the screen saver is only the fallback.
    EXPECT_TRUE(platform.lockNow());
    EXPECT_EQ(mock.callsOf("Lock"), 1);
    EXPECT_EQ(mock.screenSaverCallsOf("Lock"), 0);
}

}  // namespace
}  // namespace corvane
