#include "System/RemoteUnlocker.h"

#include "Support/Crypto.h"
#include "Support/Labels.h"
#include "System/UnlockConstants.h"
#include "System/tests/VirtualClock.h"
#include "fakes/FakeUnlockPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeUnlockPlatform;
using testing::VirtualClock;

const std::string kToken = "0123456789abcdef0123456789abcdef";

Bytes connectionNonce()
{
    Bytes nonce(32);
    for (std::size_t i = 0; i < nonce.size(); ++i)
        nonce[i] = static_cast<std::uint8_t>(i);
    return nonce;
}

crypto::SymmetricKey passwordKey(std::string_view accessPassword)
{
    const auto digest = crypto::sha256(asBytes(accessPassword));
    return crypto::SymmetricKey(digest);
}

// What a client sends: the login password sealed under the session key with the unlock label.
std::string seal(std::string_view password, const crypto::SymmetricKey& key,
                 std::string_view associatedData = labels::kUnlockAssociatedDataLabel)
{
    const auto box = crypto::chachaSeal(asBytes(password), key, crypto::randomBytes(crypto::kNonceSize),
                                        asBytes(associatedData));
    return crypto::base64Encode(box.combined());
}

struct Reply {
    std::optional<HostError> error;
    bool alreadyUnlocked = false;
};

// One request's completion: remembers every call so that "exactly once" can be checked at the end.
struct Request {
    std::atomic<int> calls{0};
    std::promise<Reply> reply;
};

class RemoteUnlockerTest : public ::testing::Test {
protected:
    RemoteUnlockerTest()
    {
        platform->setPassword(u"hunter2");
        key = RemoteUnlocker::sessionKey(passwordKey("123456"), connectionNonce(), kToken);
        makeUnlocker();
    }

    void makeUnlocker()
    {
        RemoteUnlocker::Hooks hooks;
        hooks.allowRemoteUnlock = [this] { return allow.load(); };
        hooks.autoPrivacyMode = [this] { return autoPrivacy.load(); };
        hooks.broadcastHostState = [this] { ++broadcasts; };
        hooks.enablePrivacyShield = [this] { ++shieldEnables; };
        hooks.schedule = [this](std::chrono::seconds delay, std::function<void()> task) {
            std::lock_guard lock(mutex);
            scheduled.emplace_back(delay, std::move(task));
        };
        unlocker = std::make_unique<RemoteUnlocker>(platform, std::move(hooks), time->clock());
    }

    ~RemoteUnlockerTest() override
    {
        unlocker.reset();  // drains any attempt
        for (const auto& request : requests)
            EXPECT_EQ(request->calls.load(), 1);
    }

    std::shared_ptr<Request> send(std::string ciphertext, const crypto::SymmetricKey& withKey)
    {
        auto request = std::make_shared<Request>();
        requests.push_back(request);
        unlocker->unlock(std::move(ciphertext), withKey,
                         [request](std::optional<HostError> error, bool already) {
                             if (request->calls++ == 0) request->reply.set_value({std::move(error), already});
                         });
        return request;
    }

    static Reply await(const std::shared_ptr<Request>& request)
    {
        auto future = request->reply.get_future();
        // A hang guard, not a timing check: the attempt runs on virtual time.
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        return future.get();
    }

    Reply unlock(std::string_view password) { return await(send(seal(password, key), key)); }

    std::shared_ptr<FakeUnlockPlatform> platform = std::make_shared<FakeUnlockPlatform>();
    std::shared_ptr<VirtualClock> time = std::make_shared<VirtualClock>();
    std::atomic<bool> allow{true};
    std::atomic<bool> autoPrivacy{false};
    std::atomic<int> broadcasts{0};
    std::atomic<int> shieldEnables{0};
    std::mutex mutex;
    std::vector<std::pair<std::chrono::seconds, std::function<void()>>> scheduled;
    crypto::SymmetricKey key;
    std::vector<std::shared_ptr<Request>> requests;
    std::unique_ptr<RemoteUnlocker> unlocker;
};

void expectError(const Reply& reply, ErrorCode code, std::string_view message)
{
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->code(), code);
    EXPECT_EQ(reply.error->message(), message);
    EXPECT_FALSE(reply.alreadyUnlocked);
}

