#include "Apps/DesktopEntry.h"

#include "Apps/AppConstants.h"
#include "Windows/Utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace corvane {

namespace {

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// \s \n \t \r \\ become their characters; any other escape is kept for the Exec quoting rules.
std::string unescape(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += value[i];
                out += value[i + 1];
                break;
        }
        ++i;
    }
    return out;
}

std::vector<std::string> splitList(std::string_view raw)
{
    std::vector<std::string> items;
    std::string current;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == ';') {
            current += ';';
            ++i;
        } else if (raw[i] == ';') {
            if (!current.empty()) items.push_back(unescape(current));
            current.clear();
        } else {
            current += raw[i];
        }
    }
    if (!current.empty()) items.push_back(unescape(current));
    return items;
}

bool boolValue(const std::map<std::string, std::string, std::less<>>& keys, std::string_view key)
{
    auto it = keys.find(key);
    return it != keys.end() && (it->second == "true" || it->second == "1");
}

std::optional<std::string> stringValue(const std::map<std::string, std::string, std::less<>>& keys,
                                       std::string_view key)
{
    auto it = keys.find(key);
    if (it == keys.end() || it->second.empty()) return std::nullopt;
    return unescape(it->second);
}

bool intersects(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, const std::vector<std::string>& locales)
{
    // Entries are UTF-8 by definition; anything else could not be sent to a client as JSON.
    if (text.size() > apps::kMaxDesktopFileSize || !isValidUtf8(text)) return std::nullopt;

    std::map<std::string, std::string, std::less<>> keys;  // raw values of [Desktop Entry]
    bool sawGroup = false;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto content = trim(line);
        if (content.empty() || content.front() == '#') continue;

        if (content.front() == '[') {
            if (content.back() != ']' || content.size() < 3) return std::nullopt;
            const auto group = content.substr(1, content.size() - 2);
            if (group.find_first_of("[]") != std::string_view::npos) return std::nullopt;
            // Two main groups leave it open which one is meant.
            if (group == "Desktop Entry" && sawMainGroup) return std::nullopt;
            inMainGroup = group == "Desktop Entry";
            sawMainGroup = sawMainGroup || inMainGroup;
            sawGroup = true;
            continue;
        }
        const auto equals = content.find('=');
        if (!sawGroup || equals == std::string_view::npos) return std::nullopt;
        const auto key = trim(content.substr(0, equals));
        if (key.empty()) return std::nullopt;
        if (!inMainGroup) continue;
        keys[std::string(key)] = std::string(trim(content.substr(equals + 1)));
    }
    if (!sawMainGroup) return std::nullopt;

    DesktopEntry entry;
    auto type = stringValue(keys, "Type");
    auto name = stringValue(keys, "Name");
    if (!type || !name) return std::nullopt;
    entry.type = *type;
    entry.name = *name;
    for (const auto& locale : locales) {
        if (auto localized = stringValue(keys, "Name[" + locale + "]")) {
            entry.name = *localized;
            break;
        }
    }
    entry.version = stringValue(keys, "X-AppVersion");
    entry.exec = stringValue(keys, "Exec").value_or("");
    entry.tryExec = stringValue(keys, "TryExec");
    entry.icon = stringValue(keys, "Icon");
    entry.workingDirectory = stringValue(keys, "Path");
    entry.startupWmClass = stringValue(keys, "StartupWMClass");
    if (auto it = keys.find("OnlyShowIn"); it != keys.end()) entry.onlyShowIn = splitList(it->second);
    if (auto it = keys.find("NotShowIn"); it != keys.end()) entry.notShowIn = splitList(it->second);
    if (auto it = keys.find("Categories"); it != keys.end()) entry.categories = splitList(it->second);
    entry.noDisplay = boolValue(keys, "NoDisplay");
    entry.hidden = boolValue(keys, "Hidden");
    entry.terminal = boolValue(keys, "Terminal");
    return entry;
}

std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file,
                                             const std::vector<std::string>& locales)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte past the limit tells an oversized file without reading all of it.
    std::string text(apps::kMaxDesktopFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parseDesktopEntry(text, locales);
}

std::optional<std::filesystem::path> findExecutable(std::string_view program, std::string_view searchPath)
{
    if (program.empty()) return std::nullopt;
    auto runnable = [](const std::filesystem::path& candidate) {
        struct stat info {};
        return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               ::access(candidate.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string_view::npos) {
        std::filesystem::path candidate(program);
        if (candidate.is_absolute() && runnable(candidate)) return candidate;
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        auto end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        const auto dir = searchPath.substr(start, end - start);
        // An empty or relative PATH element would make the answer depend on our working directory.
        if (!dir.empty() && dir.front() == '/') {
            auto candidate = std::filesystem::path(dir) / program;
            if (runnable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool executableExists(std::string_view program, std::string_view searchPath)
{
    return findExecutable(program, searchPath).has_value();
}

bool isLaunchable(const DesktopEntry& entry, const ExecutableCheck& exists)
{
    if (entry.type != "Application" || entry.hidden || entry.exec.empty()) return false;
    return !entry.tryExec || exists(*entry.tryExec);
}

bool isListed(const DesktopEntry& entry, const std::vector<std::string>& currentDesktops,
              const ExecutableCheck& exists)
{
    if (entry.noDisplay || !isLaunchable(entry, exists)) return false;
    if (!entry.onlyShowIn.empty() && !intersects(entry.onlyShowIn, currentDesktops)) return false;
    return !intersects(entry.notShowIn, currentDesktops);
}

bool isSystemApp(const DesktopEntry& entry)
{
    return std::any_of(std::begin(apps::kSystemCategories), std::end(apps::kSystemCategories),
                       [&](const char* category) {
                           return std::find(entry.categories.begin(), entry.categories.end(), category) !=
                                  entry.categories.end();
                       });
}

std::vector<std::string> localeCandidates(std::string_view code)
{
    std::string text(code);
    std::replace(text.begin(), text.end(), '-', '_');
    std::string modifier;
    if (auto at = text.find('@'); at != std::string::npos) {
        modifier = text.substr(at);
        text.erase(at);
    }
    if (auto dot = text.find('.'); dot != std::string::npos) text.erase(dot);
    if (text.empty() || text == "C" || text == "POSIX") return {};

    const auto underscore = text.find('_');
    const std::string lang = text.substr(0, underscore);
    std::string country = underscore == std::string::npos ? "" : text.substr(underscore + 1);
    std::vector<std::string> out;
    auto add = [&](std::string value) {
        if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(std::move(value));
    };
    if (lang == "zh") {
        // Script names are ours, not a locale's: map them to the regions that write them.
        const bool traditional = country == "Hant" || country == "TW" || country == "HK" || country == "MO";
        if (country != "Hant" && country != "Hans" && !country.empty()) add("zh_" + country);
        if (traditional) {
            for (const char* region : {"zh_TW", "zh_HK", "zh_MO"})
                add(region);
        } else {
            for (const char* region : {"zh_CN", "zh_SG", "zh"})
                add(region);
        }
        return out;
    }
    if (!country.empty() && !modifier.empty()) add(lang + "_" + country + modifier);
    if (!country.empty()) add(lang + "_" + country);
    if (!modifier.empty()) add(lang + modifier);
    add(lang);
    return out;
}

}  // namespace corvane
