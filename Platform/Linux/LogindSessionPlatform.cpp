/*
 * Tells whether the login session is locked, locks it, blocks sleep, and forwards lock and sleep
 * signals, over a system bus and a session bus that work independently. start() connects and
 * subscribes first, then publishes both connections as one shared snapshot; readLocked(),
 * lockNow() and inhibitIdleSleep() copy that snapshot and make their calls without holding the
 * mutex. To read or set the lock, logind is asked first and the screen saver second. An event that
 * arrives before the snapshot is published finds readLocked() without a value.
 */
#include "Platform/Linux/LogindSessionPlatform.h"

#include "Platform/Linux/DBusConnection.h"
#include "Support/Log.h"
#include "Support/UniqueFd.h"

#include <fcntl.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace corvane {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kLockedHint = "LockedHint";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
// Desktops differ in where they serve the screen saver; the first is the documented one.
constexpr std::array<const char*, 2> kScreenSaverPaths = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};

// Errors that say the service itself is not there (or not answering), as opposed to this path.
bool serviceMissing(const std::string& error)
{
    // These errors would come back for the other screen saver path too, perhaps after another full
    // wait, so callers stop trying. Any other error, such as an unknown object, lets them go on to
    // the next path.
    return error == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           error == "org.freedesktop.DBus.Error.NoReply" || error == "org.freedesktop.DBus.Error.Timeout" ||
           error == dbus_errors::kNoAnswer || error == dbus_errors::kStopped;
}

std::optional<bool> readBool(sd_bus_message* reply)
{
    // sd-bus stores a D-Bus boolean in a whole int, so the address of a bool must not be passed
    // here.
    int value = 0;
    if (sd_bus_message_read(reply, "b", &value) < 0) return std::nullopt;
    return value != 0;
}

// Whether a PropertiesChanged body (sa{sv}as) names LockedHint as changed or invalidated.
bool namesLockedHint(sd_bus_message* signal)
{
    // A message is read through a cursor, so the parts must be taken in wire order, and each
    // container left before the next is entered. The interface name is read only to get past it;
    // the match rule has already selected it through arg0.
    const char* interface = nullptr;
    if (sd_bus_message_read(signal, "s", &interface) < 0) return false;
    bool found = false;
    if (sd_bus_message_enter_container(signal, 'a', "{sv}") <= 0) return false;
    for (;;) {
        if (sd_bus_message_enter_container(signal, 'e', "sv") <= 0) break;
        const char* name = nullptr;
        // The value is skipped because the event carries no state; listeners ask for it afresh. A
        // body that breaks off keeps what was found so far.
        if (sd_bus_message_read(signal, "s", &name) < 0 || sd_bus_message_skip(signal, "v") < 0) return found;
        found = found || std::strcmp(name, kLockedHint) == 0;
        if (sd_bus_message_exit_container(signal) < 0) return found;
    }
    if (sd_bus_message_exit_container(signal) < 0) return found;
    // The second array holds bare names: properties announced as changed without their new value.
    if (sd_bus_message_enter_container(signal, 'a', "s") <= 0) return found;
    const char* name = nullptr;
    while (sd_bus_message_read(signal, "s", &name) > 0)
        found = found || std::strcmp(name, kLockedHint) == 0;
    return found;
}

DBusResult<bool> readLockedHint(DBusConnection& system, const std::string& sessionPath)
{
    return system.call<bool>(
        {kLogind, sessionPath, kProperties, "Get"},
        [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kSession, kLockedHint); },
        [](sd_bus_message* reply) -> std::optional<bool> {
            // Properties.Get wraps its answer in a variant, hence "v" followed by the expected
            // content "b". A variant of another type is refused.
            int locked = 0;
            if (sd_bus_message_read(reply, "v", "b", &locked) < 0) return std::nullopt;
            return locked != 0;
        });
}

