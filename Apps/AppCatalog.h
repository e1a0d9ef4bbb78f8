#pragma once

#include "Apps/DesktopEntry.h"
#include "Apps/XdgDirs.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One desktop file that owns its id.
struct CatalogEntry {
    std::string id;  // path below the applications dir with '/' → '-': "kde-konsole.desktop"
    std::filesystem::path path;
    DesktopEntry entry;
};

// Every well-formed desktop entry under the applications dirs, directly in one or up to two folder
// levels below; the first file found for an id owns it (dir order, then name order), even when it is
// Hidden or NoDisplay, so a user's entry masks the system's. Malformed files own nothing.
std::vector<CatalogEntry> collectDesktopEntries(const XdgDirs& dirs, const std::vector<std::string>& locales);

}  // namespace corvane
