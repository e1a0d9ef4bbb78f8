#include "Services/HostCommands.h"

#include "Apps/tests/AppTestTree.h"
#include "Services/CommandConstants.h"
#include "Services/ControlServer.h"
#include "Services/tests/ControlTestSupport.h"
#include "Support/Crypto.h"
#include "Support/L10n.h"
#include "Support/Labels.h"
#include "System/UnlockConstants.h"
#include "System/tests/VirtualClock.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeShieldPlatform.h"
#include "fakes/FakeUnlockPlatform.h"
#include "fakes/FakeWindowSystem.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AppTestTree;

constexpr auto kPassword = "482913";
constexpr pid_t kChild = 4242;

crypto::SymmetricKey keyOf(std::string_view password)
{
    return crypto::SymmetricKey(crypto::sha256(asBytes(password)));
}

std::string seal(std::string_view password, const crypto::SymmetricKey& key)
{
    const auto box = crypto::chachaSeal(asBytes(password), key, crypto::randomBytes(crypto::kNonceSize),
                                        asBytes(labels::kUnlockAssociatedDataLabel));
    return crypto::base64Encode(box.combined());
}

WindowInfo window(std::uint32_t id, std::int32_t pid, std::string instance, Rect frame = {10, 20, 300, 200})
{
    WindowInfo info;
    info.id = id;
    info.pid = pid;
    info.title = instance;
    info.frame = frame;
    info.isOnScreen = true;
    info.wmInstance = std::move(instance);
    return info;
}

// Replies arrive from the launch pool and the unlocker's worker as well as from the test thread.
class LockedConnection : public testing::FakeTransportConnection {
public:
    using FakeTransportConnection::FakeTransportConnection;
    std::vector<ControlMessage> messages() const
    {
        std::lock_guard lock(mutex_);
        return testing::sentMessages(*this);
    }
    // The JSON text of each frame, to see what the envelope really carries.
    std::vector<json> envelopes() const
    {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& frame : sends())
            out.push_back(json::parse(frame.begin() + ControlFraming::kHeaderLength, frame.end()));
        return out;
    }

protected:
    void doSend(Bytes data, SendHandler completion) override
    {
        std::lock_guard lock(mutex_);
        FakeTransportConnection::doSend(std::move(data), std::move(completion));
    }

private:
    mutable std::mutex mutex_;
};

class HostCommandsTest : public ::testing::Test {
protected:
    HostCommandsTest()
    {
        tree.program("tool");
        AppTestTree::entry(tree.user, "tool.desktop", "Tool", "tool", "Icon=tool\n");
        AppTestTree::write(tree.system1 / "icons/hicolor/128x128/apps/tool.png", "png");
        AppTestTree::entry(tree.system1, "settings.desktop", "Settings", "tool",
                           "Categories=GTK;Settings;\n");
        unlockPlatform->setPassword(u"hunter2");

        commands = std::make_shared<HostCommands>(dependencies());
        ControlContext context;
        context.sessions = sessions;
        context.timerExecutor = io.get_executor();
        context.mainQueue = mainQueue;
        context.commands = commands;
        context.hostName = [] { return std::string("Test Host"); };
        context.permissions = [] { return PermissionStatus{true, true}; };
        context.homeDirectory = [] { return std::string("/home/tester"); };
        server = std::make_shared<ControlServer>(provider, std::move(context));
        server->start();
        login();
    }
    ~HostCommandsTest() override { server->stop(); }

