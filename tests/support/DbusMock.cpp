/*
 * Starts a private dbus-daemon and python3-dbusmock processes on it, then drives them over one
 * sd-bus connection. The constructor works in a fixed order: the daemon must print its address
 * before the connection is made, and the connection is needed to see when each mock has claimed
 * its name. After that the helpers are blocking calls to the mocks, which change state, emit
 * signals or read back the calls they logged. ScopedEnv, also here, swaps environment variables of
 * the test process and restores them.
 */
#include "support/DbusMock.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kStartTimeout = 20s;  // python3 and dbus-python load slowly on a busy machine
// In microseconds, as sd_bus_call expects: 10 seconds.
constexpr uint64_t kCallUsec = 10'000'000;

// No service directories: nothing gets activated behind a test's back.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus returns errors as negative errno values, hence the sign change before strerror; zero and
// positive results pass.
void check(int r, const std::string& what)
{
    if (r < 0) throw std::runtime_error(what + ": " + std::strerror(-r));
}

// Sends one method call and blocks for its reply, which the caller owns. The append callback adds
// the arguments and returns an sd-bus result code; without it the call has no arguments.
MessagePtr call(sd_bus* bus, const std::string& destination, const std::string& path,
                const std::string& interface, const std::string& member,
                const std::function<int(sd_bus_message*)>& append = {})
{
    sd_bus_message* raw = nullptr;
    check(sd_bus_message_new_method_call(bus, &raw, destination.c_str(), path.c_str(), interface.c_str(),
                                         member.c_str()),
          "new call " + member);
    MessagePtr message(raw);
    if (append) check(append(message.get()), "arguments of " + member);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, message.get(), kCallUsec, &error, &reply);
    // Copied before sd_bus_error_free releases the strings, and freed before the throw. If no
    // error name was set, the message falls back to the errno text.
    const std::string why =
        error.name ? std::string(error.name) + " " + (error.message ? error.message : "") : "";
    sd_bus_error_free(&error);
    if (r < 0)
        throw std::runtime_error(member + " on " + path +
                                 " failed: " + (why.empty() ? std::strerror(-r) : why));
    return MessagePtr(reply);
}

void stopProcess(std::unique_ptr<ChildProcess>& process)
{
    if (!process) return;
    process->signal(SIGTERM);
    process->wait(5s);
    process.reset();  // SIGKILL if it did not go
}

}  // namespace

// Each old value is saved before its change. The process environment is shared, so no other thread
// should be reading it meanwhile.
ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& values, const std::vector<std::string>& unset)
{
    for (const auto& [name, value] : values) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    for (const auto& name : unset) {
        save(name);
        ::unsetenv(name.c_str());
    }
}

