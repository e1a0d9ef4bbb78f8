#pragma once

#include "App/HostController.h"
#include "App/HostOptions.h"
#include "Network/IoPool.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace corvane {

class HostStateNotifier;
class SessionManager;
class PrivacyShield;
class RemoteUnlocker;
class ScreenStateMonitor;
class SleepPreventer;

// Runs the host controller on an Asio main loop until SIGINT or SIGTERM.
class HeadlessHost {
public:
    explicit HeadlessHost(HostOptions options);
    ~HeadlessHost();

    // Starts every service; throws (with a text naming the port) when one cannot start, after
    // stopping those already started.
    void start();
    // Blocks until a stop signal arrives or requestStop() is called, then stops everything.
    void runUntilStopped();
    // Safe from any thread, including the loop's own.
    void requestStop();
    // From the thread that owns the host (not from a loop thread).
    void stop();

private:
    void buildSystem();
    void logStartupBanner() const;

    HostOptions options_;
    IoPool io_;
    boost::asio::strand<boost::asio::io_context::executor_type> mainQueue_;

    std::shared_ptr<HostStateNotifier> notifier_;
    std::shared_ptr<SessionManager> sessions_;
    std::shared_ptr<ScreenStateMonitor> monitor_;
    std::shared_ptr<SleepPreventer> sleepPreventer_;
    std::shared_ptr<PrivacyShield> shield_;
    std::shared_ptr<RemoteUnlocker> unlocker_;
    std::unique_ptr<HostController::Dependencies> controllerDeps_;  // until start()
    std::shared_ptr<HostController> controller_;

    boost::asio::signal_set signals_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopRequestedFlag_ = false;
    bool stopped_ = false;
};

}  // namespace corvane
