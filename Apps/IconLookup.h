#pragma once

#include "Apps/XdgDirs.h"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// The theme the user picked in the GTK settings ($XDG_CONFIG_HOME/gtk-3.0/settings.ini), if any.
std::optional<std::string> currentIconTheme(const XdgDirs& dirs);

// Finds the file for a desktop entry's Icon value (Icon Theme Specification, simplified): an absolute
// path as is; otherwise the name in ~/.icons, $XDG_DATA_HOME/icons and each data dir's icons, in the
// theme (when given) and then "hicolor", sizes nearest 128 first, then /usr/share/pixmaps.
// Only .png, .svg and .xpm files are taken.
std::optional<std::filesystem::path> findIcon(const std::string& icon, const XdgDirs& dirs,
                                              const std::optional<std::string>& theme);

}  // namespace corvane
