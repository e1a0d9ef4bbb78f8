#include "Services/ControlConstants.h"
#include "Services/SessionManager.h"
#include "fakes/FakeTransportConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeTransportConnection;
using TimePoint = ClientSession::TimePoint;

crypto::SymmetricKey keyOf(std::string_view password)
{
    auto digest = crypto::sha256(asBytes(password));
    return crypto::SymmetricKey(digest);
}

std::string proofFor(std::string_view password, ByteView nonce)
{
    return crypto::hexEncode(crypto::hmacSha256(keyOf(password).bytes(), nonce));
}

class SessionManagerTest : public ::testing::Test {
protected:
    SessionManager manager{[this] { return key; }, [this] { return now; }};

    std::optional<crypto::SymmetricKey> key = keyOf("123456");
    TimePoint now = TimePoint{} + 1000h;
    Bytes nonce = SessionManager::makeNonce();
    std::string right = proofFor("123456", nonce);
    std::string wrong = proofFor("654321", nonce);

    void failTimes(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_FALSE(manager.verify(wrong, nonce));
    }
};

TEST_F(SessionManagerTest, FailureCountResetsOnSuccessAndLockOutStartsAfterTheFifth)
{
    failTimes(4);
    EXPECT_TRUE(manager.verify(right, nonce));
    failTimes(4);
    EXPECT_FALSE(manager.isLockedOut());
    EXPECT_EQ(manager.lockedUntil(), TimePoint::min());

    failTimes(1);
    EXPECT_TRUE(manager.isLockedOut());
    EXPECT_EQ(manager.lockedUntil(), now + control::kAuthLockoutDuration);

    // Proofs are still checked and counted during the lock-out; the count started again from zero.
    const auto firstLock = manager.lockedUntil();
    now += 10s;
    failTimes(4);
    EXPECT_EQ(manager.lockedUntil(), firstLock);
    EXPECT_TRUE(manager.verify(right, nonce));

    now = firstLock - 1s;
    EXPECT_TRUE(manager.isLockedOut());
    now = firstLock;
    EXPECT_FALSE(manager.isLockedOut());
}

TEST_F(SessionManagerTest, ProofForms)
{
    std::string upper = right;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    const struct {
        const char* name;
        std::string proof;
        bool accepted;
    } cases[] = {
        {"lower case", right, true},
        {"upper case", upper, true},
        {"63 characters", right.substr(0, 63), false},
        {"65 characters", right + "0", false},
        {"empty", "", false},
        {"other password", wrong, false},
        {"other nonce", proofFor("123456", SessionManager::makeNonce()), false},
        {"raw tag bytes", toString(crypto::hmacSha256(keyOf("123456").bytes(), nonce)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.verify(c.proof, nonce), c.accepted) << c.name;
}

TEST_F(SessionManagerTest, WithoutAReadablePasswordEveryProofIsRefused)
{
    key.reset();
    EXPECT_FALSE(manager.verify(proofFor("", nonce), nonce));
    EXPECT_FALSE(manager.verify(right, nonce));
    // Nothing to guess: refusals of this kind do not lock anyone out.
    failTimes(5);
    EXPECT_FALSE(manager.isLockedOut());

    SessionManager throwing(
        []() -> std::optional<crypto::SymmetricKey> { throw std::runtime_error("no store"); },
        [this] { return now; });
    EXPECT_FALSE(throwing.verify(proofFor("", nonce), nonce));
}

TEST_F(SessionManagerTest, NoncesAndTokens)
{
    EXPECT_EQ(nonce.size(), control::kNonceLength);
    EXPECT_NE(SessionManager::makeNonce(), nonce);

    auto a = manager.create("a", "phone", "1.2.3.4:5", std::make_shared<FakeTransportConnection>());
    auto b = manager.create("b", "phone", "1.2.3.4:6", std::make_shared<FakeTransportConnection>());
    for (const auto& token : {a->token, b->token}) {
        EXPECT_EQ(token.size(), 32u);
        EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) << token;
    }
    EXPECT_NE(a->token, b->token);
}

TEST_F(SessionManagerTest, SummariesAreSortedOldestFirstAndCountStreams)
{
    std::vector<std::vector<SessionSummary>> published;
    manager.setOnChange([&](const std::vector<SessionSummary>& list) {
        published.push_back(list);
        (void)manager.summaries();  // calling back into the manager must not deadlock
    });

    // Tokens are random, so map order is too; only connectedAt may order them.
    std::vector<ClientSessionPtr> created;
    for (int i = 0; i < 6; ++i) {
        created.push_back(manager.create("client" + std::to_string(i), "phone", "r", nullptr));
        now += 1s;
    }
    auto media = std::make_shared<FakeTransportConnection>("m:1");
    auto file = std::make_shared<FakeTransportConnection>("f:1");
    EXPECT_EQ(manager.attach(media, created[2]->token), created[2]);
    EXPECT_EQ(manager.attach(file, created[2]->token), created[2]);

    ASSERT_EQ(published.size(), 8u);
    const auto& list = published.back();
    ASSERT_EQ(list.size(), 6u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].clientName, "client" + std::to_string(i));
        EXPECT_EQ(list[i].id, created[i]->token);
        EXPECT_EQ(list[i].streams, i == 2 ? 2u : 0u);
    }
    EXPECT_EQ(list, manager.summaries());
}

