#include "Apps/XdgDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane {

namespace {

std::vector<std::string> splitColons(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<std::filesystem::path> absoluteDir(const std::optional<std::string>& value)
{
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::string> XdgDirs::processEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

XdgDirs XdgDirs::fromEnvironment(const Getenv& getenv)
{
    XdgDirs dirs;
    if (auto home = absoluteDir(getenv("HOME"))) {
        dirs.home = *home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        dirs.home = entry->pw_dir;
    }
    dirs.dataHome = absoluteDir(getenv("XDG_DATA_HOME")).value_or(dirs.home / ".local/share");
    dirs.configHome = absoluteDir(getenv("XDG_CONFIG_HOME")).value_or(dirs.home / ".config");
    for (const auto& dir : splitColons(getenv("XDG_DATA_DIRS").value_or(""))) {
        if (dir.front() == '/') dirs.dataDirs.emplace_back(dir);
    }
    if (dirs.dataDirs.empty()) dirs.dataDirs = {"/usr/local/share", "/usr/share"};
    dirs.currentDesktops = splitColons(getenv("XDG_CURRENT_DESKTOP").value_or(""));
    dirs.searchPath = getenv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    return dirs;
}

std::vector<std::filesystem::path> XdgDirs::applicationDirs() const
{
    std::vector<std::filesystem::path> out{dataHome / "applications"};
    for (const auto& dir : dataDirs)
        out.push_back(dir / "applications");
    return out;
}

}  // namespace corvane
