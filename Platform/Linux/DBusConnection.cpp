#include "Platform/Linux/DBusConnection.h"

#include "Support/Log.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace corvane {

namespace {

std::string errnoText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

uint64_t toUsec(std::chrono::milliseconds timeout)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
}

// An in-flight call; owned by its floating slot, freed when sd-bus drops the slot.
struct PendingCall {
    std::function<void(sd_bus_message*, std::string)> done;
    bool finished = false;
};

// sd-bus is C: nothing may unwind through it.
template <class F>
void guarded(const char* what, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        Log::app().error("D-Bus {} failed: {}", what, e.what());
    } catch (...) {
        Log::app().error("D-Bus {} failed", what);
    }
}

int onCallReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* pending = static_cast<PendingCall*>(userdata);
    pending->finished = true;
    guarded("reply handler", [&] {
        if (const sd_bus_error* error = sd_bus_message_get_error(reply))
            pending->done(nullptr, error->name ? error->name : "error reply");
        else
            pending->done(reply, {});
    });
    return 0;
}

// Runs when the reply was handled, and also when the bus closes with the call still out.
void onCallSlotGone(void* userdata)
{
    auto* pending = static_cast<PendingCall*>(userdata);
    if (!pending->finished) guarded("reply handler", [&] { pending->done(nullptr, dbus_errors::kStopped); });
    delete pending;
}

// Milliseconds until sd-bus wants to run again (a call's timeout), or -1.
int pollTimeout(sd_bus* bus)
{
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUsec =
        static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    if (until <= nowUsec) return 0;
    // Rounded up, so the wake-up is never early and the loop does not spin.
    const uint64_t ms = (until - nowUsec + 999) / 1000;
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

}  // namespace

struct DBusConnection::Match {
    SignalHandler onSignal;
    std::function<void(DBusResult<bool>)> installed;  // cleared once called
    SdBusSlotPtr slot;

    static int signal(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        guarded("signal handler", [&] { static_cast<Match*>(userdata)->onSignal(message); });
        return 0;
    }
    static int install(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* match = static_cast<Match*>(userdata);
        auto installed = std::move(match->installed);
        match->installed = nullptr;
        if (!installed) return 0;
        guarded("match handler", [&] {
            if (const sd_bus_error* error = sd_bus_message_get_error(reply))
                installed({std::nullopt, error->name ? error->name : "error reply"});
            else
                installed({true, {}});
        });
        return 0;
    }
};

std::unique_ptr<DBusConnection> DBusConnection::open(Bus bus, std::string& error)
{
    sd_bus* raw = nullptr;
    const int r = bus == Bus::system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    if (r < 0) {
        error = errnoText(r);
        return nullptr;
    }
    SdBusPtr owned(raw);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto connection = std::unique_ptr<DBusConnection>(new DBusConnection(std::move(owned), std::move(wake)));
    connection->thread_ = std::thread([c = connection.get()] { c->run(); });
    connection->busThread_ = connection->thread_.get_id();
    pthread_setname_np(connection->thread_.native_handle(),
                       bus == Bus::system ? "dbus.system" : "dbus.session");
    return connection;
}

DBusConnection::DBusConnection(SdBusPtr bus, UniqueFd wake) : bus_(std::move(bus)), wake_(std::move(wake)) {}

DBusConnection::~DBusConnection()
{
    stop();
}

void DBusConnection::stop()
{
    std::lock_guard stopLock(stopMutex_);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const uint64_t one = 1;
    if (wake_ && ::write(wake_.get(), &one, sizeof one) < 0) {
        // EAGAIN means the counter is already non-zero: the thread wakes either way.
    }
    if (thread_.joinable()) thread_.join();
}

void DBusConnection::post(Work work)
{
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push_back(std::move(work));
            work = nullptr;
        }
    }
    if (work) {
        // The bus is gone: the work only reports failure, which is safe on any thread.
        work(nullptr);
        return;
    }
    const uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
        // EAGAIN: a wake-up is already pending.
    }
}

