#pragma once

#include "App/HostServers.h"
#include "Network/LogicalChannel.h"
#include "Network/TransportListenerState.h"
#include "Services/ClientSession.h"
#include "Services/TransferProgress.h"
#include "Support/NetworkInfo.h"
#include "System/PermissionManager.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class HostStateNotifier;
class PrivacyShield;
class ScreenStateMonitor;
class SessionManager;
class SleepPreventer;

// The host's one orchestrator and the model behind its windows: starts and stops the three servers
// in order, collects their states, sessions, streams and transfers, mirrors the settings switches,
// polls the permissions, and takes the privacy shield down (locking the screen if asked) when the
// last client leaves.
class HostController : public std::enable_shared_from_this<HostController> {
public:
    struct ServerState {
        enum class Kind { stopped, starting, running, failed };
        Kind kind = Kind::stopped;
        std::string reason;  // only for failed

        bool operator==(const ServerState&) const = default;
    };

    // What the windows show. Every change happens on the main queue.
    struct Model {
        ServerState state;
        std::map<LogicalChannel, TransportListenerState> channelStates;
        bool hasScreenRecording = false;
        bool hasAccessibility = false;
        std::vector<SessionSummary> sessions;
        std::size_t activeStreams = 0;
        std::map<std::string, TransferProgress> transfers;
        std::vector<LocalAddress> addresses;
        std::string password;
        bool preventDisplaySleep = true;
        bool allowRemoteUnlock = false;
        bool autoPrivacyMode = false;
        bool lockOnDisconnect = false;
        bool screenLocked = false;
        bool privacyModeActive = false;
    };

    struct Dependencies {
        using MainQueue = boost::asio::strand<boost::asio::io_context::executor_type>;
        Dependencies(boost::asio::any_io_executor io, MainQueue mainQueue)
            : io(std::move(io)), mainQueue(std::move(mainQueue))
        {
        }

        boost::asio::any_io_executor io;  // timers and blocking reads
        MainQueue mainQueue;              // every model change
        std::shared_ptr<HostServerFactory> servers;
        std::shared_ptr<SessionManager> sessions;
        std::shared_ptr<HostStateNotifier> notifier;
        std::shared_ptr<ScreenStateMonitor> monitor;
        std::shared_ptr<PrivacyShield> shield;
        std::shared_ptr<SleepPreventer> sleepPreventer;
        std::function<PermissionStatus()> permissions;  // default PermissionManager::current()
        std::chrono::milliseconds permissionPollInterval = std::chrono::seconds(2);
    };

    // Builds the controller and starts it; the outcome is in model().state.
    static std::shared_ptr<HostController> create(Dependencies dependencies);
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;
    ~HostController();

    // Not from the main queue: starting and stopping wait for it.
    void start();
    void stop();
    // Ends the subscriptions and timers; the controller does nothing afterwards.
    void shutdown();

    Model model() const;
    // Called on the main queue after each change; must hold its target weakly.
    void setOnChange(std::function<void()> observer);

    // Not from the main queue either: each returns once the model shows the change.
    // The four switches of the settings view: stored, then applied.
    void setPreventDisplaySleep(bool on);
    void setAllowRemoteUnlock(bool on);
    void setAutoPrivacyMode(bool on);
    void setLockOnDisconnect(bool on);
    // A new six-digit password; throws when it cannot be stored (the old one stays).
    std::string regeneratePassword();
    void refreshAddresses();

    // The listeners of the running servers (empty when stopped).
    std::map<LogicalChannel, TransportListenerPtr> listeners() const;
    std::string providerName() const;

private:
    struct Private {};

public:
    HostController(Private, Dependencies dependencies);

private:
    void construct();
    void updateChannel(LogicalChannel channel, const TransportListenerState& state);
    void sessionsChanged(std::vector<SessionSummary> summaries);
    void refreshHostState();
    void pollPermissions();
    void schedulePermissionPoll();
    // On the main queue; then the observer.
    void change(std::function<void(Model&)> edit);
    // Runs `task` on the main queue and waits for it (at once when already there).
    void onMain(const std::function<void()>& task);
    void wireCallbacks(const HostServers& servers);
    void stopServers(HostServers& servers);

    Dependencies deps_;
    boost::asio::steady_timer permissionTimer_;

    std::mutex transitionMutex_;  // start and stop never interleave
    mutable std::mutex mutex_;
    Model model_;                         // under mutex_
    std::optional<HostServers> servers_;  // under mutex_
    std::function<void()> observer_;      // under mutex_
    std::uint64_t stateToken_ = 0;        // under mutex_
    bool shutDown_ = false;               // under mutex_
};

}  // namespace corvane
