#include "Apps/AppLauncher.h"

#include "Apps/ExecLine.h"
#include "Apps/ProcessTable.h"
#include "Protocol/HostError.h"
#include "Support/L10n.h"
#include "Support/Log.h"
#include "Windows/WindowConstants.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace corvane {

namespace {

namespace fs = std::filesystem;

HostError notFound(const std::string& what)
{
    return HostError(ErrorCode::notFound, "app not found: " + what);
}

bool samePath(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

void interruptibleSleep(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

nlohmann::json json(const LaunchResult& result)
{
    return {{"bundleId", result.bundleId}, {"pid", result.pid}, {"windows", json(result.windows)}};
}

AppLauncher::AppLauncher(std::shared_ptr<const WindowManager> windows, Options options)
    : windows_(std::move(windows)), options_(std::move(options))
{
    if (!options_.sleep) options_.sleep = interruptibleSleep;
    if (!options_.sessionOf) {
        options_.sessionOf = [](pid_t pid) -> std::optional<pid_t> {
            if (auto info = processInfo(pid)) return info->session;
            return std::nullopt;
        };
    }
}

std::vector<WindowSnapshot> AppLauncher::windowsOf(pid_t pid) const
{
    std::vector<WindowSnapshot> listed;
    try {
        listed = windows_->listWindows();
    } catch (const std::exception& e) {
        Log::app().debug("window list failed during launch: {}", e.what());
        return {};
    }
    std::erase_if(listed, [&](const WindowSnapshot& w) {
        return w.pid != pid && options_.sessionOf(w.pid) != std::optional<pid_t>(pid);
    });
    return listed;
}

LaunchResult AppLauncher::launch(const std::optional<std::string>& bundleId,
                                 const std::optional<std::string>& path, std::int64_t waitMs,
                                 std::stop_token stop) const
{
    const auto& dirs = options_.dirs;
    const auto locales =
        options_.locales ? options_.locales() : localeCandidates(L10n::shared().localeName());
    const auto requested = path ? *path : bundleId ? *bundleId : std::string("-");
    if (!path && !bundleId) throw notFound(requested);

    std::error_code ec;
    if (path && !fs::exists(*path, ec)) throw notFound(*path);
    // A path or id names an entry of the catalog, never an arbitrary file: a client must not be able
    // to have the host run a command line it wrote itself.
    auto catalog = collectDesktopEntries(dirs, locales);
    auto found = std::find_if(catalog.begin(), catalog.end(), [&](const CatalogEntry& c) {
        return path ? samePath(c.path, *path) : c.id == *bundleId;
    });
    auto exists = [&](std::string_view program) { return executableExists(program, dirs.searchPath); };
    if (found == catalog.end() || !isLaunchable(found->entry, exists)) throw notFound(requested);

    const auto& entry = found->entry;
    SpawnRequest request;
    try {
        request.argv = expandExec(entry.exec, {entry.icon, entry.name, found->path.string()});
    } catch (const ExecLineError& e) {
        throw HostError(ErrorCode::internal, std::string("cannot run ") + found->id + ": " + e.what());
    }
    request.workingDirectory = entry.workingDirectory;
    const pid_t pid = options_.spawn(request);
    Log::app().info("launched {} as pid {}", found->id, pid);

    const auto wait =
        std::chrono::milliseconds(std::clamp<std::int64_t>(waitMs, 0, windows::kMaxLaunchWait.count()));
    const auto deadline = options_.now() + wait;
    std::vector<WindowSnapshot> listed;
    while (true) {
        listed = windowsOf(pid);
        if (std::any_of(listed.begin(), listed.end(), [](const WindowSnapshot& w) { return w.isOnScreen; }))
            break;
        const auto now = options_.now();
        if (now >= deadline) break;
        options_.sleep(
            std::min<std::chrono::milliseconds>(windows::kLaunchPollInterval,
                                                std::chrono::ceil<std::chrono::milliseconds>(deadline - now)),
            stop);
        if (stop.stop_requested()) throw HostError(ErrorCode::cancelled, "launch cancelled");
    }
    return LaunchResult{static_cast<std::int32_t>(pid), found->id, std::move(listed)};
}

}  // namespace corvane