    HostCommands::Dependencies dependencies()
    {
        AppScanner::Options scan;
        scan.dirs = tree.dirs();
        scan.renderer = renderer;
        scan.locales = [] { return std::vector<std::string>{}; };
        scan.processes = [] { return std::vector<ProcessInfo>{}; };

        AppLauncher::Options launch;
        launch.dirs = tree.dirs();
        launch.locales = [] { return std::vector<std::string>{}; };
        launch.spawn = [this](const SpawnRequest&) {
            ++spawns;
            return kChild;
        };
        launch.sessionOf = [](pid_t) { return std::optional<pid_t>{}; };
        launch.now = [this] { return launchClock(); };
        launch.sleep = [this](std::chrono::milliseconds duration, std::stop_token stop) {
            if (blockSleeps) {
                ++blockedSleepers;
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                cv.wait(lock, stop, [] { return false; });
                return;
            }
            std::lock_guard lock(clockMutex);
            slept += duration;
        };

        RemoteUnlocker::Hooks hooks;
        hooks.allowRemoteUnlock = [this] { return allowUnlock.load(); };

        HostCommands::Dependencies deps;
        deps.scanner = AppScanner::create(io.get_executor(), std::move(scan));
        deps.launcher = std::make_shared<AppLauncher>(windows, std::move(launch));
        deps.windows = windows;
        deps.unlocker = std::make_shared<RemoteUnlocker>(unlockPlatform, std::move(hooks), time->clock());
        deps.shield = PrivacyShield::create(shieldPlatform, {});
        deps.clipboard = clipboard;
        deps.mainQueue = mainQueue;
        deps.background = io.get_executor();
        deps.permissions = [this] { return PermissionStatus{screenRecording.load(), accessibility.load()}; };
        deps.restrictToHome = [this] { return restrictToHome.load(); };
        return deps;
    }

    std::chrono::steady_clock::time_point launchClock()
    {
        std::lock_guard lock(clockMutex);
        return std::chrono::steady_clock::time_point{} + slept;
    }
    std::chrono::milliseconds sleptSoFar()
    {
        std::lock_guard lock(clockMutex);
        return slept;
    }

    void login()
    {
        connection = std::make_shared<LockedConnection>("10.0.0.7:40001");
        provider.last->connect(connection);
        drain();
        const auto challenge = connection->messages().at(0);
        nonce = crypto::base64Decode(challenge.data.value("nonce", "")).value_or(Bytes{});
        const auto proof = crypto::hexEncode(crypto::hmacSha256(keyOf(kPassword).bytes(), nonce));
        send({{"type", "HELLO"}, {"reqId", "h"}, {"data", {{"auth", proof}}}});
        ASSERT_EQ(replyTo("h").type, "HELLO_ACK");
        unlockKey = RemoteUnlocker::sessionKey(keyOf(kPassword), nonce, sessions->summaries().at(0).id);
    }

    void drain()
    {
        io.restart();
        io.poll();
    }
    void send(const json& envelope) { connection->deliver(testing::frameOf(envelope)); }
    void sendRaw(std::string_view text) { connection->deliver(ControlFraming::encode(asBytes(text))); }

    // The reply carrying `reqId`; the bound only guards against a hang.
    ControlMessage replyTo(const std::string& reqId)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < giveUp) {
            for (const auto& message : connection->messages())
                if (message.reqId == reqId) return message;
            io.restart();
            io.run_one_for(2ms);
        }
        ADD_FAILURE() << "no reply to " << reqId;
        return ControlMessage{"<none>"};
    }

    ControlMessage request(std::string_view type, json data = json::object())
    {
        const std::string reqId = "r" + std::to_string(++nextId);
        send({{"type", type}, {"reqId", reqId}, {"data", std::move(data)}});
        return replyTo(reqId);
    }

    // `dataText` is sent as written, for numbers JSON libraries would not produce.
    ControlMessage requestRaw(std::string_view type, const std::string& dataText)
    {
        const std::string reqId = "r" + std::to_string(++nextId);
        sendRaw(R"({"type":")" + std::string(type) + R"(","reqId":")" + reqId + R"(","data":)" + dataText +
                "}");
        return replyTo(reqId);
    }

    static void expectError(const ControlMessage& reply, std::string_view code, std::string_view message)
    {
        EXPECT_EQ(reply.type, "ERROR");
        EXPECT_EQ(reply.data.value("code", ""), code);
        EXPECT_EQ(reply.data.value("message", ""), message);
    }

    class FakeRenderer : public IconRenderer {
    public:
        std::optional<Bytes> renderPng(const std::filesystem::path&, int) override { return toBytes("PNG"); }
    };

    AppTestTree tree;
    boost::asio::io_context io;
    boost::asio::strand<boost::asio::io_context::executor_type> mainQueue = boost::asio::make_strand(io);
    std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>(
        [] { return std::optional(keyOf(kPassword)); }, [] { return ClientSession::TimePoint{} + 1000h; });
    std::shared_ptr<FakeRenderer> renderer = std::make_shared<FakeRenderer>();
    std::shared_ptr<testing::FakeWindowSystem> windowSystem = std::make_shared<testing::FakeWindowSystem>();
    std::shared_ptr<WindowManager> windows = std::make_shared<WindowManager>(
        windowSystem, [](const WindowInfo& w) { return std::optional(w.wmInstance + ".desktop"); }, 1);
    std::shared_ptr<testing::FakeUnlockPlatform> unlockPlatform =
        std::make_shared<testing::FakeUnlockPlatform>();
    std::shared_ptr<testing::VirtualClock> time = std::make_shared<testing::VirtualClock>();
    std::shared_ptr<testing::FakeShieldPlatform> shieldPlatform =
        std::make_shared<testing::FakeShieldPlatform>();
    std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
    std::atomic<bool> screenRecording{true};
    std::atomic<bool> accessibility{true};
    std::atomic<bool> restrictToHome{false};
    std::atomic<bool> allowUnlock{true};
    std::atomic<int> spawns{0};
    std::atomic<bool> blockSleeps{false};
    std::atomic<int> blockedSleepers{0};
    std::mutex clockMutex;
    std::chrono::milliseconds slept{0};  // under clockMutex

    std::shared_ptr<HostCommands> commands;
    testing::FakeProvider provider;
    std::shared_ptr<ControlServer> server;
    std::shared_ptr<LockedConnection> connection;
    Bytes nonce;
    std::optional<crypto::SymmetricKey> unlockKey;
    int nextId = 0;
};

