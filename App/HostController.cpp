#include "App/HostController.h"

#include "Services/ControlServer.h"
#include "Services/FileTransferServer.h"
#include "Services/HostStateNotifier.h"
#include "Services/MediaConstants.h"
#include "Services/MediaServer.h"
#include "Services/SessionManager.h"
#include "Support/HostSettings.h"
#include "Support/Log.h"
#include "System/PrivacyShield.h"
#include "System/ScreenStateMonitor.h"
#include "System/SleepPreventer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <thread>

namespace corvane {

std::shared_ptr<HostController> HostController::create(Dependencies dependencies)
{
    auto controller = std::make_shared<HostController>(Private{}, std::move(dependencies));
    controller->construct();
    controller->start();
    return controller;
}

HostController::HostController(Private, Dependencies dependencies)
    : deps_(std::move(dependencies)), permissionTimer_(deps_.io)
{
    if (!deps_.permissions) deps_.permissions = [] { return PermissionManager::current(); };
    auto& settings = HostSettings::shared();
    model_.preventDisplaySleep = settings.preventDisplaySleep();
    model_.allowRemoteUnlock = settings.allowRemoteUnlock();
    model_.autoPrivacyMode = settings.autoPrivacyMode();
    model_.lockOnDisconnect = settings.lockOnDisconnect();
    model_.password = settings.accessPassword().value_or("");
    model_.addresses = NetworkInfo::ipv4Addresses();
}

HostController::~HostController()
{
    shutdown();
}

void HostController::construct()
{
    const auto permissions = deps_.permissions();
    model_.hasScreenRecording = permissions.screenRecording;
    model_.hasAccessibility = permissions.accessibility;

    if (deps_.monitor) deps_.monitor->start();

    std::weak_ptr<HostController> weak = weak_from_this();
    if (deps_.notifier) {
        stateToken_ = deps_.notifier->subscribe([weak] {
            if (auto self = weak.lock())
                boost::asio::post(self->deps_.mainQueue, [weak] {
                    if (auto self = weak.lock()) self->refreshHostState();
                });
        });
    }
    onMain([this] { refreshHostState(); });

    deps_.sessions->setOnChange([weak](const std::vector<SessionSummary>& summaries) {
        auto self = weak.lock();
        if (!self) return;
        boost::asio::post(self->deps_.mainQueue, [weak, summaries] {
            if (auto self = weak.lock()) self->sessionsChanged(summaries);
        });
    });
    schedulePermissionPoll();
}

void HostController::shutdown()
{
    std::uint64_t token = 0;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
        token = stateToken_;
        observer_ = nullptr;
    }
    permissionTimer_.cancel();
    if (deps_.notifier && token) deps_.notifier->unsubscribe(token);
}

void HostController::start()
{
    std::lock_guard transition(transitionMutex_);
    std::optional<HostServers> previous;
    {
        std::lock_guard lock(mutex_);
        // Servers that exist are running, unless one of their listeners failed since.
        if (servers_ && model_.state.kind != ServerState::Kind::failed) return;
        previous.swap(servers_);
    }
    if (previous) stopServers(*previous);
    change([](Model& m) { m.state = {ServerState::Kind::starting, {}}; });

    HostServers servers;
    try {
        servers = deps_.servers->make();
        wireCallbacks(servers);
        servers.control->start();
        servers.media->start();
        servers.files->start();
    } catch (const std::exception& e) {
        stopServers(servers);
        const std::string reason = e.what();
        change([reason](Model& m) { m.state = {ServerState::Kind::failed, reason}; });
        Log::app().error("start failed: {}", reason);
        onMain([] {});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        servers_ = servers;
    }
    const bool preventDisplaySleep = model().preventDisplaySleep;
    if (deps_.sleepPreventer)
        onMain([this, preventDisplaySleep] { deps_.sleepPreventer->enable(preventDisplaySleep); });
    change([](Model& m) {
        // A listener may already have failed since it started.
        if (m.state.kind == ServerState::Kind::starting) m.state = {ServerState::Kind::running, {}};
    });
    Log::app().info("host started ({})", deps_.servers->providerName());
    onMain([] {});  // the model shows this start's outcome once start() returns
}

void HostController::stop()
{
    std::lock_guard transition(transitionMutex_);
    std::optional<HostServers> servers;
    {
        std::lock_guard lock(mutex_);
        servers.swap(servers_);
    }
    deps_.sessions->endAll();
    if (servers) stopServers(*servers);
    if (deps_.sleepPreventer) onMain([this] { deps_.sleepPreventer->release(); });
    change([](Model& m) {
        m.channelStates.clear();
        m.transfers.clear();
        m.activeStreams = 0;
        m.state = {ServerState::Kind::stopped, {}};
    });
    onMain([] {});
}

void HostController::stopServers(HostServers& servers)
{
    // Streams get their "host stopped" notice out before the sessions' connections are cut.
    if (servers.media) {
        const bool streaming = servers.media->handlerCount() > 0;
        servers.media->stop();
        if (streaming) std::this_thread::sleep_for(media::kCloseDelay + std::chrono::milliseconds(50));
    }
    deps_.sessions->endAll();
    if (servers.control) servers.control->stop();
    if (servers.files) servers.files->stop();
}

