#pragma once

#include "Services/ControlCommands.h"
#include "Services/ControlConstants.h"
#include "Services/HostState.h"
#include "Services/HostStateNotifier.h"
#include "Services/SessionManager.h"
#include "System/PermissionManager.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

// Named so tests can shorten them; the defaults are the production values.
struct ControlLimits {
    std::chrono::milliseconds refusalCloseDelay = control::kRefusalCloseDelay;
    std::chrono::milliseconds helloDeadline = control::kHelloDeadline;
    std::size_t maxPendingHellos = control::kMaxPendingHellos;
};

// Everything the control server and its handlers use from the rest of the host.
struct ControlContext {
    std::shared_ptr<SessionManager> sessions;  // required
    // Runs the delayed cancels and the HELLO deadline. Required.
    boost::asio::any_io_executor timerExecutor;
    // The main queue (a strand): runs every host-state push. Required.
    boost::asio::any_io_executor mainQueue;

    std::shared_ptr<ControlCommands> commands;      // none: every command is answered UNSUPPORTED
    std::shared_ptr<HostStateNotifier> notifier;    // none: HOST_STATE only once, after HELLO_ACK
    std::shared_ptr<HostStateSource> hostState;     // none: an all-false state
    std::function<std::string()> hostName;          // default hostDisplayName()
    std::function<PermissionStatus()> permissions;  // default PermissionManager::current()
    std::function<std::string()> homeDirectory;     // default resolvedHomeDirectory()
    std::function<void()> wakeDisplay;              // called after each successful HELLO
    ControlLimits limits;
};

}  // namespace corvane
