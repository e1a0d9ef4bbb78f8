#include "Files/PathPolicy.h"

#include "Protocol/HostError.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace corvane::PathPolicy {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string join(const std::vector<std::string_view>& parts)
{
    if (parts.empty()) return "/";
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

// Removes "." and empty components and applies ".." to the text; ".." above "/" stays at "/".
std::string standardise(std::string_view absolute)
{
    std::vector<std::string_view> kept;
    for (auto part : components(absolute)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    return join(kept);
}

void checkLengths(std::string_view path)
{
    if (path.size() > kMaxPathBytes) throw HostError(ErrorCode::badRequest, "path too long");
    for (auto part : components(path)) {
        if (part.size() > kMaxNameBytes) throw HostError(ErrorCode::badRequest, "file name too long");
    }
}

std::optional<std::string> readLink(const std::string& path)
{
    std::string target(kMaxPathBytes + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxPathBytes) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Like realpath(3), except that a missing component and everything after it are kept as written
// instead of failing, and a dangling link is still replaced by its target: an upload to a dangling
// link must be judged by where it would land. No value on a link loop.
std::optional<std::string> resolveLinks(std::string_view absolute)
{
    std::vector<std::string> pending;
    for (auto part : components(absolute))
        pending.emplace_back(part);
    std::reverse(pending.begin(), pending.end());

    std::string prefix;  // empty stands for "/"; otherwise free of links up to the missing tail
    std::size_t missingDepth = 0;
    int hops = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!prefix.empty()) prefix.erase(prefix.rfind('/'));
            if (missingDepth > 0) --missingDepth;
            continue;
        }
        std::string candidate = prefix + '/' + name;
        struct stat st {};
        if (missingDepth > 0 || ::lstat(candidate.c_str(), &st) != 0) {
            // Nothing to follow below a component that cannot be looked at; opening it fails later.
            prefix = std::move(candidate);
            ++missingDepth;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            prefix = std::move(candidate);
            continue;
        }
        if (++hops > kMaxSymlinkHops) return std::nullopt;
        auto target = readLink(candidate);
        if (!target) {
            prefix = std::move(candidate);
            ++missingDepth;
            continue;
        }
        if (target->front() == '/') prefix.clear();
        auto parts = components(*target);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            pending.emplace_back(*it);
    }
    return prefix.empty() ? std::string("/") : prefix;
}

std::optional<std::string> resolveRoot(const std::filesystem::path& root)
{
    const std::string& text = root.native();
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) return std::nullopt;
    return resolveLinks(standardise(text));
}

std::string homeDirectory(const Context& context)
{
    auto home = resolveRoot(context.home);
    if (!home) throw HostError(ErrorCode::internal, "home directory unknown");
    return *home;
}

bool isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < path.size()) {
        auto next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

Context Context::current(bool restrictToHome)
{
    Context context;
    context.restrictToHome = restrictToHome;

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);

    const char* env = std::getenv("HOME");
    if (env && env[0] == '/') {
        context.home = env;
    } else if (found && found->pw_dir) {
        context.home = found->pw_dir;
    }
    if (found && found->pw_name && isPlainName(found->pw_name)) {
        const std::string user = found->pw_name;
        context.extraRoots = {"/media/" + user, "/run/media/" + user};
    }
    return context;
}

std::vector<std::string> allowedRoots(const Context& context)
{
    if (!context.restrictToHome) return {"/"};
    std::vector<std::string> roots;
    if (auto home = resolveRoot(context.home)) roots.push_back(*home);
    for (const auto& extra : context.extraRoots) {
        auto root = resolveRoot(extra);
        struct stat st {};
        if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (std::find(roots.begin(), roots.end(), *root) == roots.end()) roots.push_back(*root);
    }
    return roots;
}

bool isAllowed(std::string_view path, const std::vector<std::string>& roots)
{
    if (path.empty() || path.front() != '/') return false;
    const auto parts = components(path);
    // Only standardised paths are judged; ".." could otherwise climb out after the prefix matched.
    if (std::any_of(parts.begin(), parts.end(), [](auto p) { return p == "." || p == ".."; })) return false;
    for (const auto& root : roots) {
        const auto rootParts = components(root);
        if (rootParts.size() <= parts.size() && std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
            return true;
    }
    return false;
}

bool isAllowed(std::string_view path, const Context& context)
{
    return isAllowed(path, allowedRoots(context));
}

std::string resolve(const std::optional<std::string>& clientPath, const Context& context)
{
    const std::string_view text = trim(clientPath ? std::string_view(*clientPath) : std::string_view("~"));
    if (text.find('\0') != std::string_view::npos)
        throw HostError(ErrorCode::badRequest, "path contains a NUL character");
    if (text.size() > kMaxPathBytes) throw HostError(ErrorCode::badRequest, "path too long");

    std::string expanded;
    if (text.empty() || text == "~") {
        expanded = homeDirectory(context);
    } else if (text.starts_with("~/")) {
        expanded = homeDirectory(context) + '/' + std::string(text.substr(2));
    } else {
        expanded = text;
    }
    if (expanded.front() != '/') throw HostError(ErrorCode::badRequest, std::string(kRelativePathMessage));
    checkLengths(expanded);

    const std::string standardised = standardise(expanded);
    auto resolved = resolveLinks(standardised);
    if (!resolved)
        throw HostError(ErrorCode::badRequest, "too many levels of symbolic links: " + standardised);
    checkLengths(*resolved);
    if (!isAllowed(*resolved, allowedRoots(context)))
        throw HostError(ErrorCode::accessDenied, std::string(kOutsideRootsMessage) + *resolved);
    return *resolved;
}

std::optional<std::string> sanitizeFileName(std::string_view name)
{
    const auto end = name.find_last_not_of('/');
    if (end == std::string_view::npos) return std::nullopt;
    name = name.substr(0, end + 1);
    const auto slash = name.rfind('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);

    std::string safe(name);
    std::replace(safe.begin(), safe.end(), ':', '_');
    safe = std::string(trim(safe));
    if (safe.empty() || safe == "." || safe == ".." || safe.size() > kMaxNameBytes ||
        safe.find('\0') != std::string::npos)
        return std::nullopt;
    return safe;
}

}  // namespace corvane::PathPolicy
