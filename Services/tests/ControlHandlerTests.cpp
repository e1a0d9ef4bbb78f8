/*
 * Drives a real ControlServer through fake connections, from CHALLENGE and HELLO to commands,
 * HOST_STATE pushes, refusals and shutdown. The fixture owns the io_context, the clock and the
 * password key, so a test decides when queued work runs, when lock-out time passes and whether a
 * key exists. A Client sends frames straight into its connection and reads the replies back by
 * position. The helpers build on each other: connect() leaves the CHALLENGE unread, hello()
 * answers it, and authenticated() also consumes the HELLO_ACK and first HOST_STATE.
 */
#include "Services/ControlServer.h"
#include "Services/tests/ControlTestSupport.h"
#include "System/RemoteUnlocker.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <set>
#include <stdexcept>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeTransportConnection;

constexpr auto kPassword = "482913";

crypto::SymmetricKey keyOf(std::string_view password)
{
    return crypto::SymmetricKey(crypto::sha256(asBytes(password)));
}

// Records every command; a few types answer in set ways.
class RecordingCommands : public ControlCommands {
public:
    // The request is stored before any answer or throw, so failing commands are recorded too.
    // Types without a branch, such as LIST_DIR, get no answer here; a test can send one later
    // through the stored context.
    void handle(const ControlMessage& request, ReplyContext context) override
    {
        requests.push_back(request);
        contexts.push_back(context);
        if (request.type == "GET_APPS") context.reply("APPS", {{"apps", json::array()}});
        if (request.type == "LAUNCH_APP") throw HostError(ErrorCode::notFound, "no such app");
        if (request.type == "LIST_WINDOWS") throw std::runtime_error("window list broke");
    }

    std::vector<ControlMessage> requests;
    std::vector<ReplyContext> contexts;
};

// One simulated client: the fake connection and the messages it has read so far.
struct Client {
    std::shared_ptr<FakeTransportConnection> connection;
    std::size_t seen = 0;

    // Parses everything sent so far on each call and returns the message at position seen. An
    // empty result leaves seen alone, so a later call can still pick up a message that arrives in
    // the meantime.
    std::optional<ControlMessage> next()
    {
        auto all = testing::sentMessages(*connection);
        if (seen >= all.size()) return std::nullopt;
        return all[seen++];
    }
    std::size_t unread() const { return testing::sentMessages(*connection).size() - seen; }
    void send(const json& envelope) { connection->deliver(testing::frameOf(envelope)); }
};

class ControlHandlerTest : public ::testing::Test {
protected:
    ControlHandlerTest() { makeServer({}); }
    ~ControlHandlerTest() override
    {
        if (server) server->stop();
    }

    // Replaces the running server but keeps the sessions, commands, notifier and host state, which
    // live in the fixture. adjust runs last and so can override any setting made here, including
    // the short close delay that keeps refusal tests quick.
    void makeServer(std::function<void(ControlContext&)> adjust)
    {
        if (server) server->stop();
        ControlContext context;
        context.sessions = sessions;
        context.timerExecutor = io.get_executor();
        context.mainQueue = mainQueue;
        context.commands = commands;
        context.notifier = notifier;
        context.hostState = hostState;
        context.hostName = [] { return std::string("Test Host"); };
        context.permissions = [] { return PermissionStatus{true, false}; };
        context.homeDirectory = [] { return std::string("/home/tester"); };
        context.wakeDisplay = [this] { ++wakes; };
        context.limits.refusalCloseDelay = 5ms;
        if (adjust) adjust(context);
        server = std::make_shared<ControlServer>(provider, std::move(context));
        server->start();
    }

