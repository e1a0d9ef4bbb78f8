#pragma once

#include "support/Process.h"

#include <systemd/sd-bus.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// Sets (or removes) variables of this process while it lives; the old values come back afterwards.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::string>& values,
                       const std::vector<std::string>& unset = {});
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void save(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A private message bus that plays both the system and the session bus, with python3-dbusmock
// serving logind (one session) and, if asked, org.freedesktop.ScreenSaver. Everything it started is
// stopped by PID on destruction. Every helper throws std::runtime_error when its call fails.
class DbusMock {
public:
    struct Options {
        bool logind = true;
        std::string sessionId = "c1";
        // Where the screen saver mock serves (GetActive, SetActive, Lock, ActiveChanged); empty for none.
        std::string screenSaverPath;
    };
    struct Inhibitor {
        std::string what, who, why, mode;
    };

    static constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";

    explicit DbusMock(Options options);
    DbusMock() : DbusMock(Options{}) {}
    ~DbusMock();
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    const std::string& address() const { return address_; }
    // DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS (both this bus), and XDG_SESSION_ID of the
    // mock session when logind is mocked: everything a child process needs to find the session.
    std::map<std::string, std::string> env() const;
    std::string sessionPath() const;

    void setLockedHint(bool locked);
    // Changes IdleHint and announces it with PropertiesChanged, as logind does often.
    void setIdleHint(bool idle);
    // The session's Lock and Unlock signals, as logind sends them when asked to lock or unlock.
    void emitLock();
    void emitUnlock();
    void emitPrepareForSleep(bool sleeping);
    std::vector<Inhibitor> inhibitors();
    // How often `method` was called on the mock session.
    int callsOf(const std::string& method);

    void setScreenSaverActive(bool active);
    int screenSaverCallsOf(const std::string& method);

private:
    struct BusClose {
        void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    };

    void startMock(std::unique_ptr<ChildProcess>& process, const std::vector<std::string>& args,
                   const std::string& name);
    bool nameHasOwner(const std::string& name);
    int countCalls(const std::string& destination, const std::string& path, const std::string& method);
    void emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                    std::optional<bool> argument);

    Options options_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    std::unique_ptr<ChildProcess> logind_;
    std::unique_ptr<ChildProcess> screenSaver_;
    std::unique_ptr<sd_bus, BusClose> bus_;  // the fixture's own connection, test thread only
    std::string sessionPath_;
};

}  // namespace corvane::testing