void DBusConnection::callAsync(const DBusMethod& method, Appender append, Completion done,
                               std::chrono::milliseconds timeout)
{
    post([method, append = std::move(append), done = std::move(done), timeout](sd_bus* bus) {
        if (!bus) {
            done(nullptr, dbus_errors::kStopped);
            return;
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus, &raw, method.destination.c_str(), method.path.c_str(),
                                               method.interface.empty() ? nullptr : method.interface.c_str(),
                                               method.member.c_str());
        SdBusMessagePtr message(raw);
        if (r >= 0 && append) r = append(message.get());
        if (r < 0) {
            done(nullptr, "cannot send " + method.member + ": " + errnoText(r));
            return;
        }
        auto* pending = new PendingCall{done};
        sd_bus_slot* slot = nullptr;
        r = sd_bus_call_async(bus, &slot, message.get(), onCallReply, pending, toUsec(timeout));
        if (r < 0) {
            delete pending;
            done(nullptr, "cannot send " + method.member + ": " + errnoText(r));
            return;
        }
        // The bus keeps the slot until the reply (or the close), and the slot keeps `pending`.
        sd_bus_slot_set_destroy_callback(slot, onCallSlotGone);
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    });
}

DBusResult<bool> DBusConnection::call(const DBusMethod& method, Appender append,
                                      std::chrono::milliseconds timeout)
{
    return call<bool>(
        method, std::move(append), [](sd_bus_message*) { return std::optional<bool>(true); }, timeout);
}

DBusResult<bool> DBusConnection::addMatch(const DBusMatchRule& rule, SignalHandler onSignal,
                                          std::chrono::milliseconds timeout)
{
    if (onBusThread()) return {std::nullopt, dbus_errors::kOwnThread};
    const std::string text = rule.text();
    if (text.empty()) return {std::nullopt, "match rule not representable"};
    auto waiter = std::make_shared<DBusWaiter<bool>>();
    post([this, text, onSignal = std::move(onSignal), waiter](sd_bus* bus) {
        if (!bus) {
            waiter->finish({std::nullopt, dbus_errors::kStopped});
            return;
        }
        auto match = std::make_unique<Match>();
        match->onSignal = onSignal;
        match->installed = [waiter](DBusResult<bool> result) { waiter->finish(std::move(result)); };
        sd_bus_slot* slot = nullptr;
        const int r =
            sd_bus_add_match_async(bus, &slot, text.c_str(), Match::signal, Match::install, match.get());
        if (r < 0) {
            waiter->finish({std::nullopt, "cannot add match: " + errnoText(r)});
            return;
        }
        match->slot.reset(slot);
        matches_.push_back(std::move(match));
    });
    return waiter->wait(timeout + kGrace);
}

void DBusConnection::run()
{
    bool broken = false;
    for (;;) {
        std::vector<Work> work;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            work.swap(queue_);
        }
        for (auto& w : work)
            w(bus_.get());
        if (!broken) {
            int r = 0;
            while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
            }
            if (r < 0) {
                // Pending calls were failed by sd-bus; later calls fail when they are sent.
                Log::app().info("D-Bus connection lost: {}", errnoText(r));
                broken = true;
            }
        }
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (!broken) {
            const int fd = sd_bus_get_fd(bus_.get());
            const int events = sd_bus_get_events(bus_.get());
            if (fd >= 0 && events >= 0) {
                fds[1] = {fd, static_cast<short>(events), 0};
                timeout = pollTimeout(bus_.get());
            }
        }
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            Log::app().error("D-Bus poll failed: {}", std::strerror(errno));
            broken = true;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(wake_.get(), &count, sizeof count) < 0) {
                // EAGAIN: another read already took the count.
            }
        }
    }
    shutDown();
}

void DBusConnection::shutDown()
{
    for (auto& match : matches_) {
        if (auto installed = std::move(match->installed)) installed({std::nullopt, dbus_errors::kStopped});
    }
    // Match slots hold a reference on the bus; they go first so that closing frees it, which in turn
    // completes every call still out with kStopped.
    matches_.clear();
    bus_.reset();
    std::vector<Work> rest;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        rest.swap(queue_);
    }
    for (auto& w : rest)
        w(nullptr);
}

}  // namespace corvane
