#pragma once

#include "Platform/Linux/DBusHandles.h"
#include "Platform/Linux/DBusTypes.h"
#include "Platform/Linux/DBusWaiter.h"
#include "Support/UniqueFd.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane {

// One connection to a message bus, run by a thread of its own: sd-bus objects are not thread-safe, so
// every sd-bus call happens there. Other threads post work to it and wait for replies with a deadline,
// so a hung bus holds a caller for kCallTimeout at most. Signal handlers run on that thread.
class DBusConnection {
public:
    enum class Bus { system, session };

    static constexpr std::chrono::milliseconds kCallTimeout{2000};

    using Appender = std::function<int(sd_bus_message* call)>;
    template <class T>
    using Reader = std::function<std::optional<T>(sd_bus_message* reply)>;
    using SignalHandler = std::function<void(sd_bus_message* signal)>;

    // The system bus honours DBUS_SYSTEM_BUS_ADDRESS, the session bus DBUS_SESSION_BUS_ADDRESS. Null,
    // with the reason in `error`, when the bus cannot be reached.
    static std::unique_ptr<DBusConnection> open(Bus bus, std::string& error);

    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    // Joins the bus thread; no handler runs once this returns. Calls made afterwards fail at once.
    // Never call it from a handler.
    void stop();

    // Sends a method call (arguments added by `append`, may be empty) and reads the reply with `read`,
    // both on the bus thread.
    template <class T>
    DBusResult<T> call(const DBusMethod& method, Appender append, Reader<T> read,
                       std::chrono::milliseconds timeout = kCallTimeout);
    // A call whose reply carries nothing we need: true on a method return.
    DBusResult<bool> call(const DBusMethod& method, Appender append = {},
                          std::chrono::milliseconds timeout = kCallTimeout);

    // Subscribes `onSignal` to the signals `rule` selects, until stop(). Waits until the bus daemon
    // confirmed the match, so no signal sent after this returns is missed.
    DBusResult<bool> addMatch(const DBusMatchRule& rule, SignalHandler onSignal,
                              std::chrono::milliseconds timeout = kCallTimeout);

private:
    // Runs on the bus thread with the bus, or with null once the connection is closed.
    using Work = std::function<void(sd_bus* bus)>;
    // Called once, on the bus thread: with the method return, or with null and why.
    using Completion = std::function<void(sd_bus_message* reply, std::string error)>;
    struct Match;

    DBusConnection(SdBusPtr bus, UniqueFd wake);

    void callAsync(const DBusMethod& method, Appender append, Completion done,
                   std::chrono::milliseconds timeout);
    void post(Work work);
    bool onBusThread() const { return std::this_thread::get_id() == busThread_; }
    void run();
    void shutDown();

    // A reply may be a little late when the bus thread is busy; the bus itself enforces the timeout.
    static constexpr std::chrono::milliseconds kGrace{500};

    SdBusPtr bus_;                                 // bus thread only, once that thread runs
    std::vector<std::unique_ptr<Match>> matches_;  // bus thread only
    UniqueFd wake_;

    std::mutex mutex_;  // guards the fields below
    std::vector<Work> queue_;
    bool stopping_ = false;
    bool closed_ = false;

    std::mutex stopMutex_;  // serialises stop() callers around the join
    std::thread thread_;
    // Kept apart from thread_, which join() changes while other threads may be asking.
    std::thread::id busThread_;
};

template <class T>
DBusResult<T> DBusConnection::call(const DBusMethod& method, Appender append, Reader<T> read,
                                   std::chrono::milliseconds timeout)
{
    // Waiting here would stall the very thread that has to deliver the reply.
    if (onBusThread()) return {std::nullopt, dbus_errors::kOwnThread};
    auto waiter = std::make_shared<DBusWaiter<T>>();
    callAsync(
        method, std::move(append),
        [waiter, read = std::move(read)](sd_bus_message* reply, std::string error) {
            if (!reply) {
                waiter->finish({std::nullopt, std::move(error)});
                return;
            }
            std::optional<T> value = read(reply);
            if (!value) {
                waiter->finish({std::nullopt, dbus_errors::kBadReply});
                return;
            }
            waiter->finish({std::move(value), {}});
        },
        timeout);
    return waiter->wait(timeout + kGrace);
}

}  // namespace corvane