TEST(RemoteUnlockerSessionKey, MatchesIndependentHkdfAndDiffersPerConnection)
{
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:<sha256("123456")>
    //   -kdfopt hexsalt:000102..1f -kdfopt hexinfo:<"corvane-unlock-1" + token> HKDF
    const std::string expected = "592ebf6b149e9af9995d61d809de9aa23ab3dfc08a900bab6183b56f6dd895bc";
    const auto key = RemoteUnlocker::sessionKey(passwordKey("123456"), connectionNonce(), kToken);
    EXPECT_EQ(crypto::hexEncode(key.bytes()), expected);

    Bytes otherNonce = connectionNonce();
    otherNonce[0] ^= 1;
    EXPECT_FALSE(RemoteUnlocker::sessionKey(passwordKey("123456"), otherNonce, kToken) == key);
    EXPECT_FALSE(RemoteUnlocker::sessionKey(passwordKey("123456"), connectionNonce(),
                                            "ffffffffffffffffffffffffffffffff") == key);
}

TEST_F(RemoteUnlockerTest, RightPasswordTypesItPressesReturnAndSucceeds)
{
    const auto started = time->steadyNow();
    const Reply reply = unlock("hunter2");
    EXPECT_FALSE(reply.error.has_value());
    EXPECT_FALSE(reply.alreadyUnlocked);
    EXPECT_EQ(platform->typed(), u"hunter2");
    EXPECT_EQ(platform->returns(), 1);
    EXPECT_EQ(platform->wakes(), 1);
    EXPECT_GE(platform->refreshes(), 1);
    // Wake settle, one gap per unit, then the first poll finds it unlocked.
    EXPECT_EQ(time->steadyNow() - started,
              kUnlockWakeSettle + 7 * kUnlockKeystrokeGap + kUnlockWatchInterval);
    EXPECT_EQ(shieldEnables.load(), 0);
}

TEST_F(RemoteUnlockerTest, SuccessTurnsOnTheShieldOnlyWithAutoPrivacyMode)
{
    autoPrivacy = true;
    EXPECT_FALSE(unlock("hunter2").error.has_value());
    EXPECT_EQ(shieldEnables.load(), 1);
}

TEST_F(RemoteUnlockerTest, RefusalsBeforeAnyTypingAreNotCountedAsFailures)
{
    const auto otherKey = RemoteUnlocker::sessionKey(passwordKey("123456"), connectionNonce(),
                                                     "ffffffffffffffffffffffffffffffff");
    std::string tampered = seal("hunter2", key);
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        std::string ciphertext;
    } cases[] = {
        {"not base64", "***"},
        {"empty", ""},
        {"shorter than a box", crypto::base64Encode(Bytes(27, 1))},
        {"another connection's key", seal("hunter2", otherKey)},
        {"without the associated data", seal("hunter2", key, "")},
        {"tampered", tampered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(await(send(c.ciphertext, key)), ErrorCode::badRequest, kUnlockUndecryptableMessage);
    }
    EXPECT_TRUE(platform->typed().empty());
    EXPECT_EQ(platform->wakes(), 0);
    EXPECT_FALSE(unlocker->isLockedOut());
    EXPECT_EQ(broadcasts.load(), 0);
}

TEST_F(RemoteUnlockerTest, DisabledBeatsAnUndecryptableCiphertext)
{
    allow = false;
    expectError(await(send("***", key)), ErrorCode::unlockDisabled, kUnlockDisabledMessage);
    expectError(unlock("hunter2"), ErrorCode::unlockDisabled, kUnlockDisabledMessage);
    EXPECT_TRUE(platform->typed().empty());
}

TEST_F(RemoteUnlockerTest, UnlockedScreenAnswersAlreadyUnlockedAndTypesNothing)
{
    platform->setLocked(false);
    const Reply reply = unlock("hunter2");
    EXPECT_FALSE(reply.error.has_value());
    EXPECT_TRUE(reply.alreadyUnlocked);
    EXPECT_TRUE(platform->typed().empty());
    EXPECT_EQ(platform->wakes(), 0);
}