    // Runs the timers and queued work until `done` holds; false after a generous bound (a hang, not speed).
    template <typename Predicate>
    bool runUntil(Predicate done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            // An io_context that ran out of work stays stopped and would run nothing added later
            // until restart() clears that. The 2 ms limit lets done() be checked again while a
            // timer is still pending.
            io.restart();
            io.run_one_for(2ms);
        }
        return true;
    }
    // Runs what is ready now and returns without waiting, so timers that haven't expired stay
    // pending.
    void drain()
    {
        io.restart();
        io.poll();
    }

    // Each client gets its own port, 40001 for the first, so remote descriptions differ. The
    // connection goes to the newest listener, which after makeServer() belongs to the new server.
    Client connect()
    {
        auto connection =
            std::make_shared<FakeTransportConnection>("10.0.0.7:" + std::to_string(40000 + ++port));
        provider.last->connect(connection);
        drain();
        return Client{connection};
    }

    static Bytes nonceOf(const ControlMessage& challenge)
    {
        return crypto::base64Decode(challenge.data.value("nonce", "")).value_or(Bytes{});
    }

    // The password itself isn't sent: the client answers with an HMAC-SHA-256 of the challenge's
    // nonce, as 64 hex digits, so a proof fits only the connection whose nonce it was made from.
    static std::string proof(std::string_view password, ByteView nonce)
    {
        return crypto::hexEncode(crypto::hmacSha256(keyOf(password).bytes(), nonce));
    }

    // Connects and sends HELLO with a proof of `password`; returns the client with CHALLENGE read.
    Client hello(std::string_view password, std::string name = "Phone")
    {
        auto client = connect();
        auto challenge = client.next();
        EXPECT_TRUE(challenge && challenge->type == "CHALLENGE");
        client.send({{"type", "HELLO"},
                     {"reqId", "h1"},
                     {"data", {{"auth", proof(password, nonceOf(*challenge))}, {"clientName", name}}}});
        // HOST_STATE is posted to the main queue, so without this only the HELLO_ACK would be
        // there to read.
        drain();
        return client;
    }

    Client authenticated(std::string name = "Phone")
    {
        auto client = hello(kPassword, name);
        auto ack = client.next();
        EXPECT_TRUE(ack && ack->type == "HELLO_ACK");
        auto state = client.next();
        EXPECT_TRUE(state && state->type == "HOST_STATE");
        return client;
    }

    // A failed ASSERT_TRUE leaves only this helper, not the test that called it. An empty
    // requestType demands that the field be absent, while an empty reqId must match a reply
    // without one.
    static void expectError(const std::optional<ControlMessage>& message, std::string_view code,
                            std::string_view text, std::optional<std::string> reqId,
                            std::optional<std::string> requestType)
    {
        ASSERT_TRUE(message);
        EXPECT_EQ(message->type, "ERROR");
        EXPECT_EQ(message->reqId, reqId);
        EXPECT_EQ(message->data.value("code", ""), code);
        EXPECT_EQ(message->data.value("message", ""), text);
        if (requestType) {
            EXPECT_EQ(message->data.value("requestType", ""), *requestType);
        } else {
            EXPECT_FALSE(message->data.contains("requestType"));
        }
    }

    // Declared before everything that uses it: mainQueue is built from it, and members are
    // destroyed in reverse order, so the server goes before it.
    boost::asio::io_context io;
    boost::asio::strand<boost::asio::io_context::executor_type> mainQueue = boost::asio::make_strand(io);
    // Read afresh each time the lambda below is called, so a test can take the password away after
    // the server has started.
    std::optional<crypto::SymmetricKey> key = keyOf(kPassword);
    // Moves only when a test adds to it, which makes the lock-out exact to test. The delays
    // awaited with runUntil() pass in real time instead.
    ClientSession::TimePoint now = ClientSession::TimePoint{} + 1000h;
    std::shared_ptr<SessionManager> sessions =
        std::make_shared<SessionManager>([this] { return key; }, [this] { return now; });
    std::shared_ptr<RecordingCommands> commands = std::make_shared<RecordingCommands>();
    std::shared_ptr<HostStateNotifier> notifier = std::make_shared<HostStateNotifier>();
    std::shared_ptr<testing::FakeHostStateSource> hostState =
        std::make_shared<testing::FakeHostStateSource>();
    testing::FakeProvider provider;
    std::shared_ptr<ControlServer> server;
    int wakes = 0;
    int port = 0;
};

