/*
 * Resolves per-user base directories from the environment, with the home directory anchoring both
 * defaults. The config and data lookups share one helper, which asks for the home directory only
 * when its own variable is unusable, so a missing home raises no error while that variable holds
 * an absolute path.
 */
#include "Support/XdgDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace corvane::xdg {
namespace fs = std::filesystem;

namespace {

// Relative values are to be ignored, by the standard's own words.
fs::path fromVariable(const char* name, const fs::path& fallback)
{
    const char* value = std::getenv(name);
    // An empty value fails the slash test on its terminator and so counts as unset.
    if (value && value[0] == '/') return value;
    return homeDirectory() / fallback;
}

}  // namespace

fs::path homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, hence the 16384-byte default.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A zero return with found still null means the user has no entry. pw_dir points into buffer,
    // so the path must be built before buffer goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    throw std::runtime_error("cannot find the home directory: HOME is not set and the user has no entry");
}

fs::path configHome()
{
    return fromVariable("XDG_CONFIG_HOME", ".config");
}

fs::path dataHome()
{
    return fromVariable("XDG_DATA_HOME", fs::path(".local") / "share");
}

}  // namespace corvane::xdg
