// The bus thread against a private dbus-daemon: deadlines on calls, and what stop() promises.

#include "Platform/Linux/DBusConnection.h"
#include "support/DbusMock.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using testing::ScopedEnv;

constexpr const char* kSilentName = "org.corvane.Silent";

// Owns a name and never reads its socket, so calls to it never get a reply.
class SilentPeer {
public:
    // The address and client mode must be set before the bus is started. Requesting the name waits
    // for the daemon's reply, so the name is owned once the constructor returns. bus_ takes the
    // handle first, so a throw still releases it.
    explicit SilentPeer(const std::string& address)
    {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) throw std::runtime_error("sd_bus_new");
        bus_.reset(raw);
        if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
            sd_bus_start(raw) < 0 || sd_bus_request_name(raw, kSilentName, 0) < 0)
            throw std::runtime_error("silent peer did not connect");
    }

    // Handles what came so far (NameAcquired), so that later input is only what tests send.
    void drain()
    {
        // A positive result means something was handled and more may be waiting; zero means
        // nothing is left.
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
    }
    // Whether something arrived (a call to this name) within the timeout; reads none of it.
    bool incoming(std::chrono::milliseconds timeout)
    {
        // Looks at the socket alone, so anything left unread from before would count as a new
        // call; drain() has to come first.
        pollfd fd{sd_bus_get_fd(bus_.get()), POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(timeout.count())) == 1;
    }

    // Sending needs no processing of incoming messages.
    void emitPing()
    {
        // The flush matters because sending may only queue the signal, and this peer runs no loop
        // that would push it out later.
        if (sd_bus_emit_signal(bus_.get(), "/org/corvane/Test", "org.corvane.Test", "Ping", "") < 0 ||
            sd_bus_flush(bus_.get()) < 0)
            throw std::runtime_error("Ping not sent");
    }

private:
    SdBusPtr bus_;
};

DbusMock::Options busOnly()
{
    DbusMock::Options options;
    options.logind = false;
    return options;
}

const DBusMethod kSilentPing{kSilentName, "/", kSilentName, "Ping"};

// The bus daemon itself answers this, even while the silent peer does not, so a reply shows that
// the connection still works. The request keeps only the pointer, so `name` must outlive the call,
// as a constant does.
DBusResult<bool> nameHasOwner(DBusConnection& connection, const char* name)
{
    return connection.call<bool>(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner"},
        [name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); },
        [](sd_bus_message* reply) -> std::optional<bool> {
            int owned = 0;
            if (sd_bus_message_read(reply, "b", &owned) < 0) return std::nullopt;
            return owned != 0;
        });
}

class DBusConnectionTest : public ::testing::Test {
protected:
    DBusConnectionTest() : mock(busOnly()), env(mock.env()), silent(mock.address())
    {
        std::string error;
        connection = DBusConnection::open(DBusConnection::Bus::session, error);
        if (!connection) throw std::runtime_error("no connection: " + error);
    }

    // The order of these members matters. The daemon must run before its environment is applied,
    // and both must be in place before the connection is opened. Destruction runs backwards, so
    // the connection goes first and the daemon last.
    DbusMock mock;
    ScopedEnv env;
    SilentPeer silent;
    std::unique_ptr<DBusConnection> connection;
};

TEST_F(DBusConnectionTest, AnUnansweredCallEndsAtItsDeadlineAndTheBusKeepsWorking)
{
    // The name has an owner, so the daemon forwards the call and sends no error of its own; the
    // 200 ms deadline has to end it.
    auto result = connection->call(kSilentPing, {}, 200ms);
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.error.empty());
    auto owner = nameHasOwner(*connection, kSilentName);
    ASSERT_TRUE(owner) << owner.error;
    EXPECT_TRUE(*owner.value);
}

TEST_F(DBusConnectionTest, ErrorRepliesCarryTheErrorName)
{
    // Nobody owns this name, so the daemon answers with the error itself and no deadline is
    // involved.
    auto result = connection->call({"org.corvane.NobodyHere", "/", "org.corvane.NobodyHere", "Ping"});
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(DBusConnectionTest, ARejectedReplyIsReportedAsNotUnderstood)
{
    auto result = connection->call<int>(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"}, {},
        [](sd_bus_message* reply) -> std::optional<int> {
            // GetId returns a string, so reading it as an unsigned number fails and the reader
            // refuses the reply.
            int wrongType = 0;
            if (sd_bus_message_read(reply, "u", &wrongType) < 0) return std::nullopt;
            return static_cast<int>(wrongType);
        });
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, dbus_errors::kBadReply);
}

TEST_F(DBusConnectionTest, StopCompletesACallInFlightInsteadOfLettingItRunToItsTimeout)
{
    silent.drain();
    // Runs on its own thread because the call blocks. Its 60 s limit is far above the 10 s waits
    // below, so finishing in time can only be the work of stop().
    auto pending = std::async(std::launch::async, [this] { return connection->call(kSilentPing, {}, 60s); });
    ASSERT_TRUE(silent.incoming(10s));  // the call is out, waiting for its reply
    // Must come after the wait above: stopping before the call was sent would only test that a new
    // call is refused.
    connection->stop();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get().error, dbus_errors::kStopped);
    // A call made after stop() must fail with the same error.
    EXPECT_EQ(connection->call(kSilentPing).error, dbus_errors::kStopped);
}

TEST_F(DBusConnectionTest, SignalHandlersRunOnTheBusThreadAndNeverAfterStop)
{
    const DBusMatchRule ping{{}, "/org/corvane/Test", "org.corvane.Test", "Ping", {}};
    std::atomic<int> seen{0};
    std::atomic<bool> offThread{false};
    const auto caller = std::this_thread::get_id();
    auto added = connection->addMatch(ping, [&](sd_bus_message*) {
        // Set before the count goes up, so once `seen` reads 1 the thread check has already been
        // recorded. Both are atomic because the handler runs on another thread than the test.
        if (std::this_thread::get_id() != caller) offThread = true;
        ++seen;
    });
    ASSERT_TRUE(added) << added.error;
    silent.emitPing();
    EXPECT_TRUE(testing::eventually([&] { return seen.load() == 1; }, 5s));
    EXPECT_TRUE(offThread.load());

    // A second subscriber sees the next signal; once it has, the stopped one would have too.
    std::string error;
    auto witness = DBusConnection::open(DBusConnection::Bus::session, error);
    ASSERT_NE(witness, nullptr) << error;
    std::atomic<int> witnessed{0};
    // Subscribed after the first Ping was received, so it counts the second one alone, and before
    // stop(), so that it cannot miss it.
    ASSERT_TRUE(witness->addMatch(ping, [&](sd_bus_message*) { ++witnessed; }));
    connection->stop();
    silent.emitPing();
    EXPECT_TRUE(testing::eventually([&] { return witnessed.load() == 1; }, 5s));
    // Still 1: the second Ping reached the witness but not the stopped connection's handler.
    EXPECT_EQ(seen.load(), 1);
}

}  // namespace
}  // namespace corvane
