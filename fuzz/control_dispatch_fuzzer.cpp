// HELLO and command dispatch: frames in, replies out, against the real control server and commands
// over fake desktop pieces. The first input byte chooses whether the harness logs in first (a fuzzer
// cannot forge the proof), so both the unauthenticated and the command paths are reached.

#include "Protocol/ControlMessage.h"
#include "Services/ControlServer.h"
#include "Services/HostCommands.h"
#include "Services/tests/ControlTestSupport.h"
#include "System/PrivacyShield.h"
#include "System/RemoteUnlocker.h"
#include "Windows/WindowManager.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeShieldPlatform.h"
#include "fakes/FakeUnlockPlatform.h"
#include "fakes/FakeWindowSystem.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdlib>

using namespace corvane;

namespace {

constexpr std::string_view kPassword = "482913";

crypto::SymmetricKey passwordKey()
{
    return crypto::SymmetricKey(crypto::sha256(asBytes(kPassword)));
}

void drain(boost::asio::io_context& io)
{
    io.restart();
    io.poll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool logIn = data[0] & 1;
    ByteView rest(data + 1, size - 1);

    boost::asio::io_context io;
    auto mainQueue = boost::asio::make_strand(io);
    testing::FakeProvider provider;

    auto windowSystem = std::make_shared<testing::FakeWindowSystem>();
    WindowInfo window;
    window.id = 42;
    window.pid = 1234;
    window.title = "Editor";
    window.frame = Rect{10, 20, 800, 600};
    window.isOnScreen = true;
    windowSystem->setWindows({window});

    auto unlockPlatform = std::make_shared<testing::FakeUnlockPlatform>();
    unlockPlatform->setLocked(false);  // decryption is the part worth reaching; no typing
    RemoteUnlocker::Hooks hooks;
    hooks.allowRemoteUnlock = [] { return true; };

    HostCommands::Dependencies deps;
    deps.windows = std::make_shared<WindowManager>(windowSystem);
    deps.unlocker = std::make_shared<RemoteUnlocker>(unlockPlatform, hooks);
    deps.shield = PrivacyShield::create(std::make_shared<testing::FakeShieldPlatform>(), [] {});
    deps.clipboard = std::make_shared<testing::FakeClipboard>();
    deps.mainQueue = mainQueue;
    deps.background = io.get_executor();
    deps.permissions = [] { return PermissionStatus{true, true}; };
    deps.restrictToHome = [] { return true; };

    ControlContext context;
    context.sessions = std::make_shared<SessionManager>([] { return std::optional(passwordKey()); });
    context.timerExecutor = io.get_executor();
    context.mainQueue = mainQueue;
    context.commands = std::make_shared<HostCommands>(std::move(deps));
    context.hostName = [] { return std::string("Fuzz Host"); };
    context.permissions = [] { return PermissionStatus{true, true}; };
    context.homeDirectory = [] { return std::string("/nonexistent-home"); };
    auto server = std::make_shared<ControlServer>(provider, std::move(context));
    server->start();

    auto connection = std::make_shared<testing::FakeTransportConnection>("127.0.0.1:40000");
    provider.last->connect(connection);
    drain(io);

    auto sent = testing::sentMessages(*connection);
    if (sent.empty() || sent[0].type != "CHALLENGE") std::abort();
    if (logIn) {
        auto nonce = crypto::base64Decode(sent[0].data.value("nonce", "")).value_or(Bytes{});
        auto proof = crypto::hexEncode(crypto::hmacSha256(passwordKey().bytes(), nonce));
        connection->deliver(
            testing::frameOf({{"type", "HELLO"}, {"reqId", "1"}, {"data", {{"auth", proof}}}}));
        drain(io);
    }

    connection->deliver(rest);
    drain(io);
    connection->endInput();
    connection->run();
    drain(io);

    // Every reply the host wrote must be a well-formed envelope.
    for (const auto& message : testing::sentMessages(*connection))
        if (message.type == "<unparsable>") std::abort();
    server->stop();
    drain(io);
    return 0;
}
