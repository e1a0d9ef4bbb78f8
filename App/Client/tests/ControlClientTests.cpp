#include "App/Client/ControlClient.h"

#include "App/Client/ClientAuth.h"
#include "App/Client/ClientError.h"
#include "FakeHost.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeHost;
using namespace std::chrono_literals;

ControlClient::Options optionsFor(const FakeHost& host, std::chrono::milliseconds timeout = 5s)
{
    ControlClient::Options options;
    options.port = host.port();
    options.timeout = timeout;
    options.clientName = "corvane CLI on test";
    return options;
}

ConnectionError::Kind failureKind(const std::function<void()>& step)
{
    try {
        step();
    } catch (const ConnectionError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ConnectionError";
    return ConnectionError::Kind::connect;
}

TEST(ControlClientTest, AuthenticatesWithTheProofOfTheChallengeNonce)
{
    FakeHost host({});
    ControlClient client(optionsFor(host));
    client.connect();
    EXPECT_EQ(client.challenge().nonce, FakeHost::nonce());
    EXPECT_EQ(client.challenge().hostName, "fake");
    client.hello(ClientAuth::passwordKey(FakeHost::kPassword));
    EXPECT_EQ(client.sessionToken(), FakeHost::kToken);

    auto hello = host.request("HELLO");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->data["auth"],
              ClientAuth::proof(ClientAuth::passwordKey(FakeHost::kPassword), FakeHost::nonce()));
    EXPECT_EQ(hello->data["clientName"], "corvane CLI on test");
    EXPECT_EQ(hello->data["clientType"], "cli");
    // The push that follows HELLO_ACK is kept for `state`.
    EXPECT_EQ(client.waitForHostState()["locked"], true);
}

TEST(ControlClientTest, MatchesTheReplyByReqIdPastPushesAndOtherReplies)
{
    FakeHost host(FakeHost::Script::replying([](FakeHost::Link& link, const ControlMessage& request) {
        link.send({"HOST_STATE", std::nullopt, {{"locked", false}}});
        link.send({"WINDOW_LIST", "stale-" + *request.reqId, {{"windows", "wrong"}}});
        link.send({"ERROR", "999", {{"code", "INTERNAL"}, {"message", "not yours"}}});
        link.send({"SOMETHING_NEW", std::nullopt, {}});
        link.reply(request, "WINDOW_LIST", {{"windows", nlohmann::json::array({{{"windowId", 7}}})}});
    }));
    ControlClient client(optionsFor(host));
    client.connect();
    client.hello(ClientAuth::passwordKey(FakeHost::kPassword));

    for (int round = 0; round < 2; ++round) {
        auto reply = client.request("LIST_WINDOWS");
        EXPECT_EQ(reply.type, "WINDOW_LIST");
        EXPECT_EQ(reply.data["windows"][0]["windowId"], 7);
    }
    // Pushes arrive in order: the one after HELLO_ACK, then one per request.
    EXPECT_EQ(client.waitForHostState()["locked"], true);
    EXPECT_EQ(client.waitForHostState()["locked"], false);
    EXPECT_EQ(client.waitForHostState()["locked"], false);
}

TEST(ControlClientTest, HostErrorsBecomeClientErrorsWithCodeAndMessage)
{
    FakeHost host(FakeHost::Script::replying([](FakeHost::Link& link, const ControlMessage& request) {
        link.send(ControlMessage::error(HostError(ErrorCode::notFound, "window 5 not found"), request.reqId,
                                        request.type));
    }));
    ControlClient client(optionsFor(host));
    client.connect();
    client.hello(ClientAuth::passwordKey(FakeHost::kPassword));
    for (int round = 0; round < 2; ++round) {  // the connection stays usable after an ERROR
        try {
            client.request("RESIZE_WINDOW", {{"windowId", 5}, {"width", 1}, {"height", 1}});
            FAIL() << "no error";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.knownCode(), ErrorCode::notFound);
            EXPECT_STREQ(error.what(), "NOT_FOUND: window 5 not found");
        }
    }

    FakeHost strict({});
    ControlClient wrong(optionsFor(strict));
    wrong.connect();
    try {
        wrong.hello(ClientAuth::passwordKey("000000"));
        FAIL() << "wrong password accepted";
    } catch (const ClientError& error) {
        EXPECT_EQ(error.code(), "AUTH_FAILED");
    }
}

