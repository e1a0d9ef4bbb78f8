#pragma once

#include "Platform/Linux/DBusTypes.h"
#include "System/SessionPlatform.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

class DBusConnection;

// The login session through logind on the system bus (the session's LockedHint, Lock and Unlock,
// PrepareForSleep, idle-sleep inhibitors) and org.freedesktop.ScreenSaver on the session bus. Either
// may be missing; the other then answers alone. Events arrive on the buses' own threads.
class LogindSessionPlatform final : public SessionPlatform {
public:
    LogindSessionPlatform() = default;
    ~LogindSessionPlatform() override;
    LogindSessionPlatform(const LogindSessionPlatform&) = delete;
    LogindSessionPlatform& operator=(const LogindSessionPlatform&) = delete;

    // True when logind knows this process's session (XDG_SESSION_ID, else the caller's own).
    bool start(Events events) override;
    void stop() override;

    std::optional<bool> readLocked() override;
    bool lockNow() override;
    PowerAssertionPtr inhibitIdleSleep(std::string_view who, std::string_view why) override;

private:
    struct Buses;

    std::shared_ptr<const Buses> buses() const;
    bool subscribeLogind(DBusConnection& system, const std::string& sessionPath, const Events& events);
    // Both report whether their bus daemon answered at all.
    DBusResult<bool> subscribeSleep(DBusConnection& system, const Events& events);
    bool subscribeScreenSaver(DBusConnection& session, const Events& events);
    std::optional<bool> readScreenSaverActive(const Buses& buses);
    void noteAbsent(std::atomic<bool>& logged, const char* source, const std::string& why);

    mutable std::mutex mutex_;  // guards buses_
    // Shared with callers in flight, so stop() never pulls a connection from under a call.
    std::shared_ptr<const Buses> buses_;
    std::atomic<bool> loggedLogindAbsent_{false};
    std::atomic<bool> loggedScreenSaverAbsent_{false};
};

}  // namespace corvane
