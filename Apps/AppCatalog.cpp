#include "Apps/AppCatalog.h"

#include "Apps/AppConstants.h"
#include "Windows/Utf8.h"

#include <algorithm>
#include <set>

namespace corvane {

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> sortedListing(const fs::path& dir)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

void walk(const fs::path& root, const fs::path& dir, int depth, const std::vector<std::string>& locales,
          std::set<std::string>& seen, std::vector<CatalogEntry>& out)
{
    for (const auto& path : sortedListing(dir)) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            if (depth >= 1) walk(root, path, depth - 1, locales, seen, out);
            continue;
        }
        if (path.extension() != ".desktop" || !isValidUtf8(path.string())) continue;
        std::string id = path.lexically_relative(root).string();
        std::replace(id.begin(), id.end(), '/', '-');
        if (seen.count(id)) continue;
        auto entry = readDesktopEntry(path, locales);
        if (!entry) continue;
        seen.insert(id);
        out.push_back({std::move(id), path, std::move(*entry)});
    }
}

}  // namespace

std::vector<CatalogEntry> collectDesktopEntries(const XdgDirs& dirs, const std::vector<std::string>& locales)
{
    std::vector<CatalogEntry> out;
    std::set<std::string> seen;
    for (const auto& root : dirs.applicationDirs())
        walk(root, root, apps::kSearchDepth, locales, seen, out);
    return out;
}

}  // namespace corvane