TEST(ControlClientTest, RateLimitedInsteadOfChallengeIsTheHostsError)
{
    ControlMessage refusal =
        ControlMessage::error(HostError(ErrorCode::rateLimited, "too many failed attempts, try again later"),
                              std::nullopt, std::nullopt);
    FakeHost host(FakeHost::Script::openingWith(ControlFraming::encode(refusal.encoded())));
    ControlClient client(optionsFor(host));
    try {
        client.connect();
        FAIL() << "no error";
    } catch (const ClientError& error) {
        EXPECT_EQ(error.code(), "RATE_LIMITED");
    }
}

TEST(ControlClientTest, HostileOrBrokenOpeningsFailCleanly)
{
    auto frame = [](std::string text) { return ControlFraming::encode(toBytes(text)); };
    struct Case {
        const char* name;
        Bytes opening;
        ConnectionError::Kind kind;
    };
    const Case cases[] = {
        // Announces 4 GiB and sends nothing more: refused at the header, nothing allocated.
        {"huge frame", {0xff, 0xff, 0xff, 0xff}, ConnectionError::Kind::protocol},
        {"just over the limit", {0x02, 0x00, 0x00, 0x01}, ConnectionError::Kind::protocol},
        {"not an envelope", frame("[1,2]"), ConnectionError::Kind::protocol},
        {"wrong first message", frame(R"({"type":"HOST_STATE"})"), ConnectionError::Kind::protocol},
        {"short nonce", frame(R"({"type":"CHALLENGE","data":{"nonce":"AAAA"}})"),
         ConnectionError::Kind::protocol},
        {"future version",
         frame(
             R"({"type":"CHALLENGE","data":{"nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","protocolVersion":2}})"),
         ConnectionError::Kind::protocol},
        // Half a header, then silence.
        {"stalls mid-header", {0x00, 0x00}, ConnectionError::Kind::timeout},
    };
    for (const auto& c : cases) {
        FakeHost host(FakeHost::Script::openingWith(c.opening));
        ControlClient client(optionsFor(host, 300ms));
        EXPECT_EQ(failureKind([&] { client.connect(); }), c.kind) << c.name;
    }
}

TEST(ControlClientTest, SilentHostTimesOutAndAClosedPortIsRefused)
{
    FakeHost silent(FakeHost::Script::silentHost());
    ControlClient client(optionsFor(silent, 200ms));
    try {
        client.connect();
        FAIL() << "no timeout";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error.kind(), ConnectionError::Kind::timeout);
        EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(silent.port())),
                  std::string::npos)
            << error.what();
    }

    std::uint16_t closedPort = 0;
    {
        FakeHost gone(FakeHost::Script::silentHost());
        closedPort = gone.port();
    }
    ControlClient::Options options;
    options.port = closedPort;
    ControlClient refused(options);
    EXPECT_EQ(failureKind([&] { refused.connect(); }), ConnectionError::Kind::connect);
}

TEST(ControlClientTest, HostThatAuthenticatesThenGoesQuietTimesOutTheRequest)
{
    FakeHost host(FakeHost::Script::replying([](FakeHost::Link&, const ControlMessage&) {}));
    ControlClient client(optionsFor(host, 200ms));
    client.connect();
    client.hello(ClientAuth::passwordKey(FakeHost::kPassword));
    EXPECT_EQ(failureKind([&] { client.request("GET_APPS"); }), ConnectionError::Kind::timeout);
}

}  // namespace
}  // namespace corvane