// An idle-sleep inhibitor: logind keeps it while any copy of its descriptor is open.
class LogindInhibitor final : public PowerAssertion {
public:
    explicit LogindInhibitor(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

}  // namespace

// The connections of one start(). They are filled in before being published and stay constant
// afterwards, except screenSaverPath, which is atomic and mutable because concurrent readers of
// the const snapshot update it.
struct LogindSessionPlatform::Buses {
    std::shared_ptr<DBusConnection> system;   // null without a system bus
    std::string sessionPath;                  // empty when logind does not know the session
    std::shared_ptr<DBusConnection> session;  // null without a session bus
    // Index into kScreenSaverPaths of the path that answered last; -1 until one has.
    mutable std::atomic<int> screenSaverPath{-1};
};

LogindSessionPlatform::~LogindSessionPlatform()
{
    stop();
}

bool LogindSessionPlatform::start(Events events)
{
    // A repeated start() ends the old bus threads before it subscribes again, so no event is
    // delivered twice. Clearing the flags lets each start report a missing service once more.
    stop();
    loggedLogindAbsent_ = false;
    loggedScreenSaverAbsent_ = false;
    auto buses = std::make_shared<Buses>();
    bool reachable = false;

    std::string error;
    buses->system = DBusConnection::open(DBusConnection::Bus::system, error);
    if (!buses->system) {
        noteAbsent(loggedLogindAbsent_, "logind", "no system bus (" + error + ")");
    } else if (auto watched = subscribeSleep(*buses->system, events);
               watched.error == dbus_errors::kNoAnswer) {
        // The bus daemon itself is hung; asking logind would only add more timeouts to start().
        noteAbsent(loggedLogindAbsent_, "logind", "the system bus does not answer");
    } else {
        const char* id = std::getenv("XDG_SESSION_ID");
        // An empty variable counts as unset. logind takes "auto" as a request to find the session
        // by the caller.
        const std::string sessionId = id && *id ? id : "auto";
        auto path = buses->system->call<std::string>(
            {kLogind, kManagerPath, kManager, "GetSession"},
            [sessionId](sd_bus_message* call) { return sd_bus_message_append(call, "s", sessionId.c_str()); },
            [](sd_bus_message* reply) -> std::optional<std::string> {
                const char* value = nullptr;
                if (sd_bus_message_read(reply, "o", &value) < 0) return std::nullopt;
                // Copied because the text belongs to the reply message.
                return std::string(value);
            });
        // A path alone proves little: the session must also answer for its lock hint.
        DBusResult<bool> hint;
        if (path) hint = readLockedHint(*buses->system, *path.value);
        if (!path || !hint) {
            noteAbsent(loggedLogindAbsent_, "logind",
                       "session " + sessionId + " not found (" + (path ? hint.error : path.error) + ")");
        } else if (subscribeLogind(*buses->system, *path.value, events)) {
            // Set only once all three signals are watched. While it is empty, readLocked() and
            // lockNow() pass over logind, but the system bus still serves sleep events and
            // inhibitors.
            buses->sessionPath = *path.value;
            reachable = true;
        }
    }

    // Tried whatever happened on the system bus, and without effect on the return value.
    buses->session = DBusConnection::open(DBusConnection::Bus::session, error);
    if (!buses->session)
        noteAbsent(loggedScreenSaverAbsent_, "screen saver", "no session bus (" + error + ")");
    else if (!subscribeScreenSaver(*buses->session, events))
        buses->session.reset();

    {
        std::lock_guard lock(mutex_);
        buses_ = buses;
    }
    // Learns which path serves the screen saver, and reports it once if nothing does.
    if (buses->session) readScreenSaverActive(*buses);
    // Speaks for logind alone: after false, the screen saver may still answer for the lock state.
    return reachable;
}

void LogindSessionPlatform::stop()
{
    // The snapshot is taken out under the mutex but the buses are stopped outside it. Stopping
    // joins the bus threads, and a handler on one of them may be waiting for the same mutex in
    // buses(); holding it here would deadlock. A second stop() finds null and returns.
    std::shared_ptr<const Buses> buses;
    {
        std::lock_guard lock(mutex_);
        buses = std::move(buses_);
        buses_.reset();
    }
    if (!buses) return;
    // Joins both bus threads; a call still in flight on another thread then fails at once.
    if (buses->system) buses->system->stop();
    if (buses->session) buses->session->stop();
}

std::shared_ptr<const LogindSessionPlatform::Buses> LogindSessionPlatform::buses() const
{
    // Gives null before start() has published and after stop(); callers treat that as no answer.
    std::lock_guard lock(mutex_);
    return buses_;
}

bool LogindSessionPlatform::subscribeLogind(DBusConnection& system, const std::string& sessionPath,
                                            const Events& events)
{
    // The handlers copy the callback instead of referring to `events`, which is gone once start()
    // returns while they live on.
    auto lockChanged = [notify = events.lockStateMayHaveChanged](sd_bus_message*) {
        if (notify) notify();
    };
    auto hintChanged = [notify = events.lockStateMayHaveChanged](sd_bus_message* signal) {
        // logind also announces IdleHint and Active here, often; only the lock hint matters.
        if (notify && namesLockedHint(signal)) notify();
    };
    // Lock and Unlock are requests to the desktop, so the state may not have changed yet when they
    // arrive. The change of LockedHint is watched as well, to catch the moment the desktop reports
    // it.
    const std::pair<DBusMatchRule, DBusConnection::SignalHandler> matches[] = {
        {{kLogind, sessionPath, kSession, "Lock", {}}, lockChanged},
        {{kLogind, sessionPath, kSession, "Unlock", {}}, lockChanged},
        {{kLogind, sessionPath, kProperties, "PropertiesChanged", kSession}, hintChanged},
    };
    for (const auto& [rule, handler] : matches) {
        if (auto added = system.addMatch(rule, handler); !added) {
            noteAbsent(loggedLogindAbsent_, "logind",
                       "cannot watch " + rule.member + " (" + added.error + ")");
            return false;
        }
    }
    return true;
}

DBusResult<bool> LogindSessionPlatform::subscribeSleep(DBusConnection& system, const Events& events)
{
    // Also without a session of ours: waking up matters to the host all the same.
    auto added = system.addMatch({kLogind, kManagerPath, kManager, "PrepareForSleep", {}},
                                 [notify = events.prepareForSleep](sd_bus_message* signal) {
                                     // The value is true just before the system sleeps and false
                                     // after it wakes. A signal without a readable boolean is
                                     // dropped.
                                     if (auto value = readBool(signal); value && notify) notify(*value);
                                 });
    // Not fatal: start() looks only for kNoAnswer in the result and otherwise goes on to find the
    // session.
    if (!added) Log::app().info("system sleep not watched: {}", added.error);
    return added;
}

bool LogindSessionPlatform::subscribeScreenSaver(DBusConnection& session, const Events& events)
{
    // Any path: the service may sit at either of kScreenSaverPaths.
    auto added = session.addMatch({kScreenSaver, {}, kScreenSaver, "ActiveChanged", {}},
                                  [notify = events.lockStateMayHaveChanged](sd_bus_message*) {
                                      if (notify) notify();
                                  });
    // Only a silent bus counts as failure, and start() then drops the connection so that later
    // calls do not wait on it. After any other error the connection is kept, since GetActive and
    // Lock may still work.
    if (added.error == dbus_errors::kNoAnswer) {
        noteAbsent(loggedScreenSaverAbsent_, "screen saver", "the session bus does not answer");
        return false;
    }
    if (!added) Log::app().info("screen saver changes not watched: {}", added.error);
    return true;
}

// Either source can report a lock. A true LockedHint settles it at once; a false one does not,
// because a desktop may lock without setting the hint. So a false hint with an active screen saver
// gives true, a false hint with a silent screen saver gives false, and no answer from either gives
// no value.
std::optional<bool> LogindSessionPlatform::readLocked()
{
    auto buses = this->buses();
    if (!buses) return std::nullopt;
    std::optional<bool> hint;
    if (buses->system && !buses->sessionPath.empty()) {
        auto value = readLockedHint(*buses->system, buses->sessionPath);
        if (value && *value.value) return true;
        if (value) hint = false;
        if (!value) Log::app().debug("LockedHint not read: {}", value.error);
    }
    if (auto active = readScreenSaverActive(*buses)) return *active;
    return hint;
}

std::optional<bool> LogindSessionPlatform::readScreenSaverActive(const Buses& buses)
{
    if (!buses.session) return std::nullopt;
    const int known = buses.screenSaverPath.load();
    std::string lastError;
    for (int attempt = 0; attempt < static_cast<int>(kScreenSaverPaths.size()); ++attempt) {
        // Begins with the path that answered last and wraps around: with known = 1 the order is 1,
        // then (1 + 1) % 2 = 0. With known = -1 it is 0, then 1.
        const int index =
            known < 0 ? attempt : (known + attempt) % static_cast<int>(kScreenSaverPaths.size());
        auto active = buses.session->call<bool>(
            {kScreenSaver, kScreenSaverPaths[index], kScreenSaver, "GetActive"}, {}, readBool);
        if (active) {
            // Remembered so that the next read, or lockNow(), begins with a path that works.
            buses.screenSaverPath = index;
            return active.value;
        }
        lastError = active.error;
        if (serviceMissing(lastError)) break;
    }
    // Reached when no path gave an answer; lastError is then that of the last one tried.
    noteAbsent(loggedScreenSaverAbsent_, "screen saver", lastError);
    return std::nullopt;
}

// True means that a Lock call was answered without error. Whether the screen has in fact locked is
// not checked here; readLocked() tells that.
bool LogindSessionPlatform::lockNow()
{
    auto buses = this->buses();
    if (!buses) return false;
    if (buses->system && !buses->sessionPath.empty()) {
        auto locked = buses->system->call({kLogind, buses->sessionPath, kSession, "Lock"});
        if (locked) return true;
        Log::app().debug("logind did not lock the session: {}", locked.error);
    }
    if (!buses->session) return false;
    // The -1 of a path not yet known becomes 0, so the index below cannot go negative. A success
    // here does not update the remembered path.
    const int known = std::max(buses->screenSaverPath.load(), 0);
    for (std::size_t attempt = 0; attempt < kScreenSaverPaths.size(); ++attempt) {
        const char* path =
            kScreenSaverPaths[(static_cast<std::size_t>(known) + attempt) % kScreenSaverPaths.size()];
        auto locked = buses->session->call({kScreenSaver, path, kScreenSaver, "Lock"});
        if (locked) return true;
        Log::app().debug("the screen saver did not lock: {}", locked.error);
        if (serviceMissing(locked.error)) break;
    }
    return false;
}

PowerAssertionPtr LogindSessionPlatform::inhibitIdleSleep(std::string_view who, std::string_view why)
{
    // Needs just the system bus, not a session path, so it can work where logind does not know the
    // session.
    auto buses = this->buses();
    if (!buses || !buses->system) return nullptr;
    // Copied into the call: it may be sent after this caller has stopped waiting.
    auto fd = buses->system->call<UniqueFd>(
        {kLogind, kManagerPath, kManager, "Inhibit"},
        [whoText = std::string(who), whyText = std::string(why)](sd_bus_message* call) {
            // Covers both sleep requests and the automatic idle action. "block" holds them off for
            // as long as the descriptor is open, where "delay" would only postpone sleep briefly.
            return sd_bus_message_append(call, "ssss", "sleep:idle", whoText.c_str(), whyText.c_str(),
                                         "block");
        },
        [](sd_bus_message* reply) -> std::optional<UniqueFd> {
            // The duplicate gets a number of 3 or more, clear of the standard streams, and is
            // close-on-exec, so that a program started later cannot inherit it and keep the
            // inhibitor alive.
            int received = -1;
            if (sd_bus_message_read(reply, "h", &received) < 0) return std::nullopt;
            // The reply owns `received` and closes it with the message.
            UniqueFd own(::fcntl(received, F_DUPFD_CLOEXEC, 3));
            if (!own) return std::nullopt;
            return own;
        });
    if (!fd) {
        Log::app().info("idle sleep not inhibited: {}", fd.error);
        return nullptr;
    }
    return std::make_unique<LogindInhibitor>(std::move(*fd.value));
}

void LogindSessionPlatform::noteAbsent(std::atomic<bool>& logged, const char* source, const std::string& why)
{
    // exchange() returns the old value, so when two threads fail at the same moment only one of
    // them logs.
    if (logged.exchange(true)) return;
    Log::app().info("{} not available: {}", source, why);
}

}  // namespace corvane