TEST_F(HostCommandsTest, GetAppsFlags)
{
    auto defaults = request("GET_APPS");
    ASSERT_EQ(defaults.type, "APP_LIST");
    ASSERT_EQ(defaults.data["apps"].size(), 1u);  // the settings entry is a system application
    EXPECT_EQ(defaults.data["apps"][0]["bundleId"], "tool.desktop");
    EXPECT_EQ(defaults.data["apps"][0]["icon"], crypto::base64Encode(toBytes("PNG")));

    auto all = request("GET_APPS", {{"includeIcons", 0}, {"includeSystemApps", true}});
    ASSERT_EQ(all.data["apps"].size(), 2u);
    for (const auto& app : all.data["apps"])
        EXPECT_FALSE(app.contains("icon"));
}

TEST_F(HostCommandsTest, LaunchAppWaitsAsAsked)
{
    struct Case {
        json wait;  // null: the field is left out
        std::chrono::milliseconds slept;
    };
    const Case cases[] = {
        {nullptr, 8000ms}, {"5000", 5000ms}, {2500.9, 2500ms}, {-1, 0ms}, {1e30, 20000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait.dump());
        const auto before = sleptSoFar();
        json data = {{"bundleId", "tool.desktop"}};
        if (!c.wait.is_null()) data["waitForWindowMs"] = c.wait;
        auto reply = request("LAUNCH_APP", data);
        ASSERT_EQ(reply.type, "APP_LAUNCHED");
        EXPECT_EQ(reply.data,
                  json({{"bundleId", "tool.desktop"}, {"pid", kChild}, {"windows", json::array()}}));
        EXPECT_EQ(sleptSoFar() - before, c.slept);
    }

    windowSystem->setWindows({window(7, kChild, "tool")});
    auto found = request("LAUNCH_APP", {{"path", (tree.user / "applications/tool.desktop").string()}});
    ASSERT_EQ(found.type, "APP_LAUNCHED");
    ASSERT_EQ(found.data["windows"].size(), 1u);
    EXPECT_EQ(found.data["windows"][0]["windowId"], 7);

    expectError(request("LAUNCH_APP", {{"bundleId", "nope.desktop"}}), "NOT_FOUND",
                "app not found: nope.desktop");
}

TEST_F(HostCommandsTest, LaunchWaitThatIsNotAFiniteNumberIsRefused)
{
    for (const char* wait : {R"("abc")", R"("nan")", R"("1e999")", R"("-inf")", "true", "[]"}) {
        SCOPED_TRACE(wait);
        auto reply = requestRaw("LAUNCH_APP",
                                std::string(R"({"bundleId":"tool.desktop","waitForWindowMs":)") + wait + "}");
        expectError(reply, "BAD_REQUEST", control::text::kInvalidLaunchWait);
    }
    EXPECT_EQ(spawns.load(), 0);
}

