#pragma once

#include "Apps/ProcessTable.h"
#include "Apps/XdgDirs.h"
#include "Windows/WindowSystem.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Names the listed application a window belongs to (its desktop-file id): the entry whose
// StartupWMClass is the window's WM_CLASS, else the entry whose program the window's process runs.
// Use it as WindowManager's resolver. The catalog is re-read when an applications dir changes.
class AppIdentifier {
public:
    struct Options {
        XdgDirs dirs = XdgDirs::fromEnvironment();
        std::function<std::optional<ProcessInfo>(pid_t)> process = [](pid_t pid) { return processInfo(pid); };
    };
    explicit AppIdentifier(Options options);

    std::optional<std::string> identify(const WindowInfo& window);

private:
    struct Known {
        std::string id;
        std::optional<std::string> wmClass;
        std::optional<std::filesystem::path> program;
    };
    std::vector<std::filesystem::file_time_type> dirStamps() const;

    Options options_;
    std::mutex mutex_;
    std::vector<std::filesystem::file_time_type> stamps_;  // under mutex_
    std::vector<Known> known_;                             // under mutex_
    bool loaded_ = false;                                  // under mutex_
};

}  // namespace corvane
