// The host controller over the real servers on loopback, with the session, display and shield
// platforms faked.

#include "App/DesktopServerFactory.h"
#include "App/HostController.h"
#include "Network/DirectTransportProvider.h"
#include "Network/IoPool.h"
#include "Services/HostStateNotifier.h"
#include "Services/SessionManager.h"
#include "Support/HostSettings.h"
#include "Support/SettingsStore.h"
#include "System/PrivacyShield.h"
#include "System/ScreenStateMonitor.h"
#include "System/SleepPreventer.h"
#include "fakes/FakeDisplayPowerPlatform.h"
#include "fakes/FakeSessionPlatform.h"
#include "fakes/FakeShieldPlatform.h"
#include "fakes/FakeTransportConnection.h"
#include "fakes/MemorySecretStore.h"
#include "support/FreePorts.h"
#include "support/Process.h"
#include "support/XSession.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using Kind = HostController::ServerState::Kind;

// Makes servers like the desktop does, counting how often.
class CountingFactory final : public HostServerFactory {
public:
    explicit CountingFactory(std::unique_ptr<HostServerFactory> inner) : inner_(std::move(inner)) {}
    HostServers make() override
    {
        ++makes;
        return inner_->make();
    }
    std::string providerName() const override { return inner_->providerName(); }
    std::atomic<int> makes{0};

private:
    std::unique_ptr<HostServerFactory> inner_;
};

class HostControllerTest : public ::testing::Test {
protected:
    HostControllerTest()
    {
        settings =
            std::make_shared<HostSettings>(std::make_shared<SettingsStore>(dir.path() / "settings.json"),
                                           std::make_shared<MemorySecretStore>());
        HostSettings::installShared(settings);
    }

    ~HostControllerTest() override
    {
        if (controller) {
            controller->stop();
            controller->shutdown();
        }
        if (monitor) monitor->stop();
        io.stop();
        HostSettings::installShared(nullptr);
    }

    std::shared_ptr<HostController> makeController()
    {
        base = freePortBase();
        std::map<LogicalChannel, std::uint16_t> ports{{LogicalChannel::control, base},
                                                      {LogicalChannel::media, base + 1},
                                                      {LogicalChannel::file, base + 2}};
        ControlContext control;
        control.sessions = sessions;
        control.timerExecutor = io.context().get_executor();
        control.mainQueue = mainQueue;
        control.notifier = notifier;
        auto provider = std::make_unique<DirectTransportProvider>(io.context(), "test", ports, "127.0.0.1");
        auto inner = std::make_unique<DesktopServerFactory>(
            std::move(provider), std::move(control), InputInjector::Hooks{}, io.context().get_executor());
        factory = std::make_shared<CountingFactory>(std::move(inner));

        std::weak_ptr<HostStateNotifier> weakNotifier = notifier;
        auto broadcast = [weakNotifier] {
            if (auto n = weakNotifier.lock()) n->broadcast();
        };
        ScreenStateMonitor::Hooks hooks;
        hooks.broadcastHostState = broadcast;
        monitor = ScreenStateMonitor::create(session, display, hooks);
        shield = PrivacyShield::create(shieldPlatform, broadcast);
        sleepPreventer = std::make_shared<SleepPreventer>(session, display);

        HostController::Dependencies deps(io.context().get_executor(), mainQueue);
        deps.servers = factory;
        deps.sessions = sessions;
        deps.notifier = notifier;
        deps.monitor = monitor;
        deps.shield = shield;
        deps.sleepPreventer = sleepPreventer;
        deps.permissions = [] { return PermissionStatus{true, false}; };
        controller = HostController::create(std::move(deps));
        return controller;
    }

    ClientSessionPtr connectClient(const std::string& name)
    {
        return sessions->create(name, "phone", "127.0.0.1:1", std::make_shared<FakeTransportConnection>());
    }

    TempDir dir;
    std::shared_ptr<HostSettings> settings;
    IoPool io{2};
    boost::asio::strand<boost::asio::io_context::executor_type> mainQueue{
        boost::asio::make_strand(io.context())};
    std::shared_ptr<HostStateNotifier> notifier = std::make_shared<HostStateNotifier>();
    std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>();
    std::shared_ptr<FakeSessionPlatform> session = std::make_shared<FakeSessionPlatform>();
    std::shared_ptr<FakeDisplayPowerPlatform> display = std::make_shared<FakeDisplayPowerPlatform>();
    std::shared_ptr<FakeShieldPlatform> shieldPlatform = std::make_shared<FakeShieldPlatform>();
    std::shared_ptr<ScreenStateMonitor> monitor;
    std::shared_ptr<PrivacyShield> shield;
    std::shared_ptr<SleepPreventer> sleepPreventer;
    std::shared_ptr<CountingFactory> factory;
    std::shared_ptr<HostController> controller;
    std::uint16_t base = 0;
};

TEST_F(HostControllerTest, StartsTheServersOnceAndStopsThemAll)
{
    auto host = makeController();
    EXPECT_EQ(host->model().state.kind, Kind::running);
    host->start();
    EXPECT_EQ(factory->makes, 1);
    EXPECT_TRUE(eventually([&] { return host->model().channelStates.size() == 3; }));
    for (std::uint16_t port : {base, std::uint16_t(base + 1), std::uint16_t(base + 2)})
        EXPECT_FALSE(portIsFree(port)) << port;
    EXPECT_TRUE(host->model().hasScreenRecording);
    EXPECT_FALSE(host->model().hasAccessibility);

    host->stop();
    auto model = host->model();
    EXPECT_EQ(model.state.kind, Kind::stopped);
    EXPECT_TRUE(model.channelStates.empty());
    for (std::uint16_t port : {base, std::uint16_t(base + 1), std::uint16_t(base + 2)})
        EXPECT_TRUE(portIsFree(port)) << port;

    host->start();
    EXPECT_EQ(factory->makes, 2);
    EXPECT_EQ(host->model().state.kind, Kind::running);
}