TEST_F(HostCommandsTest, ListWindowsNeedsScreenCaptureAndFiltersByApp)
{
    windowSystem->setWindows({window(1, 100, "editor"), window(2, 200, "viewer")});
    auto all = request("LIST_WINDOWS");
    ASSERT_EQ(all.type, "WINDOW_LIST");
    EXPECT_EQ(all.data["windows"].size(), 2u);

    auto one = request("LIST_WINDOWS", {{"bundleId", "viewer.desktop"}});
    ASSERT_EQ(one.data["windows"].size(), 1u);
    EXPECT_EQ(one.data["windows"][0], corvane::json(windows->window(2).value()));

    screenRecording = false;
    const int listed = windowSystem->listCount();
    expectError(request("LIST_WINDOWS"), "PERMISSION_DENIED", L("需要屏幕录制权限"));
    EXPECT_EQ(windowSystem->listCount(), listed);
}

TEST_F(HostCommandsTest, ResizeWindowMovesOnlyWithBothCoordinates)
{
    windowSystem->setWindows({window(4000000000u, 100, "editor", {10, 20, 300, 200})});

    auto moved = request("RESIZE_WINDOW",
                         {{"windowId", 4000000000u}, {"width", 640}, {"height", 480}, {"x", 5}, {"y", "6"}});
    ASSERT_EQ(moved.type, "WINDOW_RESIZED");
    EXPECT_EQ(moved.data, json({{"windowId", 4000000000u},
                                {"frame", {{"x", 5.0}, {"y", 6.0}, {"width", 640.0}, {"height", 480.0}}}}));

    const auto callsBefore = windowSystem->calls().size();
    auto sized =
        request("RESIZE_WINDOW", {{"windowId", "4000000000"}, {"width", 800}, {"height", 600}, {"x", 99}});
    ASSERT_EQ(sized.type, "WINDOW_RESIZED");
    EXPECT_EQ(sized.data["frame"], json({{"x", 5.0}, {"y", 6.0}, {"width", 800.0}, {"height", 600.0}}));
    const auto calls = windowSystem->calls();
    ASSERT_EQ(calls.size(), callsBefore + 1);
    EXPECT_EQ(calls.back().op, "resize");

    expectError(request("RESIZE_WINDOW", {{"windowId", 4294967295u}, {"width", 1}, {"height", 1}}),
                "NOT_FOUND", "window 4294967295 not found");
    windowSystem->setCanControl(false);
    EXPECT_EQ(request("RESIZE_WINDOW", {{"windowId", 4000000000u}, {"width", 1}, {"height", 1}})
                  .data.value("code", ""),
              "PERMISSION_DENIED");
}