TEST_F(ControlHandlerTest, FirstMessageIsChallengeWithAFreshNonce)
{
    std::set<Bytes> nonces;
    for (int i = 0; i < 3; ++i) {
        auto client = connect();
        auto challenge = client.next();
        ASSERT_TRUE(challenge);
        EXPECT_EQ(challenge->type, "CHALLENGE");
        EXPECT_FALSE(challenge->reqId);
        // 32 bytes in base64 take 11 groups of 4 characters, padding included, hence 44.
        EXPECT_EQ(challenge->data.value("nonce", "").size(), 44u);
        EXPECT_EQ(nonceOf(*challenge).size(), 32u);
        EXPECT_EQ(challenge->data.value("hostName", ""), "Test Host");
        EXPECT_EQ(challenge->data.value("protocolVersion", 0), 1);
        EXPECT_EQ(challenge->data.size(), 3u);
        nonces.insert(nonceOf(*challenge));
    }
    EXPECT_EQ(nonces.size(), 3u);
}

TEST_F(ControlHandlerTest, BeforeHelloOnlyPingIsAnswered)
{
    auto client = connect();
    client.next();

    client.send({{"type", "PING"}, {"reqId", "p1"}, {"data", {{"t", 12.5}, {"s", "x"}}}});
    auto pong = client.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, "PONG");
    EXPECT_EQ(pong->reqId, "p1");
    EXPECT_EQ(pong->data, json({{"t", 12.5}, {"s", "x"}}));

    // A numeric reqId is read back as a string, so 9 is expected as "9".
    client.send({{"type", "GET_APPS"}, {"reqId", 9}});
    expectError(client.next(), "AUTH_REQUIRED", "send HELLO first", "9", "GET_APPS");
    client.send({{"type", "NO_SUCH_THING"}});
    expectError(client.next(), "AUTH_REQUIRED", "send HELLO first", std::nullopt, "NO_SUCH_THING");

    // Bad envelopes are answered and reading goes on.
    for (const char* payload : {"not json", "[1,2]", "{\"reqId\":\"1\"}", "{\"type\":5}"}) {
        client.connection->deliver(ControlFraming::encode(asBytes(payload)));
        expectError(client.next(), "BAD_REQUEST", "invalid JSON envelope", std::nullopt, std::nullopt);
    }
    client.send({{"type", "PING"}, {"reqId", "p2"}});
    auto again = client.next();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, "PONG");
    EXPECT_TRUE(commands->requests.empty());
    EXPECT_FALSE(client.connection->closed());
}

TEST_F(ControlHandlerTest, HelloAckShapeAndSessionSetup)
{
    auto client = hello(kPassword, "Pixel");
    auto ack = client.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, "HELLO_ACK");
    EXPECT_EQ(ack->reqId, "h1");
    ASSERT_EQ(sessions->summaries().size(), 1u);
    const auto summary = sessions->summaries()[0];
    EXPECT_EQ(summary.clientName, "Pixel");
    EXPECT_EQ(summary.clientType, "unknown");
    EXPECT_EQ(summary.remote, client.connection->remoteDescription());
    const json expected = {
        {"sessionToken", summary.id},
        {"hostName", "Test Host"},
        {"protocolVersion", 1},
        {"ports", {{"control", 8900}, {"media", 8901}, {"file", 8902}}},
        {"permissions", {{"screenRecording", true}, {"accessibility", false}}},
        {"homeDirectory", "/home/tester"},
    };
    EXPECT_EQ(ack->data, expected);

    // The first HOST_STATE follows the HELLO_ACK once the main queue runs.
    auto state = client.next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->type, "HOST_STATE");
    EXPECT_FALSE(state->reqId);
    EXPECT_EQ(state->data, HostState{}.json());
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(notifier->subscriberCount(), 1u);

    // Commands see the session and the unlock key both ends derive.
    client.send({{"type", "GET_APPS"}, {"reqId", "g"}});
    ASSERT_EQ(commands->contexts.size(), 1u);
    ASSERT_TRUE(commands->contexts[0].session());
    EXPECT_EQ(commands->contexts[0].session()->token, summary.id);
    // hello() already consumed the CHALLENGE, so it is fetched again from the full list of sent
    // messages. Its nonce goes into the unlock key along with the password key and session token.
    auto challenge = testing::sentMessages(*client.connection)[0];
    EXPECT_EQ(commands->contexts[0].unlockKey(),
              RemoteUnlocker::sessionKey(keyOf(kPassword), nonceOf(challenge), summary.id));

    // A second HELLO is refused without harming the session. The APPS reply is still unread at
    // this point, so it comes out first.
    client.send({{"type", "HELLO"}, {"reqId", "h2"}, {"data", {{"auth", "whatever"}}}});
    auto apps = client.next();
    ASSERT_TRUE(apps);
    EXPECT_EQ(apps->type, "APPS");
    expectError(client.next(), "BAD_REQUEST", "already authenticated", "h2", "HELLO");
    EXPECT_EQ(sessions->summaries().size(), 1u);
    EXPECT_FALSE(client.connection->closed());
}

