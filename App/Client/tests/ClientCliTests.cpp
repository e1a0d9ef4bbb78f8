#include "App/Client/ClientCli.h"

#include "App/Client/ClientAuth.h"
#include "FakeHost.h"
#include "Support/Labels.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace corvane {
namespace {

using testing::FakeHost;

const std::map<std::string, std::string> kReplyTypes = {
    {"PING", "PONG"},
    {"GET_APPS", "APP_LIST"},
    {"LAUNCH_APP", "APP_LAUNCHED"},
    {"LIST_WINDOWS", "WINDOW_LIST"},
    {"RESIZE_WINDOW", "WINDOW_RESIZED"},
    {"LIST_DIR", "DIR_CONTENT"},
    {"GET_CLIPBOARD", "CLIPBOARD"},
    {"SET_CLIPBOARD", "CLIPBOARD_SET"},
    {"UNLOCK_SCREEN", "UNLOCK_RESULT"},
    {"SET_PRIVACY_MODE", "PRIVACY_MODE_SET"},
};

// Answers every command with its reply type and the data given for it (none by default).
FakeHost::Script answering(std::map<std::string, nlohmann::json> data = {})
{
    return FakeHost::Script::replying([data](FakeHost::Link& link, const ControlMessage& request) {
        auto found = data.find(request.type);
        link.reply(request, kReplyTypes.at(request.type),
                   found == data.end() ? nlohmann::json::object() : found->second);
    });
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

using Variables = std::map<std::string, std::string>;

struct Invocation {
    Invocation(std::vector<std::string> args, std::string input = "",
               Variables variables = {{"CORVANE_PASSWORD", FakeHost::kPassword}})
        : args(std::move(args)), input(std::move(input)), variables(std::move(variables))
    {
    }
    std::vector<std::string> args;
    std::string input;
    Variables variables;
};

Result run(std::uint16_t port, const Invocation& invocation)
{
    std::istringstream in(invocation.input);
    std::ostringstream out;
    std::ostringstream err;
    auto variables = invocation.variables;
    ClientEnvironment environment{
        in,
        out,
        err,
        [variables](const std::string& name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        },
        [] { return false; },
        [](std::string_view) -> SecretText { throw SecretInputError("no terminal in tests"); },
        "testbox",
        "test"};
    std::vector<std::string> args{"corvane", "--port-base", std::to_string(port)};
    args.insert(args.end(), invocation.args.begin(), invocation.args.end());
    std::vector<const char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.c_str());
    Result result;
    result.status = runClient(static_cast<int>(argv.size()), argv.data(), environment);
    result.out = out.str();
    result.err = err.str();
    return result;
}

TEST(ClientCliTest, EachCommandSendsItsRequest)
{
    struct Case {
        Invocation invocation;
        std::string type;
        nlohmann::json data;
    };
    const std::vector<Case> cases = {
        {{{"apps"}}, "GET_APPS", {{"includeIcons", false}, {"includeSystemApps", false}}},
        {{{"--json", "apps", "--system"}}, "GET_APPS", {{"includeIcons", true}, {"includeSystemApps", true}}},
        {{{"apps", "--no-icons", "--json"}},
         "GET_APPS",
         {{"includeIcons", false}, {"includeSystemApps", false}}},
        {{{"launch", "--bundle-id", "org.example.Term", "--wait-ms", "100"}},
         "LAUNCH_APP",
         {{"bundleId", "org.example.Term"}, {"waitForWindowMs", 100}}},
        {{{"launch", "--path", "/usr/bin/xterm"}}, "LAUNCH_APP", {{"path", "/usr/bin/xterm"}}},
        {{{"windows", "--bundle-id", "a.b"}}, "LIST_WINDOWS", {{"bundleId", "a.b"}}},
        {{{"resize", "5", "800", "600"}},
         "RESIZE_WINDOW",
         {{"windowId", 5}, {"width", 800}, {"height", 600}}},
        {{{"resize", "5", "800", "600", "--x", "-10", "--y", "20"}},
         "RESIZE_WINDOW",
         {{"windowId", 5}, {"width", 800}, {"height", 600}, {"x", -10}, {"y", 20}}},
        {{{"ls"}}, "LIST_DIR", {{"showHidden", false}}},
        {{{"ls", "~/Documents", "--hidden"}}, "LIST_DIR", {{"path", "~/Documents"}, {"showHidden", true}}},
        {{{"clipboard", "get"}}, "GET_CLIPBOARD", nlohmann::json::object()},
        {{{"clipboard", "set", "hello"}}, "SET_CLIPBOARD", {{"text", "hello"}}},
        {{{"clipboard", "set", "-"}, "from\nstdin"}, "SET_CLIPBOARD", {{"text", "from\nstdin"}}},
        {{{"clipboard", "set"}}, "SET_CLIPBOARD", {{"text", ""}}},
        {{{"privacy", "on"}}, "SET_PRIVACY_MODE", {{"enabled", true}}},
        {{{"privacy", "off"}}, "SET_PRIVACY_MODE", {{"enabled", false}}},
        {{{"ping"}}, "PING", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        FakeHost host(answering());
        auto result = run(host.port(), c.invocation);
        EXPECT_EQ(result.status, kExitSuccess) << c.type << ": " << result.err;
        ASSERT_TRUE(host.request("HELLO")) << c.type;
        auto request = host.request(c.type);
        ASSERT_TRUE(request) << c.type;
        EXPECT_EQ(request->data, c.data) << c.type << " " << request->data.dump();
    }
}

TEST(ClientCliTest, PingWithoutPasswordSkipsHello)
{
    FakeHost host(answering());
    auto result = run(host.port(), {{"ping"}, "", Variables{}});
    EXPECT_EQ(result.status, kExitSuccess) << result.err;
    EXPECT_EQ(result.out, "pong from 127.0.0.1:" + std::to_string(host.port()) + " (fake)\n");
    EXPECT_FALSE(host.request("HELLO"));
}

TEST(ClientCliTest, PrintsTablesForPeopleAndDataForScripts)
{
    nlohmann::json windows = {{"windows",
                               {{{"windowId", 4194311},
                                 {"pid", 42},
                                 {"title", "\x1b]0;owned\x07 xterm"},
                                 {"frame", {{"x", 0}, {"y", 0}, {"width", 800.0}, {"height", 600}}}}}}};
    FakeHost host(answering({{"LIST_WINDOWS", windows}}));
    auto human = run(host.port(), {{"windows"}});
    EXPECT_EQ(human.status, kExitSuccess) << human.err;
    EXPECT_EQ(human.out.find('\x1b'), std::string::npos) << "terminal escape passed through";
    EXPECT_NE(human.out.find("4194311"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("800x600"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("?]0;owned? xterm"), std::string::npos) << human.out;

    FakeHost again(answering({{"LIST_WINDOWS", windows}}));
    auto json = run(again.port(), {{"windows", "--json"}});
    EXPECT_EQ(json.status, kExitSuccess) << json.err;
    EXPECT_EQ(json.out, windows.dump() + "\n");

    FakeHost state(answering());
    auto shown = run(state.port(), {{"state"}});
    EXPECT_EQ(shown.status, kExitSuccess) << shown.err;
    EXPECT_NE(shown.out.find("locked:"), std::string::npos) << shown.out;
}

TEST(ClientCliTest, ClipboardTextIsPrintedExactly)
{
    FakeHost host(answering({{"GET_CLIPBOARD", {{"text", "two\nlines"}}}}));
    auto result = run(host.port(), {{"clipboard", "get"}});
    EXPECT_EQ(result.status, kExitSuccess) << result.err;
    EXPECT_EQ(result.out, "two\nlines");
}

TEST(ClientCliTest, UnlockSendsTheLoginPasswordSealedForThisSession)
{
    FakeHost host(answering({{"UNLOCK_SCREEN", {{"unlocked", true}, {"alreadyUnlocked", false}}}}));
    auto result = run(host.port(), {{"unlock", "--password-stdin"}, "login secret\n"});
    EXPECT_EQ(result.status, kExitSuccess) << result.err;
    EXPECT_EQ(result.out, "screen unlocked\n");

    auto request = host.request("UNLOCK_SCREEN");
    ASSERT_TRUE(request);
    auto combined = crypto::base64Decode(request->data.value("ciphertext", ""));
    ASSERT_TRUE(combined);
    auto key = ClientAuth::unlockKey(ClientAuth::passwordKey(FakeHost::kPassword), FakeHost::nonce(),
                                     FakeHost::kToken);
    auto opened = crypto::chachaOpen(crypto::SealedBox::fromCombined(*combined), key,
                                     asBytes(labels::kUnlockAssociatedDataLabel));
    EXPECT_EQ(toString(opened), "login secret");
}

TEST(ClientCliTest, HostErrorsExitOneWithCodeAndMessage)
{
    FakeHost host(FakeHost::Script::replying([](FakeHost::Link& link, const ControlMessage& request) {
        link.send(ControlMessage::error(HostError(ErrorCode::notFound, "window 5 not found"), request.reqId,
                                        request.type));
    }));
    auto result = run(host.port(), {{"resize", "5", "10", "10"}});
    EXPECT_EQ(result.status, kExitHostError);
    EXPECT_EQ(result.err, "NOT_FOUND: window 5 not found\n");
    EXPECT_EQ(result.out, "");

    FakeHost strict(answering());
    auto wrong = run(strict.port(), {{"windows"}, "", {{"CORVANE_PASSWORD", "000000"}}});
    EXPECT_EQ(wrong.status, kExitHostError);
    EXPECT_EQ(wrong.err, "AUTH_FAILED: invalid password\n");
}

TEST(ClientCliTest, UsageMistakesExitTwoWithoutContactingTheHost)
{
    const std::vector<Invocation> cases = {
        {{"resize", "5"}},
        {{"resize", "5", "10", "10", "--x", "3"}},
        {{"launch"}},
        {{"launch", "--bundle-id", "a", "--path", "/b"}},
        {{"privacy", "maybe"}},
        {{"clipboard"}},
        {{"nonsense"}},
        {{"unlock"}},                      // no terminal and no --password-stdin
        {{"windows"}, "", Variables{}},    // no password anywhere
        {{"unlock", "--password-stdin"}},  // empty standard input
        {{"unlock", "--password-stdin"}, "\n"},
        {{"clipboard", "set", "-"}, "\xff not UTF-8"},
        {{"--password", std::string(5000, '1'), "windows"}},
    };
    for (const auto& c : cases) {
        FakeHost host(answering());
        auto result = run(host.port(), c);
        EXPECT_EQ(result.status, kExitUsage) << c.args[0] << ": " << result.err;
        EXPECT_FALSE(host.request("HELLO")) << c.args[0];
    }
}

TEST(ClientCliTest, UnreachableOrSilentHostsExitThreeNamingTheEndpoint)
{
    FakeHost silent(FakeHost::Script::silentHost());
    auto timedOut = run(silent.port(), {{"--timeout", "0.2", "windows"}});
    EXPECT_EQ(timedOut.status, kExitConnection);
    EXPECT_NE(timedOut.err.find("127.0.0.1:" + std::to_string(silent.port())), std::string::npos)
        << timedOut.err;

    std::uint16_t closedPort = 0;
    {
        FakeHost gone(FakeHost::Script::silentHost());
        closedPort = gone.port();
    }
    auto refused = run(closedPort, {{"ping"}});
    EXPECT_EQ(refused.status, kExitConnection);
    EXPECT_NE(refused.err.find("cannot connect to 127.0.0.1:" + std::to_string(closedPort)),
              std::string::npos)
        << refused.err;
}

}  // namespace
}  // namespace corvane
