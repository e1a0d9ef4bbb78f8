#include "App/HeadlessHost.h"

#include "App/HostCommandsFactory.h"
#include "App/HostStateReader.h"
#include "App/MediaServices.h"
#include "App/UnavailablePlatforms.h"
#include "Network/DirectTransportProvider.h"
#include "Network/TCPTransportListener.h"
#include "Services/ControlServer.h"
#include "Services/FileTransferServer.h"
#include "Services/HostStateNotifier.h"
#include "Services/SessionManager.h"
#include "Support/HostSettings.h"
#include "Support/L10n.h"
#include "Support/Log.h"
#include "Support/NetworkInfo.h"
#include "System/PrivacyShield.h"
#include "System/RemoteUnlocker.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <thread>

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

}  // namespace

HeadlessHost::HeadlessHost(HostOptions options)
    : options_(std::move(options)),
      io_(4),
      mainQueue_(boost::asio::make_strand(io_.context())),
      provider_(std::make_unique<DirectTransportProvider>(io_.context(), L("局域网 / Tailscale 直连"),
                                                          portsFor(options_), options_.listenAddress)),
      signals_(io_.context(), SIGINT, SIGTERM)
{
    buildServices();
}

HeadlessHost::~HeadlessHost()
{
    stop();
}

void HeadlessHost::buildServices()
{
    notifier_ = std::make_shared<HostStateNotifier>();
    std::weak_ptr<HostStateNotifier> weakNotifier = notifier_;
    auto broadcast = [weakNotifier] {
        if (auto notifier = weakNotifier.lock()) notifier->broadcast();
    };

    sessions_ = std::make_shared<SessionManager>();
    shield_ = PrivacyShield::create(std::make_shared<UnavailableShieldPlatform>(), broadcast);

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
    auto& context = io_.context();
    hooks.schedule = [&context](std::chrono::seconds delay, std::function<void()> task) {
        auto timer = std::make_shared<boost::asio::steady_timer>(context, delay);
        timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
            if (!ec) task();
        });
    };
    unlocker_ =
        std::make_shared<RemoteUnlocker>(std::make_shared<UnavailableUnlockPlatform>(), std::move(hooks));

    ControlContext control;
    control.sessions = sessions_;
    control.timerExecutor = io_.context().get_executor();
    control.mainQueue = mainQueue_;
    control.notifier = notifier_;
    control.hostState = std::make_shared<HostStateReader>(shield_, unlocker_);
    commands_ = makeHostCommands(io_.context().get_executor(), mainQueue_, shield_, unlocker_);
    control.commands = commands_;
    control_ = std::make_shared<ControlServer>(*provider_, std::move(control));
    media_ = makeMediaServer(*provider_, sessions_, io_.context().get_executor());
    media_->setOnStreamsChanged([](std::size_t count) { Log::media().info("active streams: {}", count); });

    FileTransferContext files;
    files.sessions = sessions_;
    files.executor = io_.context().get_executor();
    files.defaultUploadDirectory = [] { return HostSettings::shared().defaultUploadDirectory(); };
    files.pathContext = [] {
        return PathPolicy::Context::current(HostSettings::shared().restrictFileAccessToHome());
    };
    files_ = std::make_shared<FileTransferServer>(*provider_, std::move(files));
    // The host window comes later; until then progress goes to the log (never file contents).
    files_->setOnProgress([](const std::optional<TransferProgress>& progress, const std::string& key) {
        if (progress) {
            Log::file().debug("transfer {} {}: {} of {} bytes", key, progress->fileName, progress->done,
                              progress->total);
        } else {
            Log::file().debug("transfer {} ended", key);
        }
    });
}

void HeadlessHost::start()
{
    auto reportFailure = [](LogicalChannel channel) {
        return [channel](const TransportListenerState& state) {
            if (state.kind == TransportListenerState::Kind::failed)
                Log::app().error("{} listener failed: {}", description(channel), state.reason);
        };
    };
    try {
        control_->setOnListenerState(reportFailure(LogicalChannel::control));
        control_->start();
        media_->setOnListenerState(reportFailure(LogicalChannel::media));
        media_->start();
        files_->setOnListenerState(reportFailure(LogicalChannel::file));
        files_->start();
    } catch (const std::exception& e) {
        Log::app().error("start failed: {}", e.what());
        stop();
        throw;
    }
    Log::app().info("host started ({})", provider_->displayName());
    logStartupBanner();
}

void HeadlessHost::logStartupBanner() const
{
    Log::app().info("listening on {} port {} for {}", options_.listenAddress, portOf(control_->listener()),
                    description(LogicalChannel::control));
    Log::app().info("listening on {} port {} for {}", options_.listenAddress, portOf(media_->listener()),
                    description(LogicalChannel::media));
    Log::app().info("listening on {} port {} for {}", options_.listenAddress, portOf(files_->listener()),
                    description(LogicalChannel::file));
    for (const auto& [channel, listener] : listeners_)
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
    // Streams get their "host stopped" notice out before the sessions' connections are cut.
    const bool streaming = media_->handlerCount() > 0;
    media_->stop();
    if (streaming) std::this_thread::sleep_for(media::kCloseDelay + std::chrono::milliseconds(50));
    sessions_->endAll();
    control_->stop();
    files_->stop();
    for (auto& [channel, listener] : listeners_)
        listener->stop();
    listeners_.clear();
    if (shield_) shield_->disable();
    boost::system::error_code ignored;
    signals_.cancel(ignored);
    io_.stop();
    Log::app().info("host stopped");
}

}  // namespace corvane