// Out-of-range and non-finite numbers are refused before any conversion.
TEST_F(HostCommandsTest, ResizeNumericFieldsTable)
{
    windowSystem->setWindows({window(7, 100, "editor")});
    struct Case {
        const char* data;
        std::string_view message;
    };
    const std::string_view required = control::text::kResizeFieldsRequired;
    const std::string_view origin = control::text::kInvalidOrigin;
    const Case cases[] = {
        {R"({"width":100,"height":100})", required},
        {R"({"windowId":1e30,"width":100,"height":100})", required},
        {R"({"windowId":-1,"width":100,"height":100})", required},
        {R"({"windowId":4294967296,"width":100,"height":100})", required},
        {R"({"windowId":1.5,"width":100,"height":100})", required},
        {R"({"windowId":"abc","width":100,"height":100})", required},
        {R"({"windowId":"1e999","width":100,"height":100})", required},
        {R"({"windowId":"nan","width":100,"height":100})", required},
        {R"({"windowId":7,"height":100})", required},
        {R"({"windowId":7,"width":"nan","height":100})", required},
        {R"({"windowId":7,"width":"abc","height":100})", required},
        {R"({"windowId":7,"width":100,"height":"-1e999"})", required},
        {R"({"windowId":7,"width":100,"height":"inf"})", required},
        {R"({"windowId":7,"width":100,"height":100,"x":"nan","y":0})", origin},
        {R"({"windowId":7,"width":100,"height":100,"x":0,"y":"-inf"})", origin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        expectError(requestRaw("RESIZE_WINDOW", c.data), "BAD_REQUEST", c.message);
    }
    EXPECT_TRUE(windowSystem->calls().empty());

    // A number literal beyond double's range never reaches a command: the envelope is refused.
    sendRaw(R"({"type":"RESIZE_WINDOW","reqId":"big","data":{"windowId":1e999,"width":1,"height":1}})");
    const auto refused = connection->messages().back();
    EXPECT_FALSE(refused.reqId);
    EXPECT_EQ(refused.data.value("message", ""), "invalid JSON envelope");

    // Huge finite sizes are legal requests; the window system bounds them.
    EXPECT_EQ(requestRaw("RESIZE_WINDOW", R"({"windowId":"7","width":1e30,"height":-5})").type,
              "WINDOW_RESIZED");
}

TEST_F(HostCommandsTest, ListDirUsesThePolicySwitch)
{
    const auto dir = tree.temp.path() / "docs";
    AppTestTree::write(dir / "b.txt", "b");
    AppTestTree::write(dir / ".secret", "s");
    std::filesystem::create_directories(dir / "a");

    auto plain = request("LIST_DIR", {{"path", dir.string()}});
    ASSERT_EQ(plain.type, "DIR_CONTENT");
    EXPECT_EQ(plain.data["path"], std::filesystem::canonical(dir).string());
    std::vector<std::string> names;
    for (const auto& entry : plain.data["entries"])
        names.push_back(entry["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b.txt"}));

    EXPECT_EQ(request("LIST_DIR", {{"path", dir.string()}, {"showHidden", true}}).data["entries"].size(), 3u);
    EXPECT_EQ(request("LIST_DIR", {{"path", (dir / "missing").string()}}).data.value("code", ""),
              "NOT_FOUND");

    restrictToHome = true;
    EXPECT_EQ(request("LIST_DIR", {{"path", "/"}}).data.value("code", ""), "ACCESS_DENIED");
}

TEST_F(HostCommandsTest, ClipboardTextOnly)
{
    auto set = request("SET_CLIPBOARD", {{"text", "héllo"}});
    EXPECT_EQ(set.type, "CLIPBOARD_SET");
    EXPECT_EQ(clipboard->text(), "héllo");
    EXPECT_EQ(request("GET_CLIPBOARD").data, json({{"text", "héllo"}}));

    // No text empties the clipboard, and the reply has no data object at all.
    EXPECT_EQ(request("SET_CLIPBOARD").type, "CLIPBOARD_SET");
    EXPECT_EQ(clipboard->text(), "");
    EXPECT_EQ(clipboard->setCount(), 2);
    const auto last = connection->envelopes().back();
    EXPECT_EQ(last, json({{"type", "CLIPBOARD_SET"}, {"reqId", "r3"}}));

    // What a clipboard holding only an image reads as.
    EXPECT_EQ(request("GET_CLIPBOARD").data, json({{"text", ""}}));

    clipboard->fail(HostError(ErrorCode::unsupported, "no display"));
    expectError(request("GET_CLIPBOARD"), "UNSUPPORTED", "no display");
    expectError(request("SET_CLIPBOARD", {{"text", "x"}}), "UNSUPPORTED", "no display");
}

TEST_F(HostCommandsTest, UnlockScreen)
{
    for (const json& data : {json::object(), json({{"ciphertext", ""}}), json({{"ciphertext", 5}})}) {
        expectError(request("UNLOCK_SCREEN", data), "BAD_REQUEST", "ciphertext required");
    }
    expectError(request("UNLOCK_SCREEN", {{"ciphertext", "not base64!"}}), "BAD_REQUEST",
                kUnlockUndecryptableMessage);

    auto unlocked = request("UNLOCK_SCREEN", {{"ciphertext", seal("hunter2", *unlockKey)}});
    EXPECT_EQ(unlocked.type, "UNLOCK_RESULT");
    EXPECT_EQ(unlocked.data, json({{"unlocked", true}, {"alreadyUnlocked", false}}));
    EXPECT_EQ(unlockPlatform->typed(), u"hunter2");

    auto already = request("UNLOCK_SCREEN", {{"ciphertext", seal("hunter2", *unlockKey)}});
    EXPECT_EQ(already.data, json({{"unlocked", true}, {"alreadyUnlocked", true}}));

    allowUnlock = false;
    expectError(request("UNLOCK_SCREEN", {{"ciphertext", seal("hunter2", *unlockKey)}}), "UNLOCK_DISABLED",
                kUnlockDisabledMessage);
}

