#include "Files/FileBrowser.h"

#include "Files/SafeOpen.h"
#include "Protocol/HostError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

namespace corvane::FileBrowser {
namespace {

struct Member {
    std::string name;
    bool isDir = false;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    bool isHidden = false;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
unsigned char folded(char c)
{
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

std::string_view withoutLeadingZeros(std::string_view digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

int compareNatural(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t i0 = i, j0 = j;
            while (i < a.size() && isDigit(a[i]))
                ++i;
            while (j < b.size() && isDigit(b[j]))
                ++j;
            // Compared as text after the zeros, so runs longer than any integer type still order by value.
            const auto x = withoutLeadingZeros(a.substr(i0, i - i0));
            const auto y = withoutLeadingZeros(b.substr(j0, j - j0));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            continue;
        }
        const auto x = folded(a[i]), y = folded(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i, ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// A name that is not UTF-8 cannot travel in a JSON text, nor could a client name it back.
bool isWireText(const std::string& text)
{
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

HostError unreadable(const std::error_code& error)
{
    return HostError(ErrorCode::accessDenied, "cannot read directory: " + error.message());
}

UniqueFd openListed(const std::string& resolved, const PathPolicy::Context& context)
{
    try {
        return SafeOpen::openInsideRoots(resolved, O_PATH, 0, context);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory)
            throw HostError(ErrorCode::notFound, "not found: " + resolved);
        throw unreadable(e.code());
    }
}

Member describe(int dirFd, std::string name)
{
    Member member;
    member.isHidden = name.front() == '.';  // Linux keeps no hidden flag; the dot is the convention
    struct stat st {};
    // lstat: a link is listed as itself, so a dangling or outward link is never followed here.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        member.isDir = S_ISDIR(st.st_mode);
        member.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
        member.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    }
    member.name = std::move(name);
    return member;
}

std::vector<Member> readMembers(const UniqueFd& handle, bool showHidden)
{
    UniqueFd readable(::openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) throw unreadable(std::error_code(errno, std::generic_category()));
    DirHandle dir(::fdopendir(readable.get()));
    if (!dir) throw unreadable(std::error_code(errno, std::generic_category()));
    readable.release();  // now owned by the stream

    std::vector<Member> members;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) throw unreadable(std::error_code(errno, std::generic_category()));
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!showHidden && name.front() == '.') continue;
        if (!isWireText(name)) continue;
        members.push_back(describe(::dirfd(dir.get()), std::move(name)));
    }
    return members;
}

std::string joined(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

nlohmann::json parentOf(const std::string& resolved, const std::vector<std::string>& roots)
{
    if (resolved == "/" || std::find(roots.begin(), roots.end(), resolved) != roots.end()) return nullptr;
    const auto slash = resolved.rfind('/');
    const std::string parent = slash == 0 ? "/" : resolved.substr(0, slash);
    if (!PathPolicy::isAllowed(parent, roots)) return nullptr;
    return parent;
}

}  // namespace

bool namePrecedes(std::string_view a, std::string_view b)
{
    const int c = compareNatural(a, b);
    return c != 0 ? c < 0 : a < b;
}

nlohmann::json list(const std::optional<std::string>& clientPath, bool showHidden,
                    const PathPolicy::Context& context)
{
    const std::string resolved = PathPolicy::resolve(clientPath, context);
    const UniqueFd handle = openListed(resolved, context);
    struct stat st {};
    if (::fstat(handle.get(), &st) != 0) throw unreadable(std::error_code(errno, std::generic_category()));
    if (!S_ISDIR(st.st_mode)) throw HostError(ErrorCode::badRequest, "not a directory: " + resolved);

    auto members = readMembers(handle, showHidden);
    // Names are unique within a directory and namePrecedes is total, so this order is the stable one.
    const auto before = [](const Member& x, const Member& y) {
        if (x.isDir != y.isDir) return x.isDir;
        return namePrecedes(x.name, y.name);
    };
    const bool truncated = members.size() > kMaxEntries;
    const auto kept = std::min(members.size(), kMaxEntries);
    std::partial_sort(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(kept), members.end(),
                      before);

    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t i = 0; i < kept; ++i) {
        const Member& m = members[i];
        entries.push_back({{"name", m.name},
                           {"path", joined(resolved, m.name)},
                           {"isDir", m.isDir},
                           {"size", m.size},
                           {"modified", m.modified},
                           {"isHidden", m.isHidden},
                           {"isPackage", false}});
    }
    nlohmann::json listing = {{"path", resolved},
                              {"parent", parentOf(resolved, PathPolicy::allowedRoots(context))},
                              {"entries", entries}};
    if (truncated) listing["truncated"] = true;
    return listing;
}

}  // namespace corvane::FileBrowser