ScopedEnv::~ScopedEnv()
{
    // Backwards, so a name saved twice ends at its first value. With A=1, values setting A to 2
    // and unset naming A too, the entries are 1 and 2; undoing them gives 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedEnv::save(const std::string& name)
{
    const char* old = std::getenv(name.c_str());
    // The text is copied because a later setenv may invalidate the pointer from getenv. A missing
    // variable is stored as nullopt, which differs from an empty one and is unset again on
    // restore.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

// If a step throws, the destructor does not run, but the members already built are destroyed, and
// ChildProcess kills its process then.
DbusMock::DbusMock(Options options) : options_(std::move(options))
{
    const auto socket = dir_.path() / "bus";
    std::string config = kBusConfig;
    // 8 is the length of the placeholder @SOCKET@.
    config.replace(config.find("@SOCKET@"), 8, socket.string());
    std::ofstream(dir_.path() / "bus.conf") << config;
    // With --nofork the daemon stays the process that was spawned, so its PID is the one to signal
    // and wait for.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                                 "--config-file=" + (dir_.path() / "bus.conf").string()});
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (address_.empty()) {
        const auto out = daemon_->stdoutText();
        // Only a full line is taken, since text without a newline may be a half-written address.
        if (auto end = out.find('\n'); end != std::string::npos) address_ = out.substr(0, end);
        if (address_.empty()) {
            // wait(0ms) holds a value as soon as the daemon has exited, even with status 0, so a
            // failed start is reported at once instead of after the timeout.
            if (std::chrono::steady_clock::now() > deadline || daemon_->wait(0ms))
                throw std::runtime_error("dbus-daemon did not start: " + daemon_->stderrText());
            std::this_thread::sleep_for(20ms);
        }
    }

    sd_bus* raw = nullptr;
    check(sd_bus_new(&raw), "sd_bus_new");
    bus_.reset(raw);
    check(sd_bus_set_address(raw, address_.c_str()), "bus address");
    // Makes sd-bus send the Hello call that a message bus requires before other traffic.
    check(sd_bus_set_bus_client(raw, 1), "bus client");
    check(sd_bus_start(raw), "connect to the private bus");

    if (options_.logind) {
        startMock(logind_, {"--template", "logind"}, kLogind);
        auto reply = call(raw, kLogind, kManagerPath, kMock, "AddSession", [this](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssusb", options_.sessionId.c_str(), "seat0",
                                         static_cast<uint32_t>(::getuid()), "corvane-test", 1);
        });
        // The string read belongs to the reply message, so it is copied into sessionPath_ before
        // the reply is freed.
        const char* path = nullptr;
        check(sd_bus_message_read(reply.get(), "s", &path), "AddSession reply");
        sessionPath_ = path;
    }
    if (!options_.screenSaverPath.empty()) {
        startMock(screenSaver_, {kScreenSaverName, options_.screenSaverPath, kScreenSaverName},
                  kScreenSaverName);
        // Name, input signature, output signature and Python body. In dbusmock the body sets ret
        // to return a value; the getattr default makes GetActive answer false before the first
        // SetActive or Lock.
        const char* methods[][4] = {
            {"GetActive", "", "b", "ret = getattr(self, 'corvane_active', False)"},
            {"SetActive", "b", "b",
             "self.corvane_active = bool(args[0]); self.EmitSignal('', 'ActiveChanged', 'b', [args[0]]); ret "
             "= True"},
            {"Lock", "", "", "self.corvane_active = True; self.EmitSignal('', 'ActiveChanged', 'b', [True])"},
        };
        for (const auto& method : methods) {
            call(raw, kScreenSaverName, options_.screenSaverPath, kMock, "AddMethod",
                 [&method](sd_bus_message* m) {
                     // The empty first string is the interface and selects the mock's main one,
                     // given as the last argument of startMock above.
                     return sd_bus_message_append(m, "sssss", "", method[0], method[1], method[2], method[3]);
                 });
        }
    }
}

DbusMock::~DbusMock()
{
    // The connection goes first, while the daemon can still take its flushed messages; the mocks
    // follow, and the bus they are connected to goes last.
    bus_.reset();
    stopProcess(screenSaver_);
    stopProcess(logind_);
    stopProcess(daemon_);
}

std::map<std::string, std::string> DbusMock::env() const
{
    // One bus plays both roles, so a client finds the mocks whichever of the two it asks for.
    std::map<std::string, std::string> values{{"DBUS_SYSTEM_BUS_ADDRESS", address_},
                                              {"DBUS_SESSION_BUS_ADDRESS", address_}};
    if (options_.logind) values["XDG_SESSION_ID"] = options_.sessionId;
    return values;
}

// Empty when logind is not mocked, in which case the helpers that address the session throw.
std::string DbusMock::sessionPath() const
{
    return sessionPath_;
}

// Needs address_ and bus_ to be set: the child gets the address through env(), and readiness is
// polled over the connection.
void DbusMock::startMock(std::unique_ptr<ChildProcess>& process, const std::vector<std::string>& args,
                         const std::string& name)
{
    std::vector<std::string> argv{kPython, "-m", "dbusmock"};
    argv.insert(argv.end(), args.begin(), args.end());
    process = std::make_unique<ChildProcess>(argv, env());
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // A running process is not enough: python3 may still be loading, and calls would fail until
    // the name has an owner.
    while (!nameHasOwner(name)) {
        if (std::chrono::steady_clock::now() > deadline || process->wait(0ms))
            throw std::runtime_error("dbusmock for " + name + " did not start: " + process->stderrText());
        std::this_thread::sleep_for(20ms);
    }
}

bool DbusMock::nameHasOwner(const std::string& name)
{
    auto reply = call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner",
                      [&name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
    // sd-bus writes a boolean as an int, so a bool variable here would be too small.
    int owned = 0;
    check(sd_bus_message_read(reply.get(), "b", &owned), "NameHasOwner reply");
    return owned != 0;
}

void DbusMock::setLockedHint(bool locked)
{
    call(bus_.get(), kLogind, sessionPath_, kSession, "SetLockedHint",
         [locked](sd_bus_message* m) { return sd_bus_message_append(m, "b", static_cast<int>(locked)); });
}

void DbusMock::setIdleHint(bool idle)
{
    call(bus_.get(), kLogind, sessionPath_, kMock, "UpdateProperties", [idle](sd_bus_message* m) {
        int r = sd_bus_message_append(m, "s", kSession);
        // A dictionary with one entry: the count 1, the key, then the variant's type and its
        // value.
        if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "IdleHint", "b", static_cast<int>(idle));
        return r;
    });
}

// Through the mock's EmitSignal rather than Session.Lock, so that callsOf("Lock") counts only the calls
// of the code under test.
void DbusMock::emitLock()
{
    emitSignal(sessionPath_, kSession, "Lock", std::nullopt);
}

void DbusMock::emitUnlock()
{
    emitSignal(sessionPath_, kSession, "Unlock", std::nullopt);
}

void DbusMock::emitPrepareForSleep(bool sleeping)
{
    emitSignal(kManagerPath, kManager, "PrepareForSleep", sleeping);
}

// The mock takes the signal's signature and an array of variants. PrepareForSleep with true sends
// "b" and one boolean; Lock sends an empty signature and an empty array.
void DbusMock::emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                          std::optional<bool> argument)
{
    call(bus_.get(), kLogind, path, kMock, "EmitSignal", [&](sd_bus_message* m) {
        int r = sd_bus_message_append(m, "sss", interface.c_str(), member.c_str(), argument ? "b" : "");
        // Opened even without an argument, because the array itself must be in the message.
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
        if (r >= 0 && argument) r = sd_bus_message_append(m, "v", "b", static_cast<int>(*argument));
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    });
}