TEST_F(HostCommandsTest, PrivacyMode)
{
    EXPECT_EQ(request("SET_PRIVACY_MODE", {{"enabled", true}}).data,
              json({{"enabled", true}, {"inputBlocked", true}}));
    EXPECT_EQ(request("SET_PRIVACY_MODE", {{"enabled", 0}}).data,
              json({{"enabled", false}, {"inputBlocked", false}}));

    shieldPlatform->setCanBlock(false);
    EXPECT_EQ(request("SET_PRIVACY_MODE", {{"enabled", 1}}).data,
              json({{"enabled", true}, {"inputBlocked", false}}));

    for (const json& data : {json::object(), json({{"enabled", "true"}}), json({{"enabled", nullptr}})}) {
        expectError(request("SET_PRIVACY_MODE", data), "BAD_REQUEST", "enabled required");
    }

    // Turning it off never needs the permission; turning it on does.
    accessibility = false;
    EXPECT_EQ(request("SET_PRIVACY_MODE", {{"enabled", false}}).data.value("enabled", true), false);
    expectError(request("SET_PRIVACY_MODE", {{"enabled", true}}), "PERMISSION_DENIED",
                L("黑屏模式需要辅助功能权限"));
    EXPECT_FALSE(shieldPlatform->windowsShown());
}

// Without a connection, handle() refuses up front and the replies go nowhere.
TEST_F(HostCommandsTest, MissingKeyOrComponentIsRefused)
{
    const ReplyContext detached({}, std::string("x"), "UNLOCK_SCREEN");
    try {
        commands->handle(ControlMessage{"UNLOCK_SCREEN", "x", {{"ciphertext", seal("hunter2", *unlockKey)}}},
                         detached);
        ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
        EXPECT_EQ(e, HostError(ErrorCode::badRequest, "ciphertext required"));
    }

    HostCommands::Dependencies none;
    none.mainQueue = mainQueue;
    none.background = io.get_executor();
    HostCommands bare(std::move(none));
    for (std::string_view type : control::kCommandTypes) {
        if (type == "LIST_DIR") continue;  // needs no component
        SCOPED_TRACE(type);
        try {
            bare.handle(ControlMessage{std::string(type), "x", {{"enabled", true}}}, detached);
            ADD_FAILURE() << "no error";
        } catch (const HostError& e) {
            EXPECT_EQ(e.code(), ErrorCode::unsupported);
        }
    }
}

// Launches block their thread: a few run, a few more wait, the rest are refused; destruction stops
// the running ones and keeps the waiting ones from starting a program.
TEST_F(HostCommandsTest, LaunchesAreBoundedAndStoppedOnDestruction)
{
    blockSleeps = true;
    auto pool = std::make_unique<HostCommands>(dependencies());
    const ReplyContext detached({}, std::string("x"), "LAUNCH_APP");
    const ControlMessage launch{"LAUNCH_APP", "x", {{"bundleId", "tool.desktop"}}};
    for (std::size_t i = 0; i < control::kLaunchThreads; ++i)
        pool->handle(launch, detached);
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (blockedSleepers.load() < int(control::kLaunchThreads) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(blockedSleepers.load(), int(control::kLaunchThreads));

    for (std::size_t i = 0; i < control::kMaxQueuedLaunches; ++i)
        pool->handle(launch, detached);
    try {
        pool->handle(launch, detached);
        ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
        EXPECT_EQ(e, HostError(ErrorCode::rateLimited, std::string(control::text::kTooManyLaunches)));
    }

    pool.reset();
    EXPECT_EQ(spawns.load(), int(control::kLaunchThreads));
}

}  // namespace
}  // namespace corvane
