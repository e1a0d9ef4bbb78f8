#pragma once

#include "Apps/AppCatalog.h"
#include "Apps/IconRenderer.h"
#include "Apps/InstalledApp.h"
#include "Apps/ProcessTable.h"
#include "Apps/XdgDirs.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Finds the applications a client may launch (desktop entries), marks the running ones and attaches
// 128 x 128 PNG icons as base64, cached per entry until its desktop file or icon file changes.
class AppScanner : public std::enable_shared_from_this<AppScanner> {
public:
    struct Options {
        XdgDirs dirs = XdgDirs::fromEnvironment();
        std::shared_ptr<IconRenderer> renderer;  // none: records never carry icons
        // Name[...] suffixes to try; default: the host's current UI language.
        std::function<std::vector<std::string>()> locales;
        std::function<std::vector<ProcessInfo>()> processes = [] { return listUserProcesses(); };
    };
    using Completion = std::function<void(nlohmann::json records)>;

    // Scans run one at a time on a strand of `executor`.
    static std::shared_ptr<AppScanner> create(boost::asio::any_io_executor executor, Options options);

    // Asynchronous; `completion` runs on the scanner's strand with the records (a JSON array) sorted by name.
    void scan(bool includeIcons, bool includeSystemApps, Completion completion);

    // The same work on the caller's thread.
    nlohmann::json scanNow(bool includeIcons, bool includeSystemApps);

    // Listed applications, unique per id, sorted by name.
    std::vector<InstalledApp> collect(bool includeSystemApps) const;

    // Base64 PNG of the entry's icon, from the cache when neither file changed; none when there is
    // no icon or it cannot be rendered (nothing is cached then).
    std::optional<std::string> iconBase64(const CatalogEntry& entry);

private:
    AppScanner(boost::asio::any_io_executor executor, Options options);

    struct Listed {
        InstalledApp app;
        CatalogEntry source;
        std::optional<std::filesystem::path> program;
    };
    std::vector<Listed> collectListed(bool includeSystemApps) const;
    std::vector<std::string> locales() const;

    struct CachedIcon {
        std::filesystem::file_time_type mtime;
        std::filesystem::path iconFile;
        std::string base64;
    };

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Options options_;
    std::optional<std::string> theme_;

    std::mutex cacheMutex_;
    std::map<std::string, CachedIcon> iconCache_;  // desktop file path → icon; under cacheMutex_
};

// Record keys: "name", "bundleId", "path", "isRunning", and "version" only when known.
nlohmann::json record(const InstalledApp& app, bool isRunning);

}  // namespace corvane