TEST_F(ControlHandlerTest, CommandDispatchAndFailures)
{
    auto client = authenticated();
    // A HostError keeps its own code and text, a plain runtime_error becomes INTERNAL with its
    // what(), and BOGUS, which RecordingCommands has no branch for, is turned down by the server
    // itself.
    const struct {
        const char* type;
        const char* code;
        std::string message;
    } failures[] = {
        {"LAUNCH_APP", "NOT_FOUND", "no such app"},
        {"LIST_WINDOWS", "INTERNAL", "window list broke"},
        {"BOGUS", "UNSUPPORTED", "unknown type BOGUS"},
    };
    for (const auto& f : failures) {
        client.send({{"type", f.type}, {"reqId", f.type}});
        expectError(client.next(), f.code, f.message, f.type, f.type);
    }

    // A command that answers later, from its own context.
    client.send({{"type", "LIST_DIR"}, {"reqId", "d1"}, {"data", {{"path", "~"}}}});
    EXPECT_EQ(client.unread(), 0u);
    commands->contexts.back().reply("DIR", {{"entries", json::array()}});
    auto late = client.next();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->type, "DIR");
    EXPECT_EQ(late->reqId, "d1");
    EXPECT_EQ(commands->requests.back().data, json({{"path", "~"}}));
    EXPECT_FALSE(client.connection->closed());
}

TEST_F(ControlHandlerTest, BadOrMissingProofIsRefusedAndClosed)
{
    auto missing = connect();
    missing.next();
    missing.send({{"type", "HELLO"}, {"reqId", 1}, {"data", {{"clientName", "x"}}}});
    expectError(missing.next(), "AUTH_FAILED", "invalid password", "1", "HELLO");
    // Frames after the refusal are not handled.
    missing.send({{"type", "PING"}, {"reqId", "late"}});
    EXPECT_EQ(missing.unread(), 0u);
    // The refusal goes out first and the close follows after refusalCloseDelay, so the test has to
    // let the timer run.
    EXPECT_TRUE(runUntil([&] { return missing.connection->closed(); }));

    auto wrong = hello("000000");
    expectError(wrong.next(), "AUTH_FAILED", "invalid password", "h1", "HELLO");
    EXPECT_TRUE(runUntil([&] { return wrong.connection->closed(); }));
    EXPECT_TRUE(sessions->summaries().empty());
    EXPECT_EQ(server->handlerCount(), 0u);
}

TEST_F(ControlHandlerTest, MissingProofsDoNotCountTowardsTheLockOut)
{
    // One attempt beyond the limit: if a HELLO without a proof counted as a failure, the
    // connection after the loop would get an ERROR, not a CHALLENGE.
    for (int i = 0; i < control::kMaxConsecutiveAuthFailures + 1; ++i) {
        auto client = connect();
        client.next();
        client.send({{"type", "HELLO"}});
        expectError(client.next(), "AUTH_FAILED", "invalid password", std::nullopt, "HELLO");
    }
    EXPECT_EQ(connect().next()->type, "CHALLENGE");
    EXPECT_FALSE(sessions->isLockedOut());
}

