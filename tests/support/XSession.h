#pragma once

#include "support/Process.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// A private X display (Xvfb), optionally with openbox, its own HOME and XDG dirs. Everything it
// started is killed by PID on destruction.
class XSession {
public:
    struct Options {
        bool windowManager = true;
        std::string screen = "1280x800x24";
        // Screens 1, 2, ... of the same display ("WxHxD" each).
        std::vector<std::string> extraScreens = {};
    };

    explicit XSession(Options options);
    XSession() : XSession(Options{}) {}
    ~XSession();

    const std::string& display() const { return display_; }
    // DISPLAY, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, and no session bus.
    const std::map<std::string, std::string>& env() const { return env_; }
    const std::filesystem::path& home() const { return home_.path(); }

    // Runs a program found on PATH with this session's environment.
    RunResult run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& extraEnv = {}) const;

private:
    TempDir home_;
    std::string display_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> windowManager_;
};

// Starts Xvfb on a display it chooses; the display name (":N") once it accepts connections.
std::optional<std::string> startXvfb(std::unique_ptr<ChildProcess>& process, const std::string& screen,
                                     const std::vector<std::string>& extraScreens = {});

// The full path of a program on PATH (ChildProcess does not search PATH).
std::string which(const std::string& program);

// Polls `predicate` every 50 ms until it holds or the timeout passes.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

}  // namespace corvane::testing