TEST_F(SessionManagerTest, EndCancelsOnlyThatSessionsAttachedConnections)
{
    auto controlA = std::make_shared<FakeTransportConnection>("a:1");
    auto controlB = std::make_shared<FakeTransportConnection>("b:1");
    auto a = manager.create("a", "t", "a:1", controlA);
    auto b = manager.create("b", "t", "b:1", controlB);
    auto mediaA = std::make_shared<FakeTransportConnection>("a:2");
    auto fileA = std::make_shared<FakeTransportConnection>("a:3");
    auto mediaB = std::make_shared<FakeTransportConnection>("b:2");
    manager.attach(mediaA, a->token);
    manager.attach(fileA, a->token);
    manager.attach(mediaB, b->token);

    int notified = 0;
    manager.setOnChange([&](const std::vector<SessionSummary>&) { ++notified; });
    manager.end(a->token);
    EXPECT_EQ(mediaA->cancelCount, 1);
    EXPECT_EQ(fileA->cancelCount, 1);
    EXPECT_EQ(controlA->cancelCount, 0);  // the one that ended
    EXPECT_EQ(mediaB->cancelCount, 0);
    EXPECT_EQ(controlB->cancelCount, 0);
    ASSERT_EQ(manager.summaries().size(), 1u);
    EXPECT_EQ(manager.summaries()[0].id, b->token);

    manager.end("unknown");
    EXPECT_EQ(notified, 2);
}

TEST_F(SessionManagerTest, AttachAndDetachWithUnknownTokens)
{
    int notified = 0;
    manager.setOnChange([&](const std::vector<SessionSummary>&) { ++notified; });
    auto media = std::make_shared<FakeTransportConnection>("m:1");
    EXPECT_EQ(manager.attach(media, "unknown"), nullptr);
    EXPECT_EQ(notified, 0);
    manager.detach(*media, "unknown");
    EXPECT_EQ(notified, 1);

    auto session = manager.create("a", "t", "r", nullptr);
    manager.attach(media, session->token);
    manager.detach(*media, session->token);
    EXPECT_EQ(manager.summaries()[0].streams, 0u);
    EXPECT_EQ(media->cancelCount, 0);
}

TEST_F(SessionManagerTest, EndAllCancelsEveryConnectionAndNotifiesOnce)
{
    auto controlA = std::make_shared<FakeTransportConnection>("a:1");
    auto controlB = std::make_shared<FakeTransportConnection>("b:1");
    auto media = std::make_shared<FakeTransportConnection>("a:2");
    auto a = manager.create("a", "t", "a:1", controlA);
    manager.create("b", "t", "b:1", controlB);
    manager.attach(media, a->token);

    std::vector<std::size_t> sizes;
    manager.setOnChange([&](const std::vector<SessionSummary>& list) { sizes.push_back(list.size()); });
    manager.endAll();
    EXPECT_EQ(controlA->cancelCount, 1);
    EXPECT_EQ(controlB->cancelCount, 1);
    EXPECT_EQ(media->cancelCount, 1);
    EXPECT_EQ(sizes, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace corvane
