#include "System/PrivacyShield.h"

#include "Support/L10n.h"
#include "fakes/FakeShieldPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using Calls = std::vector<std::string>;
using testing::FakeShieldPlatform;

class PrivacyShieldTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeShieldPlatform> platform = std::make_shared<FakeShieldPlatform>();
    std::atomic<int> broadcasts{0};
    std::shared_ptr<PrivacyShield> shield = PrivacyShield::create(platform, [this] { ++broadcasts; });
};

TEST_F(PrivacyShieldTest, EnableCoversBlocksAndBroadcastsOnce)
{
    shield->enable();
    shield->enable();
    EXPECT_TRUE(shield->isActive());
    EXPECT_TRUE(shield->inputBlocked());
    EXPECT_EQ(platform->calls(), (Calls{"show", "block"}));
    EXPECT_EQ(broadcasts.load(), 1);
    EXPECT_EQ(platform->lastNotice(),
              (ShieldNotice{L("此 Mac 正在被远程使用"), L("本机紧急退出：按 Ctrl+Alt+Super+Esc（随后会锁屏）")}));
}

TEST_F(PrivacyShieldTest, DisableUndoesEverythingOnceAndDoesNothingWhenOff)
{
    shield->disable();
    EXPECT_TRUE(platform->calls().empty());
    EXPECT_EQ(broadcasts.load(), 0);

    shield->enable();
    shield->disable();
    shield->disable();
    EXPECT_FALSE(shield->isActive());
    EXPECT_FALSE(shield->inputBlocked());
    EXPECT_EQ(platform->calls(), (Calls{"show", "block", "unblock", "hide"}));
    EXPECT_FALSE(platform->windowsShown());
    EXPECT_FALSE(platform->blocking());
    EXPECT_EQ(broadcasts.load(), 2);
}

TEST_F(PrivacyShieldTest, FailedInputBlockLeavesTheShieldUpButReportsInputUnblocked)
{
    platform->setCanBlock(false);
    shield->enable();
    EXPECT_TRUE(shield->isActive());
    EXPECT_FALSE(shield->inputBlocked());
    EXPECT_TRUE(platform->windowsShown());
    EXPECT_EQ(broadcasts.load(), 1);
}

TEST_F(PrivacyShieldTest, ScreensThatCannotBeCoveredLeaveTheShieldOffAndInputFree)
{
    platform->setCanShow(false);
    shield->enable();
    EXPECT_FALSE(shield->isActive());
    EXPECT_FALSE(shield->inputBlocked());
    EXPECT_EQ(platform->calls(), (Calls{"show", "hide"}));
    EXPECT_EQ(broadcasts.load(), 0);

    platform->setCanShow(true);
    shield->enable();
    EXPECT_TRUE(shield->isActive());
}

TEST_F(PrivacyShieldTest, EmergencyChordRemovesTheShieldThenLocks)
{
    shield->enable();
    platform->pressEmergencyChord();
    EXPECT_FALSE(shield->isActive());
    EXPECT_FALSE(shield->inputBlocked());
    EXPECT_EQ(platform->calls(), (Calls{"show", "block", "unblock", "hide", "lock"}));
    EXPECT_EQ(broadcasts.load(), 2);

    // Pressed again with the shield already off, it still locks and changes nothing else.
    platform->pressEmergencyChord();
    EXPECT_EQ(platform->calls().back(), "lock");
    EXPECT_EQ(broadcasts.load(), 2);
}

TEST_F(PrivacyShieldTest, DestroyingTheShieldFreesInputAndDetachesTheChord)
{
    shield->enable();
    shield.reset();
    EXPECT_FALSE(platform->blocking());
    EXPECT_FALSE(platform->windowsShown());
    EXPECT_FALSE(platform->hasChordCallback());
}

TEST_F(PrivacyShieldTest, ConcurrentTransitionsKeepStateAndPlatformInStep)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                if ((i + t) % 3 == 0) {
                    platform->pressEmergencyChord();
                } else if ((i + t) % 2 == 0) {
                    shield->enable();
                } else {
                    shield->disable();
                }
                (void)shield->isActive();
                (void)shield->inputBlocked();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shield->isActive(), platform->windowsShown());
    EXPECT_EQ(shield->inputBlocked(), platform->blocking());

    // Every show was paired with its block, and every unblock with its hide: no interleaving.
    // (Locking the screen is no shield transition and may come at any point.)
    auto calls = platform->calls();
    std::erase(calls, "lock");
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "show") {
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i + 1], "block");
        }
        if (calls[i] == "unblock") {
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i + 1], "hide");
        }
    }
}

}  // namespace
}  // namespace corvane
