#include "App/HeadlessHost.h"

#include "App/DesktopPlatforms.h"
#include "App/DesktopServerFactory.h"
#include "App/HostCommandsFactory.h"
#include "App/HostController.h"
#include "App/HostStateReader.h"
#include "Network/DirectTransportProvider.h"
#include "Network/TCPTransportListener.h"
#include "Services/HostStateNotifier.h"
#include "Services/SessionManager.h"
#include "Support/HostSettings.h"
#include "Support/L10n.h"
#include "Support/Log.h"
#include "Support/NetworkInfo.h"
#include "System/PrivacyShield.h"
#include "System/RemoteUnlocker.h"
#include "System/ScreenStateMonitor.h"
#include "System/SleepPreventer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <stdexcept>

namespace corvane {

namespace {

std::map<LogicalChannel, std::uint16_t> portsFor(const HostOptions& options)
{
    std::map<LogicalChannel, std::uint16_t> ports;
    if (!options.portBase) return ports;
    std::uint16_t offset = 0;
    for (auto channel : kAllLogicalChannels)
        ports[channel] = static_cast<std::uint16_t>(*options.portBase + offset++);
    return ports;
}

std::uint16_t portOf(const TransportListenerPtr& listener)
{
    auto* tcp = dynamic_cast<TCPTransportListener*>(listener.get());
    return tcp ? tcp->port() : 0;
}

// Runs `task` once after `delay` on the pool; the timer keeps itself alive until then.
auto scheduler(boost::asio::io_context& context)
{
    return [&context](auto delay, std::function<void()> task) {
        auto timer = std::make_shared<boost::asio::steady_timer>(context, delay);
        timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
            if (!ec) task();
        });
    };
}

}  // namespace

HeadlessHost::HeadlessHost(HostOptions options)
    : options_(std::move(options)),
      io_(4),
      mainQueue_(boost::asio::make_strand(io_.context())),
      signals_(io_.context(), SIGINT, SIGTERM)
{
    buildSystem();
}

HeadlessHost::~HeadlessHost()
{
    stop();
}