TEST_F(HostControllerTest, ABusyMediaPortFailsTheStartAndReleasesTheControlPort)
{
    // Take a port pair the controller will pick: occupy media after choosing the base.
    boost::asio::io_context blockerIo;
    boost::asio::ip::tcp::acceptor blocker(blockerIo);
    std::uint16_t chosen = 0;
    for (int attempt = 0; attempt < 20 && !chosen; ++attempt) {
        auto candidate = freePortBase();
        boost::system::error_code ec;
        blocker.open(boost::asio::ip::tcp::v4(), ec);
        blocker.bind({boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(candidate + 1)}, ec);
        if (!ec) blocker.listen(1, ec);
        if (!ec)
            chosen = candidate;
        else
            blocker.close();
    }
    ASSERT_NE(chosen, 0);

    base = chosen;
    ControlContext control;
    control.sessions = sessions;
    control.timerExecutor = io.context().get_executor();
    control.mainQueue = mainQueue;
    std::map<LogicalChannel, std::uint16_t> ports{
        {LogicalChannel::control, base}, {LogicalChannel::media, base + 1}, {LogicalChannel::file, base + 2}};
    auto provider = std::make_unique<DirectTransportProvider>(io.context(), "test", ports, "127.0.0.1");
    sleepPreventer = std::make_shared<SleepPreventer>(session, display);
    HostController::Dependencies deps(io.context().get_executor(), mainQueue);
    deps.servers = std::make_shared<DesktopServerFactory>(
        std::move(provider), std::move(control), InputInjector::Hooks{}, io.context().get_executor());
    deps.sessions = sessions;
    deps.sleepPreventer = sleepPreventer;
    deps.permissions = [] { return PermissionStatus{}; };
    controller = HostController::create(std::move(deps));

    auto state = controller->model().state;
    EXPECT_EQ(state.kind, Kind::failed);
    EXPECT_FALSE(state.reason.empty());
    EXPECT_TRUE(portIsFree(base)) << "the control listener started first must be stopped again";
    EXPECT_EQ(session->heldInhibitors(), 0) << "a failed start holds no power assertion";
}

TEST_F(HostControllerTest, SleepPreventionFollowsTheDisplaySwitch)
{
    settings->setPreventDisplaySleep(true);
    auto host = makeController();
    EXPECT_EQ(session->heldInhibitors(), 1);
    EXPECT_EQ(display->heldAssertions(), 1);

    host->setPreventDisplaySleep(false);
    EXPECT_EQ(display->heldAssertions(), 0);
    EXPECT_EQ(session->heldInhibitors(), 1);
    EXPECT_EQ(session->inhibitCalls(), 2) << "a fresh system assertion is taken";
    EXPECT_FALSE(settings->preventDisplaySleep());

    host->stop();
    EXPECT_EQ(session->heldInhibitors(), 0);
    EXPECT_EQ(display->heldAssertions(), 0);
}

TEST_F(HostControllerTest, TheLastClientLeavingTakesTheShieldDown)
{
    for (bool lockOnDisconnect : {true, false}) {
        SCOPED_TRACE(lockOnDisconnect);
        settings->setLockOnDisconnect(lockOnDisconnect);
        if (!controller) makeController();
        const int locksBefore = session->lockCalls();

        auto first = connectClient("first");
        auto second = connectClient("second");
        ASSERT_TRUE(eventually([&] { return controller->model().sessions.size() == 2; }));
        shield->enable();
        ASSERT_TRUE(shield->isActive());

        sessions->end(first->token);
        ASSERT_TRUE(eventually([&] { return controller->model().sessions.size() == 1; }));
        EXPECT_TRUE(shield->isActive()) << "another client is still connected";

        sessions->end(second->token);
        EXPECT_TRUE(eventually([&] { return !shield->isActive(); }));
        EXPECT_TRUE(eventually([&] { return controller->model().sessions.empty(); }));
        // Waits for the main queue, so the departure's handling (the lock comes after the shield) is over.
        controller->refreshAddresses();
        EXPECT_EQ(session->lockCalls() - locksBefore, lockOnDisconnect ? 1 : 0);
    }
}

TEST_F(HostControllerTest, LockAndShieldChangesReachTheModel)
{
    auto host = makeController();
    EXPECT_FALSE(host->model().screenLocked);
    session->setLocked(true);
    session->fireLockStateChanged();
    EXPECT_TRUE(eventually([&] { return host->model().screenLocked; }));

    shield->enable();
    EXPECT_TRUE(eventually([&] { return host->model().privacyModeActive; }));
    shield->disable();
    EXPECT_TRUE(eventually([&] { return !host->model().privacyModeActive; }));
}

TEST_F(HostControllerTest, RegeneratingThePasswordPublishesIt)
{
    auto host = makeController();
    const auto before = host->model().password;
    EXPECT_EQ(before.size(), 6u);
    const auto fresh = host->regeneratePassword();
    EXPECT_EQ(host->model().password, fresh);
    EXPECT_EQ(settings->accessPassword(), fresh);
}

}  // namespace
}  // namespace corvane::testing