TEST_F(RemoteUnlockerTest, UnreadableLockStateAtRequestTypesNothingAndIsNotCounted)
{
    platform->setLocked(std::nullopt);
    for (int i = 0; i < kUnlockMaxFailures + 1; ++i) {
        expectError(unlock("hunter2"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    }
    EXPECT_TRUE(platform->typed().empty());
    EXPECT_EQ(platform->wakes(), 0);
    EXPECT_FALSE(unlocker->isLockedOut());
}

TEST_F(RemoteUnlockerTest, ScreenChangingDuringTheWakeIsCheckedBeforeTyping)
{
    const struct {
        const char* name;
        std::optional<bool> locked;
        bool holdsKeyboard;
        bool expectAlreadyUnlocked;
    } cases[] = {
        {"state becomes unreadable", std::nullopt, true, false},
        {"locker does not hold the keyboard", true, false, false},
        {"unlocked locally meanwhile", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform->setLocked(true);
        platform->setLockerHoldsKeyboard(true);
        platform->setOnWake([&] {
            platform->setLocked(c.locked);
            platform->setLockerHoldsKeyboard(c.holdsKeyboard);
        });
        for (int i = 0; i < kUnlockMaxFailures; ++i) {
            const Reply reply = unlock("hunter2");
            if (c.expectAlreadyUnlocked) {
                EXPECT_FALSE(reply.error.has_value());
                EXPECT_TRUE(reply.alreadyUnlocked);
            } else {
                expectError(reply, ErrorCode::unlockFailed, kUnlockStillLockedMessage);
            }
            platform->setLocked(true);
            platform->setLockerHoldsKeyboard(true);
        }
    }
    EXPECT_TRUE(platform->typed().empty());
    EXPECT_EQ(platform->returns(), 0);
    EXPECT_FALSE(unlocker->isLockedOut());
}

TEST_F(RemoteUnlockerTest, LockerLettingGoMidwayStopsTypingWithoutReturn)
{
    platform->setOnType([&](std::size_t index) {
        if (index == 1) platform->setLockerHoldsKeyboard(false);
    });
    expectError(unlock("hunter2"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    EXPECT_EQ(platform->typed(), u"hu");
    EXPECT_EQ(platform->returns(), 0);
}

TEST_F(RemoteUnlockerTest, WrongPasswordFailsAfterWatchingSixSeconds)
{
    const auto started = time->steadyNow();
    expectError(unlock("hunter3"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    EXPECT_EQ(platform->returns(), 1);
    EXPECT_EQ(time->steadyNow() - started,
              kUnlockWakeSettle + 7 * kUnlockKeystrokeGap + kUnlockWatchDuration);
    EXPECT_FALSE(unlocker->isLockedOut());
}

TEST_F(RemoteUnlockerTest, UnreadableStateWhileWatchingIsNotSuccess)
{
    // Right password, but the state is unreadable for the first polls: success only once it reads unlocked.
    platform->setReadingsAfterReturn({std::nullopt, std::nullopt, std::nullopt});
    const auto started = time->steadyNow();
    EXPECT_FALSE(unlock("hunter2").error.has_value());
    EXPECT_EQ(time->steadyNow() - started,
              kUnlockWakeSettle + 7 * kUnlockKeystrokeGap + 4 * kUnlockWatchInterval);

    // A state that never reads again: a failure, counted like a wrong password.
    platform->setLocked(true);
    for (int i = 0; i < kUnlockMaxFailures; ++i) {
        platform->setReadingsAfterReturn(std::vector<std::optional<bool>>(100, std::nullopt));
        expectError(unlock("hunter2"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
        platform->setLocked(true);
    }
    EXPECT_TRUE(unlocker->isLockedOut());
}

TEST_F(RemoteUnlockerTest, ThreeFailuresLockOutForFiveMinutesWithTwoBroadcasts)
{
    expectError(unlock("a"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    expectError(unlock("b"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    EXPECT_EQ(broadcasts.load(), 0);
    expectError(unlock("c"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    const auto lockedAt = time->now();

    EXPECT_TRUE(unlocker->isLockedOut());
    EXPECT_EQ(unlocker->lockedUntil(), lockedAt + kUnlockLockout);
    EXPECT_EQ(broadcasts.load(), 1);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(scheduled.size(), 1u);
        EXPECT_EQ(scheduled[0].first, kUnlockLockoutEndBroadcastDelay);
    }

    const auto typedBefore = platform->typed();
    expectError(unlock("hunter2"), ErrorCode::rateLimited, kUnlockLockedOutMessage);
    EXPECT_EQ(platform->typed(), typedBefore);

    time->advance(kUnlockLockout - 1ms);
    EXPECT_TRUE(unlocker->isLockedOut());
    time->advance(1ms);
    EXPECT_FALSE(unlocker->isLockedOut());
    scheduled[0].second();
    EXPECT_EQ(broadcasts.load(), 2);

    // The count started again at zero.
    expectError(unlock("d"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    EXPECT_FALSE(unlocker->isLockedOut());
    EXPECT_FALSE(unlock("hunter2").error.has_value());
}

TEST_F(RemoteUnlockerTest, SuccessResetsTheFailureCount)
{
    expectError(unlock("a"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    expectError(unlock("b"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    EXPECT_FALSE(unlock("hunter2").error.has_value());
    platform->setLocked(true);
    expectError(unlock("c"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    expectError(unlock("d"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    EXPECT_FALSE(unlocker->isLockedOut());
}

TEST_F(RemoteUnlockerTest, SecondRequestWhileTypingIsRefused)
{
    std::promise<void> typing;
    std::promise<void> release;
    auto released = release.get_future().share();
    platform->setOnType([&, released](std::size_t index) {
        if (index != 0) return;
        typing.set_value();
        released.wait();
    });
    auto first = send(seal("hunter2", key), key);
    typing.get_future().wait();

    auto second = send(seal("hunter2", key), key);
    EXPECT_EQ(second->calls.load(), 1);  // answered at once, on this thread
    expectError(await(second), ErrorCode::rateLimited, kUnlockBusyMessage);

    release.set_value();
    EXPECT_FALSE(await(first).error.has_value());
    EXPECT_EQ(platform->typed(), u"hunter2");

    // Not busy any more once the first reply is out.
    platform->setOnType({});
    platform->setLocked(true);
    expectError(unlock("x"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
}

TEST_F(RemoteUnlockerTest, CharactersOutsideTheBmpAreTypedAsSurrogatePairs)
{
    platform->setPassword(u"a\U0001F600\u00e9");
    EXPECT_FALSE(unlock("a\xF0\x9F\x98\x80\xC3\xA9").error.has_value());
    const std::u16string expected{u'a', char16_t(0xD83D), char16_t(0xDE00), char16_t(0x00E9)};
    EXPECT_EQ(platform->typed(), expected);
}

TEST_F(RemoteUnlockerTest, UntypableUnitIsSkippedAndTheRestGoesOn)
{
    platform->setUntypable(u'n');
    expectError(unlock("hunter2"), ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    EXPECT_EQ(platform->typed(), u"huter2");
    EXPECT_EQ(platform->returns(), 1);
}

TEST_F(RemoteUnlockerTest, EmptyPasswordPressesOnlyReturn)
{
    platform->setPassword(u"");
    EXPECT_FALSE(unlock("").error.has_value());
    EXPECT_TRUE(platform->typed().empty());
    EXPECT_EQ(platform->returns(), 1);
}

TEST(RemoteUnlockerShutdown, DestroyingDuringAnAttemptAnswersOnceWithoutPressingReturn)
{
    auto platform = std::make_shared<FakeUnlockPlatform>();
    platform->setPassword(u"x");
    RemoteUnlocker::Hooks hooks;
    hooks.allowRemoteUnlock = [] { return true; };
    // Real time: the 1 s wake wait and 50 ms per unit leave the attempt mid-way when destruction begins.
    auto unlocker = std::make_unique<RemoteUnlocker>(platform, std::move(hooks));
    const auto key = crypto::SymmetricKey(Bytes(32, 7));
    std::atomic<int> calls{0};
    std::optional<HostError> error;
    unlocker->unlock(seal(std::string(200, 'x'), key), key, [&](std::optional<HostError> e, bool) {
        error = std::move(e);
        ++calls;
    });
    unlocker.reset();
    EXPECT_EQ(calls.load(), 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), ErrorCode::unlockFailed);
    EXPECT_EQ(platform->returns(), 0);
}

}  // namespace
}  // namespace corvane
