#include "Platform/X11/X11UnlockPlatform.h"
#include "Platform/X11/tests/integration/TestLockerProcess.h"
#include "Support/Bytes.h"
#include "Support/Crypto.h"
#include "Support/Labels.h"
#include "System/RemoteUnlocker.h"
#include "System/UnlockConstants.h"
#include "support/DbusMock.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::TestLockerProcess;
using testing::XSession;

std::string seal(std::string_view password, const crypto::SymmetricKey& key)
{
    const auto box = crypto::chachaSeal(asBytes(password), key, crypto::randomBytes(crypto::kNonceSize),
                                        asBytes(labels::kUnlockAssociatedDataLabel));
    return crypto::base64Encode(box.combined());
}

// Real time, with every wait cut to a quarter and the steady clock moved on by the rest: the watch
// after Return lasts 1.5 s instead of 6, while the locker still gets real time to read the keys.
RemoteUnlocker::Clock quickClock()
{
    auto skipped = std::make_shared<std::atomic<std::int64_t>>(0);
    RemoteUnlocker::Clock clock;
    clock.steadyNow = [skipped] {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skipped->load());
    };
    clock.sleep = [skipped](std::chrono::milliseconds duration) {
        const auto real = duration / 4;
        std::this_thread::sleep_for(real);
        skipped->fetch_add(std::chrono::nanoseconds(duration - real).count());
    };
    return clock;
}

RemoteUnlocker::Hooks allowed()
{
    RemoteUnlocker::Hooks hooks;
    hooks.allowRemoteUnlock = [] { return true; };
    return hooks;
}

struct Reply {
    std::optional<HostError> error;
    bool alreadyUnlocked = false;
};

class X11RemoteUnlockTest : public ::testing::Test {
protected:
    Reply unlock(std::string_view password)
    {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        unlocker->unlock(seal(password, key), key, [promise](std::optional<HostError> error, bool already) {
            promise->set_value({std::move(error), already});
        });
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }

    XSession session;
    TestLockerProcess locker{session, "Pä55 Ж中😀"};
    crypto::SymmetricKey key{crypto::randomBytes(32)};
    // The monitor's view: locked until the locker says it let the user in.
    std::shared_ptr<X11UnlockPlatform> platform = std::make_shared<X11UnlockPlatform>(
        X11UnlockPlatform::Hooks{
            .screenLocked = [this] { return std::optional<bool>(!locker.said("unlocked")); },
            .wakeDisplay = [] {},
            .refreshLockState = [] {}},
        session.display());
    std::unique_ptr<RemoteUnlocker> unlocker =
        std::make_unique<RemoteUnlocker>(platform, allowed(), quickClock());
};

TEST_F(X11RemoteUnlockTest, TheRightPasswordUnlocksTheLocker)
{
    ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
    const auto reply = unlock("Pä55 Ж中😀");
    EXPECT_EQ(reply.error, std::nullopt) << reply.error->what() << "\n" << locker.log();
    EXPECT_FALSE(reply.alreadyUnlocked);
    EXPECT_EQ(locker.process().wait(10s), 0);
}

TEST_F(X11RemoteUnlockTest, AWrongPasswordFailsAfterTheWatchAndKeepsTheScreenLocked)
{
    ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
    const auto reply = unlock("pä55 Ж中😀");
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(*reply.error, HostError(ErrorCode::unlockFailed, std::string(kUnlockStillLockedMessage)));
    EXPECT_EQ(locker.count("wrong"), 1) << locker.log();
    EXPECT_FALSE(locker.said("unlocked"));
    EXPECT_TRUE(platform->lockerHoldsKeyboard());

    // The locker was left ready for the next try.
    EXPECT_EQ(unlock("Pä55 Ж中😀").error, std::nullopt) << locker.log();
}

// The locker keeps logind's LockedHint in step, as a desktop locker does, so the host's lock-state
// reading can follow it.
TEST(X11TestLocker, KeepsTheSessionsLockedHintInStep)
{
    testing::DbusMock bus;
    XSession session;
    TestLockerProcess locker(session, "pw", {"--session-path", bus.sessionPath()}, bus.env());
    ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
    EXPECT_EQ(bus.callsOf("SetLockedHint"), 1);

    X11UnlockPlatform platform({}, session.display());
    platform.typeUnit(u'p');
    platform.typeUnit(u'w');
    platform.pressReturn();
    ASSERT_TRUE(locker.waitFor("unlocked")) << locker.log();
    EXPECT_EQ(locker.process().wait(10s), 0) << locker.log();
    EXPECT_EQ(bus.callsOf("SetLockedHint"), 2);
}

}  // namespace
}  // namespace corvane