void HeadlessHost::buildSystem()
{
    notifier_ = std::make_shared<HostStateNotifier>();
    std::weak_ptr<HostStateNotifier> weakNotifier = notifier_;
    auto broadcast = [weakNotifier] {
        if (auto notifier = weakNotifier.lock()) notifier->broadcast();
    };
    sessions_ = std::make_shared<SessionManager>();

    auto session = DesktopPlatforms::session();
    auto display = DesktopPlatforms::displayPower();
    ScreenStateMonitor::Hooks monitorHooks;
    monitorHooks.broadcastHostState = broadcast;
    monitorHooks.hostDidWake = [] { Log::app().debug("hostDidWake"); };
    monitorHooks.schedule = scheduler(io_.context());
    monitor_ = ScreenStateMonitor::create(session, display, std::move(monitorHooks));
    sleepPreventer_ = std::make_shared<SleepPreventer>(session, display);
    std::weak_ptr<ScreenStateMonitor> weakMonitor = monitor_;

    shield_ = PrivacyShield::create(DesktopPlatforms::shield([weakMonitor] {
                                        if (auto monitor = weakMonitor.lock()) monitor->lockScreenNow();
                                    }),
                                    broadcast);

    DesktopPlatforms::UnlockHooks unlockHooks;
    unlockHooks.screenLocked = [weakMonitor]() -> std::optional<bool> {
        auto monitor = weakMonitor.lock();
        return monitor ? monitor->readSessionLocked() : std::nullopt;
    };
    unlockHooks.wakeDisplay = [weakMonitor] {
        if (auto monitor = weakMonitor.lock()) monitor->wakeDisplay(true);
    };
    unlockHooks.refreshLockState = [weakMonitor] {
        if (auto monitor = weakMonitor.lock()) monitor->refreshLocked();
    };
    RemoteUnlocker::Hooks hooks;
    hooks.allowRemoteUnlock = [] { return HostSettings::shared().allowRemoteUnlock(); };
    hooks.autoPrivacyMode = [] { return HostSettings::shared().autoPrivacyMode(); };
    hooks.broadcastHostState = broadcast;
    std::weak_ptr<PrivacyShield> weakShield = shield_;
    auto mainQueue = mainQueue_;
    hooks.enablePrivacyShield = [mainQueue, weakShield] {
        boost::asio::post(mainQueue, [weakShield] {
            if (auto shield = weakShield.lock()) shield->enable();
        });
    };
    hooks.schedule = scheduler(io_.context());
    unlocker_ =
        std::make_shared<RemoteUnlocker>(DesktopPlatforms::unlock(std::move(unlockHooks)), std::move(hooks));

    ControlContext control;
    control.sessions = sessions_;
    control.timerExecutor = io_.context().get_executor();
    control.mainQueue = mainQueue_;
    control.notifier = notifier_;
    control.hostState = std::make_shared<HostStateReader>(monitor_, shield_, unlocker_);
    control.commands = makeHostCommands(io_.context().get_executor(), mainQueue_, shield_, unlocker_);
    control.wakeDisplay = unlockHooks.wakeDisplay;

    InputInjector::Hooks input;
    input.screenLocked = [weakMonitor] {
        auto monitor = weakMonitor.lock();
        return monitor && monitor->locked();
    };
    input.wakeDisplay = [weakMonitor] {
        if (auto monitor = weakMonitor.lock()) monitor->wakeDisplay(false);
    };
    auto provider = std::make_unique<DirectTransportProvider>(io_.context(), L("局域网 / Tailscale 直连"),
                                                              portsFor(options_), options_.listenAddress);
    auto servers = std::make_shared<DesktopServerFactory>(std::move(provider), std::move(control),
                                                          std::move(input), io_.context().get_executor());

    HostController::Dependencies deps(io_.context().get_executor(), mainQueue_);
    deps.servers = std::move(servers);
    deps.sessions = sessions_;
    deps.notifier = notifier_;
    deps.monitor = monitor_;
    deps.shield = shield_;
    deps.sleepPreventer = sleepPreventer_;
    controllerDeps_ = std::make_unique<HostController::Dependencies>(std::move(deps));
}

void HeadlessHost::start()
{
    controller_ = HostController::create(std::move(*controllerDeps_));
    const auto state = controller_->model().state;
    if (state.kind == HostController::ServerState::Kind::failed) {
        stop();
        throw std::runtime_error(state.reason);
    }
    logStartupBanner();
}

void HeadlessHost::logStartupBanner() const
{
    for (const auto& [channel, listener] : controller_->listeners())
        Log::app().info("listening on {} port {} for {}", options_.listenAddress, portOf(listener),
                        description(channel));
    auto addresses = NetworkInfo::ipv4Addresses();
    if (addresses.empty()) Log::app().info("no LAN address found; clients on this machine can use 127.0.0.1");
    for (const auto& a : addresses)
        Log::app().info("LAN address {} ({}){}", a.address, a.interface,
                        a.isTailscale() ? " [Tailscale]" : "");
    Log::app().info("the access password is shown by: corvane-host password show");
}

void HeadlessHost::runUntilStopped()
{
    signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        Log::app().info("received signal {}, stopping", signal);
        requestStop();
    });
    {
        std::unique_lock lock(mutex_);
        stopRequested_.wait(lock, [this] { return stopRequestedFlag_; });
    }
    stop();
}

void HeadlessHost::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequestedFlag_ = true;
    }
    stopRequested_.notify_all();
}

void HeadlessHost::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        stopRequestedFlag_ = true;
    }
    stopRequested_.notify_all();
    if (controller_) {
        controller_->stop();
        controller_->shutdown();
    }
    // Never leave the local user behind a shield without input.
    if (shield_) shield_->disable();
    if (monitor_) monitor_->stop();
    boost::system::error_code ignored;
    signals_.cancel(ignored);
    io_.stop();
    Log::app().info("host stopped");
}

}  // namespace corvane
