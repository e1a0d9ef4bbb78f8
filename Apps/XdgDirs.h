#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The XDG base directories and desktop settings the application and icon lookups follow.
struct XdgDirs {
    using Getenv = std::function<std::optional<std::string>(const char*)>;

    std::filesystem::path home;
    std::filesystem::path dataHome;               // $XDG_DATA_HOME, default ~/.local/share
    std::vector<std::filesystem::path> dataDirs;  // $XDG_DATA_DIRS, default /usr/local/share:/usr/share
    std::filesystem::path configHome;             // $XDG_CONFIG_HOME, default ~/.config
    std::vector<std::string> currentDesktops;     // $XDG_CURRENT_DESKTOP, split at ':'
    std::string searchPath;                       // $PATH, for TryExec and Exec

    // Relative values are ignored, as the XDG Base Directory Specification requires.
    static XdgDirs fromEnvironment(const Getenv& getenv = processEnvironment);
    static std::optional<std::string> processEnvironment(const char* name);

    // $XDG_DATA_HOME/applications first, then each data dir's, in order.
    std::vector<std::filesystem::path> applicationDirs() const;
};

}  // namespace corvane