std::vector<DbusMock::Inhibitor> DbusMock::inhibitors()
{
    auto reply = call(bus_.get(), kLogind, kManagerPath, kManager, "ListInhibitors");
    std::vector<Inhibitor> result;
    check(sd_bus_message_enter_container(reply.get(), 'a', "(ssssuu)"), "ListInhibitors reply");
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    uint32_t uid = 0, pid = 0;
    int r = 0;
    // Returns 1 per entry, 0 at the end of the array and a negative value on failure, which the
    // check after the loop turns into an exception.
    while ((r = sd_bus_message_read(reply.get(), "(ssssuu)", &what, &who, &why, &mode, &uid, &pid)) > 0)
        result.push_back({what, who, why, mode});
    check(r, "ListInhibitors entry");
    return result;
}

int DbusMock::callsOf(const std::string& method)
{
    return countCalls(kLogind, sessionPath_, method);
}

// Goes through the mocked method itself, so screenSaverCallsOf("SetActive") counts this call too.
void DbusMock::setScreenSaverActive(bool active)
{
    call(bus_.get(), kScreenSaverName, options_.screenSaverPath, kScreenSaverName, "SetActive",
         [active](sd_bus_message* m) { return sd_bus_message_append(m, "b", static_cast<int>(active)); });
}

int DbusMock::screenSaverCallsOf(const std::string& method)
{
    return countCalls(kScreenSaverName, options_.screenSaverPath, method);
}

// The mock returns one (timestamp, arguments) entry per logged call of this method; they are
// skipped unread and only counted.
int DbusMock::countCalls(const std::string& destination, const std::string& path, const std::string& method)
{
    auto reply = call(bus_.get(), destination, path, kMock, "GetMethodCalls",
                      [&method](sd_bus_message* m) { return sd_bus_message_append(m, "s", method.c_str()); });
    check(sd_bus_message_enter_container(reply.get(), 'a', "(tav)"), "GetMethodCalls reply");
    int count = 0;
    int r = 0;
    while ((r = sd_bus_message_skip(reply.get(), "(tav)")) > 0)
        ++count;
    check(r, "GetMethodCalls entry");
    return count;
}

}  // namespace corvane::testing
