#pragma once

#include "App/HostOptions.h"
#include "Network/IoPool.h"
#include "Network/Transport.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace corvane {

class ControlServer;
class FileTransferServer;
class MediaServer;
class HostStateNotifier;
class SessionManager;
class PrivacyShield;
class RemoteUnlocker;
class ControlCommands;

// Runs the host on an Asio main loop until SIGINT or SIGTERM: the control service, and the media and
// file listeners until their services exist.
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
    void buildServices();
    void logStartupBanner() const;

    HostOptions options_;
    IoPool io_;
    boost::asio::strand<boost::asio::io_context::executor_type> mainQueue_;
    std::unique_ptr<TransportProvider> provider_;

    std::shared_ptr<HostStateNotifier> notifier_;
    std::shared_ptr<SessionManager> sessions_;
    std::shared_ptr<PrivacyShield> shield_;
    std::shared_ptr<RemoteUnlocker> unlocker_;
    std::shared_ptr<ControlCommands> commands_;
    std::shared_ptr<ControlServer> control_;
    std::shared_ptr<MediaServer> media_;
    std::shared_ptr<FileTransferServer> files_;
    std::map<LogicalChannel, TransportListenerPtr> listeners_;  // media, for now

    boost::asio::signal_set signals_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopRequestedFlag_ = false;
    bool stopped_ = false;
};

}  // namespace corvane
