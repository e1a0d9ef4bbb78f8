#pragma once

#include "Apps/AppCatalog.h"
#include "Apps/ProcessSpawner.h"
#include "Apps/XdgDirs.h"
#include "Windows/WindowManager.h"
#include "Windows/WindowSnapshot.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace corvane {

struct LaunchResult {
    std::int32_t pid = 0;
    std::string bundleId;
    std::vector<WindowSnapshot> windows;
};

// {"bundleId", "pid", "windows": [window objects]}
nlohmann::json json(const LaunchResult& result);

// Starts an installed application from its desktop entry and waits for its first on-screen window.
class AppLauncher {
public:
    struct Options {
        XdgDirs dirs = XdgDirs::fromEnvironment();
        // Name[...] suffixes to try for %c; default: the host's current UI language.
        std::function<std::vector<std::string>()> locales;
        std::function<pid_t(const SpawnRequest&)> spawn = spawnDetached;
        // The session a process belongs to; applications that hand their window to a child process
        // are followed through the session their launch started.
        std::function<std::optional<pid_t>(pid_t)> sessionOf;
        std::function<std::chrono::steady_clock::time_point()> now = [] {
            return std::chrono::steady_clock::now();
        };
        // Sleeps, returning early when `stop` is requested.
        std::function<void(std::chrono::milliseconds, std::stop_token)> sleep;
    };

    AppLauncher(std::shared_ptr<const WindowManager> windows, Options options);

    // Only applications of the catalog are started: `path` (which wins) must be one of its desktop
    // files, `bundleId` one of its ids. Blocks for up to min(waitMs, 20000) ms polling every 300 ms, so
    // run it off any strand. Throws HostError notFound ("app not found: " + path, id or "-"),
    // internal (the entry cannot be run, or the system refused), cancelled (`stop` was requested).
    LaunchResult launch(const std::optional<std::string>& bundleId, const std::optional<std::string>& path,
                        std::int64_t waitMs, std::stop_token stop = {}) const;

private:
    std::vector<WindowSnapshot> windowsOf(pid_t pid) const;

    std::shared_ptr<const WindowManager> windows_;
    Options options_;
};

}  // namespace corvane
