#pragma once

#include <optional>
#include <string>

namespace corvane {

// An application a client may launch.
struct InstalledApp {
    std::string name;
    std::string bundleId;  // the desktop-file id, e.g. "org.gnome.Calculator.desktop"
    std::string path;      // the .desktop file
    std::optional<std::string> version;

    bool operator==(const InstalledApp&) const = default;
};

}  // namespace corvane