void HostController::wireCallbacks(const HostServers& servers)
{
    std::weak_ptr<HostController> weak = weak_from_this();
    auto channelState = [weak](LogicalChannel channel) {
        return [weak, channel](const TransportListenerState& state) {
            if (auto self = weak.lock()) self->updateChannel(channel, state);
        };
    };
    servers.control->setOnListenerState(channelState(LogicalChannel::control));
    servers.media->setOnListenerState(channelState(LogicalChannel::media));
    servers.files->setOnListenerState(channelState(LogicalChannel::file));
    servers.media->setOnStreamsChanged([weak](std::size_t count) {
        Log::media().info("active streams: {}", count);
        if (auto self = weak.lock()) self->change([count](Model& m) { m.activeStreams = count; });
    });
    servers.files->setOnProgress(
        [weak](const std::optional<TransferProgress>& progress, const std::string& key) {
            auto self = weak.lock();
            if (!self) return;
            self->change([progress, key](Model& m) {
                if (progress)
                    m.transfers[key] = *progress;
                else
                    m.transfers.erase(key);
            });
        });
}

void HostController::updateChannel(LogicalChannel channel, const TransportListenerState& state)
{
    if (state.kind == TransportListenerState::Kind::failed)
        Log::app().error("{} listener failed: {}", description(channel), state.reason);
    change([channel, state](Model& m) {
        // A stopped run's listeners report after stop() emptied the table; that is not news.
        if (m.state.kind == ServerState::Kind::stopped) return;
        m.channelStates[channel] = state;
        if (state.kind == TransportListenerState::Kind::failed)
            m.state = {ServerState::Kind::failed, description(channel) + ": " + state.reason};
    });
}

void HostController::sessionsChanged(std::vector<SessionSummary> summaries)
{
    std::size_t shown = 0;
    change([&shown, summaries](Model& m) {
        shown = m.sessions.size();
        m.sessions = summaries;
    });
    if (shown == 0 || !summaries.empty() || !deps_.shield || !deps_.shield->isActive()) return;
    deps_.shield->disable();
    if (!HostSettings::shared().lockOnDisconnect()) return;
    Log::app().info("last client disconnected in privacy mode: locking screen");
    if (deps_.monitor) deps_.monitor->lockScreenNow();
}

void HostController::refreshHostState()
{
    const bool locked = deps_.monitor && deps_.monitor->locked();
    const bool privacy = deps_.shield && deps_.shield->isActive();
    change([locked, privacy](Model& m) {
        m.screenLocked = locked;
        m.privacyModeActive = privacy;
    });
}

void HostController::schedulePermissionPoll()
{
    permissionTimer_.expires_after(deps_.permissionPollInterval);
    std::weak_ptr<HostController> weak = weak_from_this();
    permissionTimer_.async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->pollPermissions();
    });
}

void HostController::pollPermissions()
{
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
    }
    const auto status = deps_.permissions();
    change([status](Model& m) {
        m.hasScreenRecording = status.screenRecording;
        m.hasAccessibility = status.accessibility;
    });
    schedulePermissionPoll();
}

void HostController::change(std::function<void(Model&)> edit)
{
    auto apply = [this, edit = std::move(edit)] {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex_);
            edit(model_);
            observer = observer_;
        }
        if (observer) observer();
    };
    // Never wait here: callers include connection strands, and a pool thread blocked on the main
    // queue could be the one the main queue needs.
    if (deps_.mainQueue.running_in_this_thread())
        apply();
    else
        boost::asio::post(deps_.mainQueue, std::move(apply));
}

void HostController::onMain(const std::function<void()>& task)
{
    if (deps_.mainQueue.running_in_this_thread()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    boost::asio::post(deps_.mainQueue, [&task, &done] {
        task();
        done.set_value();
    });
    finished.wait();
}

HostController::Model HostController::model() const
{
    std::lock_guard lock(mutex_);
    return model_;
}

void HostController::setOnChange(std::function<void()> observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void HostController::setPreventDisplaySleep(bool on)
{
    HostSettings::shared().setPreventDisplaySleep(on);
    change([on](Model& m) { m.preventDisplaySleep = on; });
    onMain([] {});
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        running = model_.state.kind == ServerState::Kind::running;
    }
    if (running && deps_.sleepPreventer) onMain([this, on] { deps_.sleepPreventer->enable(on); });
}

void HostController::setAllowRemoteUnlock(bool on)
{
    HostSettings::shared().setAllowRemoteUnlock(on);
    change([on](Model& m) { m.allowRemoteUnlock = on; });
    onMain([] {});
    if (deps_.notifier) deps_.notifier->broadcast();
}

void HostController::setAutoPrivacyMode(bool on)
{
    HostSettings::shared().setAutoPrivacyMode(on);
    change([on](Model& m) { m.autoPrivacyMode = on; });
    onMain([] {});
}

void HostController::setLockOnDisconnect(bool on)
{
    HostSettings::shared().setLockOnDisconnect(on);
    change([on](Model& m) { m.lockOnDisconnect = on; });
    onMain([] {});
}

std::string HostController::regeneratePassword()
{
    auto password = HostSettings::shared().regeneratePassword();
    change([password](Model& m) { m.password = password; });
    onMain([] {});
    return password;
}

void HostController::refreshAddresses()
{
    auto addresses = NetworkInfo::ipv4Addresses();
    change([addresses = std::move(addresses)](Model& m) { m.addresses = addresses; });
    onMain([] {});
}

std::map<LogicalChannel, TransportListenerPtr> HostController::listeners() const
{
    std::lock_guard lock(mutex_);
    std::map<LogicalChannel, TransportListenerPtr> result;
    if (!servers_) return result;
    result[LogicalChannel::control] = servers_->control->listener();
    result[LogicalChannel::media] = servers_->media->listener();
    result[LogicalChannel::file] = servers_->files->listener();
    return result;
}

std::string HostController::providerName() const
{
    return deps_.servers->providerName();
}

}  // namespace corvane