TEST_F(ControlHandlerTest, FiveWrongProofsLockNewConnectionsOutForSixtySeconds)
{
    auto early = connect();  // challenged before the lock-out
    early.next();

    for (int i = 0; i < control::kMaxConsecutiveAuthFailures; ++i) {
        auto client = hello("111111");
        expectError(client.next(), "AUTH_FAILED", "invalid password", "h1", "HELLO");
    }

    auto refused = connect();
    // Refused on connecting, in place of a CHALLENGE, so there is no request whose reqId or type
    // could be echoed.
    expectError(refused.next(), "RATE_LIMITED", "too many failed attempts, try again later", std::nullopt,
                std::nullopt);
    EXPECT_EQ(refused.unread(), 0u);
    EXPECT_TRUE(runUntil([&] { return refused.connection->closed(); }));

    // A connection opened before the lock-out keeps no guess after it, not even the right one.
    auto challenge = testing::sentMessages(*early.connection)[0];
    early.send(
        {{"type", "HELLO"}, {"reqId", "e"}, {"data", {{"auth", proof(kPassword, nonceOf(challenge))}}}});
    expectError(early.next(), "RATE_LIMITED", "too many failed attempts, try again later", "e", "HELLO");
    EXPECT_TRUE(runUntil([&] { return early.connection->closed(); }));
    EXPECT_TRUE(sessions->summaries().empty());

    // The clock hasn't moved since the last wrong proof, so this stops one second short of the
    // end, where connections are still refused. The next second lands exactly on the end, and from
    // there they are admitted.
    now += control::kAuthLockoutDuration - 1s;
    EXPECT_EQ(connect().next()->type, "ERROR");
    now += 1s;
    EXPECT_EQ(connect().next()->type, "CHALLENGE");
    authenticated();
}

TEST_F(ControlHandlerTest, WithoutAReadablePasswordEveryHelloFails)
{
    // The fixture's key lambda now returns nothing, and the server must refuse the proof instead
    // of falling back to some default key.
    key.reset();
    auto client = hello("");  // the proof the empty password would give
    expectError(client.next(), "AUTH_FAILED", "invalid password", "h1", "HELLO");
    EXPECT_TRUE(sessions->summaries().empty());
    EXPECT_TRUE(runUntil([&] { return client.connection->closed(); }));
}

TEST_F(ControlHandlerTest, ClosingTheControlConnectionEndsTheSession)
{
    auto client = authenticated();
    auto other = authenticated("Tablet");
    // Looks the session up by name, since summaries() isn't assumed to list them in the order they
    // were opened.
    auto token = sessions->summaries()[0].clientName == "Phone" ? sessions->summaries()[0].id
                                                                : sessions->summaries()[1].id;
    auto media = std::make_shared<FakeTransportConnection>("10.0.0.7:1");
    auto file = std::make_shared<FakeTransportConnection>("10.0.0.7:2");
    // Attaching ties the two extra connections to the session, so ending its control connection
    // has to cancel each exactly once.
    ASSERT_TRUE(sessions->attach(media, token));
    ASSERT_TRUE(sessions->attach(file, token));

    client.connection->endInput();
    client.connection->run();
    EXPECT_TRUE(client.connection->closed());
    EXPECT_EQ(media->cancelCount, 1);
    EXPECT_EQ(file->cancelCount, 1);
    ASSERT_EQ(sessions->summaries().size(), 1u);
    EXPECT_EQ(sessions->summaries()[0].clientName, "Tablet");
    EXPECT_EQ(server->handlerCount(), 1u);
    EXPECT_EQ(notifier->subscriberCount(), 1u);
    EXPECT_FALSE(other.connection->closed());

    // A command still running when its connection ends answers into nothing.
    other.send({{"type", "LIST_DIR"}, {"reqId", "d"}});
    // The stored copy outlives the connection. Once that is gone, session() gives null,
    // unlockKey() is empty, and reply() and fail() send nothing, so a late command can answer
    // without checking first.
    auto context = commands->contexts.back();
    EXPECT_TRUE(context.isConnected());
    other.connection->cancel();
    EXPECT_FALSE(context.isConnected());
    EXPECT_EQ(context.session(), nullptr);
    EXPECT_FALSE(context.unlockKey());
    const auto sentBefore = other.connection->sends().size();
    context.reply("DIR");
    context.fail(HostError(ErrorCode::notFound, "gone"));
    EXPECT_EQ(other.connection->sends().size(), sentBefore);
    EXPECT_TRUE(sessions->summaries().empty());
}

