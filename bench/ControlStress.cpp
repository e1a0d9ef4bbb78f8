// Many clients at once against a real corvane-host on loopback: every request answered, replies in
// order per connection, and the round-trip figures. Prints numbers; decides nothing on time.

#include "App/Client/ClientAuth.h"
#include "App/Client/ControlClient.h"
#include "support/FreePorts.h"
#include "support/Process.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvane;
using namespace std::chrono;

namespace {

// Each client thread fills its own result, and main reads it only after the threads have been
// joined. An empty failure means that the client ran to its end.
struct ClientResult {
    std::vector<double> roundTripsMs;
    std::size_t answered = 0;
    std::size_t outOfOrder = 0;
    std::string failure;
};

// Sends one request at a time and waits for its reply, so a connection never has more than one
// request outstanding. The load on the host comes from the number of clients.
ClientResult runClient(std::uint16_t port, const crypto::SymmetricKey& key, int commands, int index)
{
    ClientResult result;
    try {
        ControlClient::Options options;
        options.port = port;
        options.timeout = seconds(30);
        options.clientName = "stress " + std::to_string(index);
        ControlClient client(options);
        client.connect();
        client.hello(key);
        for (int i = 0; i < commands; ++i) {
            // Alternate a handshake-level request with a real command that crosses threads.
            bool ping = i % 2 == 0;
            nlohmann::json data = ping ? nlohmann::json{{"seq", i}} : nlohmann::json{{"path", "~"}};
            // The request data is built before the clock starts, so the figure covers the request
            // and its reply but not the preparation.
            auto start = steady_clock::now();
            auto reply = client.request(ping ? "PING" : "LIST_DIR", data);
            result.roundTripsMs.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
            ++result.answered;
            // The sequence number must come back unchanged. A reply without one reads as -1, which
            // no i equals, so it counts as out of order. LIST_DIR replies carry no such check.
            if (ping && reply.data.value("seq", -1) != i) ++result.outOfOrder;
        }
    } catch (const std::exception& e) {
        // An exception that left the thread function would end the whole process. Here it ends
        // this client only, and the round trips recorded before it still count.
        result.failure = e.what();
    }
    return result;
}

// Reorders the caller's vector, which is harmless because only the ranking matters and repeated
// calls work on any order.
double percentile(std::vector<double>& values, double p)
{
    if (values.empty()) return 0;
    // The index is truncated: with 10 values, p = 0.99 gives 8.91 and so index 8, the ninth
    // smallest. p = 1.0 gives the last index and therefore the maximum.
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Control-channel stress: N clients x M commands against a fresh corvane-host on loopback"};
    int clients = 50;
    int commands = 200;
    std::string hostBinary = CORVANE_HOST_BINARY;
    // The upper limits keep clients * commands at 100,000,000 or less, which fits in an int.
    app.add_option("--clients", clients)->check(CLI::Range(1, 1000));
    app.add_option("--commands", commands)->check(CLI::Range(1, 100000));
    app.add_option("--host-binary", hostBinary);
    CLI11_PARSE(app, argc, argv);

    // Declared before the host process, so the directory is removed only after the host's handle
    // has been destroyed.
    testing::TempDir home;
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                                           {"HOME", home.path().string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                           {"CORVANE_LOG_LEVEL", "error"}};
    // Runs with the same environment as the host started below, so both use the same configuration
    // directory and the password read here is the one that host expects.
    auto password = testing::run({hostBinary, "password", "show"}, env);
    if (password.status != 0 || password.out.size() < 6) {
        std::cerr << "cannot read the host's password: " << password.err << "\n";
        return 1;
    }
    // Only the first six characters form the password; the newline printed after them must not go
    // into the key.
    auto key = ClientAuth::passwordKey(password.out.substr(0, 6));
    auto base = testing::freePortBase();
    testing::ChildProcess host(
        {hostBinary, "--headless", "--listen", "127.0.0.1", "--port-base", std::to_string(base)}, env);
    if (!testing::waitForPort(base, seconds(20))) {
        std::cerr << "host did not start: " << host.stderrText() << "\n";
        return 1;
    }

    // Sized before the threads start, so no element moves and each thread can write its own slot
    // without a lock.
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    auto start = steady_clock::now();
    {
        // The jthreads join when this block ends, so the time taken below runs until the slowest
        // client has finished. The index is captured by value because the loop changes it while
        // the threads run.
        std::vector<std::jthread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back(
                [&, i] { results[static_cast<std::size_t>(i)] = runClient(base, key, commands, i); });
    }
    double seconds = duration<double>(steady_clock::now() - start).count();

    std::vector<double> all;
    std::size_t answered = 0, outOfOrder = 0, failedClients = 0;
    for (auto& r : results) {
        all.insert(all.end(), r.roundTripsMs.begin(), r.roundTripsMs.end());
        answered += r.answered;
        outOfOrder += r.outOfOrder;
        if (!r.failure.empty()) {
            ++failedClients;
            std::cerr << "client failed: " << r.failure << "\n";
        }
    }
    // The shutdown is part of the test: the host must exit with status 0 within 10 seconds of the
    // signal.
    host.signal(SIGTERM);
    auto status = host.wait(std::chrono::seconds(10));

    std::printf("clients %d x commands %d: answered %zu of %d, out of order %zu, failed clients %zu\n",
                clients, commands, answered, clients * commands, outOfOrder, failedClients);
    std::printf("round trip ms: p50 %.3f  p99 %.3f  max %.3f\n", percentile(all, 0.50), percentile(all, 0.99),
                percentile(all, 1.0));
    std::printf("throughput: %.0f commands/s over %.2f s\n", static_cast<double>(answered) / seconds,
                seconds);
    // -1 stands for a host that gave no exit status in time.
    std::printf("host exit status after SIGTERM: %d\n", status.value_or(-1));
    // A missing status does not compare equal to 0, so a host that failed to stop makes the run
    // fail, as do lost or misordered replies.
    bool ok = answered == static_cast<std::size_t>(clients * commands) && outOfOrder == 0 && status == 0;
    return ok ? 0 : 1;
}
