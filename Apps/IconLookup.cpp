#include "Apps/IconLookup.h"

#include <array>
#include <fstream>

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kExtensions{".png", ".svg", ".xpm"};
// Nearest to the 128-pixel output first; larger ones scale down better than smaller ones scale up.
constexpr std::array<const char*, 14> kSizeDirs{"128x128", "scalable", "256x256", "192x192", "512x512",
                                                "96x96",   "64x64",    "72x72",   "48x48",   "36x36",
                                                "32x32",   "24x24",    "22x22",   "16x16"};

bool isFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> inDir(const fs::path& dir, const std::string& name)
{
    for (const char* extension : kExtensions) {
        auto candidate = dir / (name + extension);
        if (isFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> inTheme(const fs::path& themeDir, const std::string& name)
{
    std::error_code ec;
    if (!fs::is_directory(themeDir, ec)) return std::nullopt;
    for (const char* size : kSizeDirs) {
        const auto sizeDir = themeDir / size;
        if (!fs::is_directory(sizeDir, ec)) continue;
        if (auto found = inDir(sizeDir / "apps", name)) return found;
        for (fs::directory_iterator it(sizeDir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == "apps") continue;
            if (auto found = inDir(it->path(), name)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> currentIconTheme(const XdgDirs& dirs)
{
    std::ifstream in(dirs.configHome / "gtk-3.0" / "settings.ini");
    std::string line;
    int lines = 0;
    while (std::getline(in, line) && ++lines < 1000) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key != "gtk-icon-theme-name") continue;
        auto value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(" \t\""));
        value.erase(value.find_last_not_of(" \t\"\r") + 1);
        // A theme name is one folder name.
        if (value.empty() || value.find('/') != std::string::npos || value.front() == '.')
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<fs::path> findIcon(const std::string& icon, const XdgDirs& dirs,
                                 const std::optional<std::string>& theme)
{
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') {
        if (isFile(icon)) return fs::path(icon);
        return std::nullopt;
    }
    // A name is looked up inside the icon dirs; one with a separator could leave them.
    if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;

    std::vector<fs::path> bases{dirs.home / ".icons", dirs.dataHome / "icons"};
    for (const auto& dir : dirs.dataDirs)
        bases.push_back(dir / "icons");
    std::vector<std::string> themes;
    if (theme && *theme != "hicolor") themes.push_back(*theme);
    themes.emplace_back("hicolor");

    // Some entries name the file ("foo.png") rather than the icon.
    std::string name = icon;
    for (const char* extension : kExtensions) {
        if (name.ends_with(extension)) name.resize(name.size() - std::string_view(extension).size());
    }
    for (const auto& themeName : themes) {
        for (const auto& base : bases) {
            if (auto found = inTheme(base / themeName, name)) return found;
        }
    }
    for (const auto& base : bases) {
        if (auto found = inDir(base, name)) return found;
    }
    if (isFile(fs::path("/usr/share/pixmaps") / icon)) return fs::path("/usr/share/pixmaps") / icon;
    return inDir("/usr/share/pixmaps", name);
}

}  // namespace corvane