TEST_F(ControlHandlerTest, HostStateReachesAuthenticatedConnectionsOnly)
{
    auto a = authenticated();
    auto b = authenticated();
    auto pending = connect();
    pending.next();

    HostState locked;
    locked.locked = true;
    locked.remoteUnlockEnabled = true;
    hostState->set(locked);
    notifier->broadcast();
    drain();
    for (auto* client : {&a, &b}) {
        auto state = client->next();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->type, "HOST_STATE");
        EXPECT_EQ(state->data, locked.json());
        EXPECT_EQ(state->data.value("locked", false), true);
    }
    EXPECT_EQ(pending.unread(), 0u);

    // A cancelled connection must get no further states, while the other still gets exactly one
    // per broadcast.
    a.connection->cancel();
    notifier->broadcast();
    drain();
    EXPECT_EQ(a.unread(), 0u);
    EXPECT_EQ(b.unread(), 1u);
}

TEST_F(ControlHandlerTest, SilentConnectionsMissTheHelloDeadline)
{
    makeServer([](ControlContext& c) { c.limits.helloDeadline = 20ms; });
    auto honest = authenticated();
    auto silent = connect();
    silent.next();
    EXPECT_TRUE(runUntil([&] { return silent.connection->closed(); }));
    expectError(silent.next(), "TIMEOUT", "no HELLO received in time", std::nullopt, std::nullopt);
    // Connected before the silent client, this one would have hit its own deadline first if HELLO
    // didn't lift it.
    EXPECT_FALSE(honest.connection->closed());
    EXPECT_EQ(sessions->summaries().size(), 1u);
}

TEST_F(ControlHandlerTest, ConnectionsAwaitingHelloAreBounded)
{
    std::vector<Client> waiting;
    for (std::size_t i = 0; i < control::kMaxPendingHellos; ++i) {
        waiting.push_back(connect());
        ASSERT_EQ(waiting.back().next()->type, "CHALLENGE") << i;
    }
    auto over = connect();
    expectError(over.next(), "RATE_LIMITED", "too many connections awaiting authentication, try again later",
                std::nullopt, std::nullopt);
    EXPECT_TRUE(runUntil([&] { return over.connection->closed(); }));

    // A slot frees when a waiting connection authenticates or goes away.
    auto& first = waiting[0];
    auto challenge = testing::sentMessages(*first.connection)[0];
    first.send({{"type", "HELLO"}, {"data", {{"auth", proof(kPassword, nonceOf(challenge))}}}});
    EXPECT_EQ(first.next()->type, "HELLO_ACK");
    // This connection takes the slot that the HELLO freed and keeps it though the test drops its
    // Client, so the next one is refused until a waiting connection is cancelled.
    EXPECT_EQ(connect().next()->type, "CHALLENGE");
    EXPECT_EQ(connect().next()->type, "ERROR");
    waiting[1].connection->cancel();
    EXPECT_EQ(connect().next()->type, "CHALLENGE");
}

TEST_F(ControlHandlerTest, StopEndsEveryConnectionAndSession)
{
    auto a = authenticated();
    auto pending = connect();
    // The fixture's destructor stops this server again, so stop() has to tolerate a second call.
    server->stop();
    EXPECT_EQ(provider.last->stopCount, 1);
    EXPECT_TRUE(a.connection->closed());
    EXPECT_TRUE(pending.connection->closed());
    EXPECT_TRUE(sessions->summaries().empty());
    EXPECT_EQ(server->handlerCount(), 0u);
    EXPECT_EQ(notifier->subscriberCount(), 0u);
    EXPECT_EQ(server->listener(), nullptr);

    // The provider copies failStart into the listener it makes, so start() throws inside the new
    // server. The error must reach the caller and leave no listener behind.
    provider.failStart = true;
    auto failing = std::make_shared<ControlServer>(provider, server->context());
    EXPECT_THROW(failing->start(), TransportError);
    EXPECT_EQ(failing->listener(), nullptr);
}

}  // namespace
}  // namespace corvane
