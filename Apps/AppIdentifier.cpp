#include "Apps/AppIdentifier.h"

#include "Apps/AppCatalog.h"
#include "Apps/ExecLine.h"

namespace corvane {

AppIdentifier::AppIdentifier(Options options) : options_(std::move(options)) {}

std::vector<std::filesystem::file_time_type> AppIdentifier::dirStamps() const
{
    std::vector<std::filesystem::file_time_type> stamps;
    for (const auto& dir : options_.dirs.applicationDirs()) {
        std::error_code ec;
        auto time = std::filesystem::last_write_time(dir, ec);
        stamps.push_back(ec ? std::filesystem::file_time_type::min() : time);
    }
    return stamps;
}

std::optional<std::string> AppIdentifier::identify(const WindowInfo& window)
{
    std::optional<ProcessInfo> process;
    if (window.pid) process = options_.process(*window.pid);

    std::vector<Known> known;
    {
        std::lock_guard lock(mutex_);
        auto stamps = dirStamps();
        if (!loaded_ || stamps != stamps_) {
            known_.clear();
            const auto& dirs = options_.dirs;
            auto exists = [&](std::string_view program) {
                return executableExists(program, dirs.searchPath);
            };
            for (const auto& source : collectDesktopEntries(dirs, {})) {
                if (!isListed(source.entry, dirs.currentDesktops, exists)) continue;
                std::optional<std::filesystem::path> program;
                try {
                    program =
                        execProgram(expandExec(source.entry.exec, {source.entry.icon, source.entry.name, {}}),
                                    dirs.searchPath);
                } catch (const ExecLineError&) {
                    continue;
                }
                known_.push_back({source.id, source.entry.startupWmClass, program});
            }
            stamps_ = std::move(stamps);
            loaded_ = true;
        }
        known = known_;
    }

    for (const auto& app : known) {
        if (app.wmClass && !window.wmClass.empty() &&
            (*app.wmClass == window.wmClass || *app.wmClass == window.wmInstance)) {
            return app.id;
        }
    }
    if (!process) return std::nullopt;
    for (const auto& app : known) {
        if (app.program && runsProgram(*process, *app.program)) return app.id;
    }
    return std::nullopt;
}

}  // namespace corvane
