#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The [Desktop Entry] group of a .desktop file (Desktop Entry Specification), with the
// localised name already chosen. Values are unescaped (\s \n \t \r \\).
struct DesktopEntry {
    std::string type;
    std::string name;
    std::optional<std::string> version;  // the application's version (X-AppVersion), not the format's
    std::string exec;                    // empty when the entry has none
    std::optional<std::string> tryExec;
    std::optional<std::string> icon;
    std::optional<std::string> workingDirectory;  // the Path key
    std::optional<std::string> startupWmClass;
    std::vector<std::string> onlyShowIn;
    std::vector<std::string> notShowIn;
    std::vector<std::string> categories;
    bool noDisplay = false;
    bool hidden = false;
    bool terminal = false;
};

// Parses the text of a .desktop file. `locales` lists the Name[...] suffixes to try, best first
// ("zh_TW", "zh"). None when the text is not a well-formed application-or-other entry: too large,
// a line that is neither comment, group header nor key=value, keys before the first group, no
// [Desktop Entry] group, or no Type or Name.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, const std::vector<std::string>& locales);

// Reads and parses a file, refusing anything larger than the entry size limit or not a regular file.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file,
                                             const std::vector<std::string>& locales);

// Whether an executable of that name (absolute, or looked up on `searchPath`) exists.
bool executableExists(std::string_view program, std::string_view searchPath);
// The absolute path `program` would run as, when it exists.
std::optional<std::filesystem::path> findExecutable(std::string_view program, std::string_view searchPath);

using ExecutableCheck = std::function<bool(std::string_view)>;

// An application that can be started: Type=Application, not Hidden, has Exec, TryExec present.
bool isLaunchable(const DesktopEntry& entry, const ExecutableCheck& exists);
// Launchable and meant to be shown in a menu on these desktops ($XDG_CURRENT_DESKTOP's parts):
// not NoDisplay, OnlyShowIn names one of them, NotShowIn names none.
bool isListed(const DesktopEntry& entry, const std::vector<std::string>& currentDesktops,
              const ExecutableCheck& exists);
bool isSystemApp(const DesktopEntry& entry);

// Name[...] suffixes for a language code of the host's UI ("zh-Hant", "en", "ja") or of a POSIX
// locale ("pt_BR.UTF-8@euro"), best first.
std::vector<std::string> localeCandidates(std::string_view languageCode);

}  // namespace corvane
