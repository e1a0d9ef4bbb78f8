#include "Apps/AppScanner.h"

#include "Apps/AppConstants.h"
#include "Apps/ExecLine.h"
#include "Apps/IconLookup.h"
#include "Apps/NaturalOrder.h"
#include "Support/Crypto.h"
#include "Support/L10n.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace corvane {

namespace {

namespace fs = std::filesystem;

fs::file_time_type modified(const fs::path& path)
{
    std::error_code ec;
    auto time = fs::last_write_time(path, ec);
    return ec ? fs::file_time_type::min() : time;
}

}  // namespace

nlohmann::json record(const InstalledApp& app, bool isRunning)
{
    nlohmann::json object{
        {"name", app.name}, {"bundleId", app.bundleId}, {"path", app.path}, {"isRunning", isRunning}};
    if (app.version) object["version"] = *app.version;
    return object;
}

std::shared_ptr<AppScanner> AppScanner::create(boost::asio::any_io_executor executor, Options options)
{
    return std::shared_ptr<AppScanner>(new AppScanner(std::move(executor), std::move(options)));
}

AppScanner::AppScanner(boost::asio::any_io_executor executor, Options options)
    : strand_(boost::asio::make_strand(std::move(executor))),
      options_(std::move(options)),
      theme_(currentIconTheme(options_.dirs))
{
}

std::vector<std::string> AppScanner::locales() const
{
    if (options_.locales) return options_.locales();
    return localeCandidates(L10n::shared().localeName());
}

std::vector<AppScanner::Listed> AppScanner::collectListed(bool includeSystemApps) const
{
    const auto& dirs = options_.dirs;
    auto exists = [&](std::string_view program) { return executableExists(program, dirs.searchPath); };
    std::vector<Listed> listed;
    for (auto& source : collectDesktopEntries(dirs, locales())) {
        const auto& entry = source.entry;
        if (!isListed(entry, dirs.currentDesktops, exists)) continue;
        if (!includeSystemApps && isSystemApp(entry)) continue;
        std::optional<fs::path> program;
        try {
            program = execProgram(expandExec(entry.exec, {entry.icon, entry.name, source.path.string()}),
                                  dirs.searchPath);
        } catch (const ExecLineError&) {
            continue;  // could never be launched, so it is not offered
        }
        InstalledApp app{entry.name, source.id, source.path.string(), entry.version};
        listed.push_back({std::move(app), std::move(source), std::move(program)});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return naturalLess(a.app.name, b.app.name); });
    return listed;
}

std::vector<InstalledApp> AppScanner::collect(bool includeSystemApps) const
{
    std::vector<InstalledApp> apps;
    for (auto& item : collectListed(includeSystemApps))
        apps.push_back(std::move(item.app));
    return apps;
}

std::optional<std::string> AppScanner::iconBase64(const CatalogEntry& entry)
{
    if (!options_.renderer || !entry.entry.icon) return std::nullopt;
    auto iconFile = findIcon(*entry.entry.icon, options_.dirs, theme_);
    if (!iconFile) return std::nullopt;
    // Either file changing (a new entry, or a theme update) means a new picture.
    const auto mtime = std::max(modified(entry.path), modified(*iconFile));
    const auto key = entry.path.string();
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = iconCache_.find(key);
            it != iconCache_.end() && it->second.mtime == mtime && it->second.iconFile == *iconFile) {
            return it->second.base64;
        }
    }
    std::error_code ec;
    const auto size = fs::file_size(*iconFile, ec);
    if (ec || size > apps::kMaxIconFileSize) return std::nullopt;
    auto png = options_.renderer->renderPng(*iconFile, apps::kIconSize);
    if (!png) return std::nullopt;
    auto text = crypto::base64Encode(*png);
    std::lock_guard lock(cacheMutex_);
    iconCache_[key] = CachedIcon{mtime, *iconFile, text};
    return text;
}

nlohmann::json AppScanner::scanNow(bool includeIcons, bool includeSystemApps)
{
    auto listed = collectListed(includeSystemApps);
    const auto processes = options_.processes ? options_.processes() : std::vector<ProcessInfo>{};
    const pid_t self = ::getpid();
    auto records = nlohmann::json::array();
    for (const auto& item : listed) {
        const bool running =
            item.program && std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& p) {
                return p.pid != self && runsProgram(p, *item.program);
            });
        auto object = record(item.app, running);
        if (includeIcons) {
            if (auto icon = iconBase64(item.source)) object["icon"] = std::move(*icon);
        }
        records.push_back(std::move(object));
    }
    return records;
}

void AppScanner::scan(bool includeIcons, bool includeSystemApps, Completion completion)
{
    boost::asio::post(strand_, [self = shared_from_this(), includeIcons, includeSystemApps,
                                completion = std::move(completion)] {
        auto records = self->scanNow(includeIcons, includeSystemApps);
        if (completion) completion(std::move(records));
    });
}

}  // namespace corvane
