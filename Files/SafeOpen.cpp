#include "Files/SafeOpen.h"

#include "Protocol/HostError.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

namespace corvane::SafeOpen {
namespace {

[[noreturn]] void refuse(const std::string& resolved)
{
    throw HostError(ErrorCode::accessDenied, std::string(PathPolicy::kOutsideRootsMessage) + resolved);
}

[[noreturn]] void fail(int error, const std::string& resolved)
{
    throw std::system_error(error, std::generic_category(), resolved);
}

bool isLinkAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// No value when the kernel cannot do a confined lookup (too old, or filtered by a sandbox).
std::optional<UniqueFd> openWithKernel(int rootFd, const std::string& relative, int flags, mode_t mode,
                                       const std::string& resolved)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<__u64>(static_cast<unsigned>(flags));
    // openat2 rejects a mode without a flag that uses it.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    const int error = errno;
    if (error == ELOOP || error == EXDEV) refuse(resolved);
    // The walk is just as safe, only slower; it reports the real error if there is one.
    if (error == ENOSYS || error == EINVAL || error == EPERM || error == E2BIG) return std::nullopt;
    fail(error, resolved);
#else
    (void)rootFd, (void)relative, (void)flags, (void)mode, (void)resolved;
    return std::nullopt;
#endif
}

UniqueFd openByWalk(int rootFd, const std::vector<std::string>& parts, int flags, mode_t mode,
                    const std::string& resolved)
{
    if (parts.empty()) {
        UniqueFd fd(::openat(rootFd, ".", flags, mode));
        if (!fd) fail(errno, resolved);
        return fd;
    }
    UniqueFd dir(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!dir) fail(errno, resolved);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_PATH: passing through needs search permission only, as in a normal lookup.
        UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int error = errno;
            if ((error == ELOOP || error == ENOTDIR) && isLinkAt(dir.get(), parts[i])) refuse(resolved);
            fail(error, resolved);
        }
        dir = std::move(next);
    }
    UniqueFd fd(::openat(dir.get(), parts.back().c_str(), flags, mode));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP) refuse(resolved);
        fail(error, resolved);
    }
    return fd;
}

// The descriptor may have been reached through a directory that was moved meanwhile; judge where it
// is now, not where it was looked up.
void verify(const UniqueFd& fd, const std::vector<std::string>& roots, const std::string& resolved)
{
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, resolved);
    if (S_ISLNK(st.st_mode)) refuse(resolved);  // O_PATH | O_NOFOLLOW hands out the link itself

    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    std::string where(PathPolicy::kMaxPathBytes + 1, '\0');
    const ssize_t n = ::readlink(self.c_str(), where.data(), where.size());
    if (n < 0) return;  // no procfs: the link-free lookup beneath the root is the guarantee
    where.resize(static_cast<std::size_t>(n));
    if (!PathPolicy::isAllowed(where, roots)) refuse(resolved);
}

}  // namespace

UniqueFd openInsideRoots(const std::string& resolved, int flags, mode_t mode,
                         const PathPolicy::Context& context, Lookup lookup)
{
    const auto roots = PathPolicy::allowedRoots(context);
    const std::string* root = nullptr;
    for (const auto& candidate : roots) {
        if (PathPolicy::isAllowed(resolved, std::vector<std::string>{candidate})) {
            root = &candidate;
            break;
        }
    }
    if (!root) refuse(resolved);

    UniqueFd rootFd(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) fail(errno, resolved);

    const auto all = PathPolicy::components(resolved);
    const auto skip = PathPolicy::components(*root).size();
    std::vector<std::string> parts(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
    std::string relative;
    for (const auto& part : parts)
        relative += (relative.empty() ? "" : "/") + part;
    if (relative.empty()) relative = ".";

    flags |= O_NOFOLLOW | O_CLOEXEC;
    std::optional<UniqueFd> fd;
    if (lookup == Lookup::preferKernel) fd = openWithKernel(rootFd.get(), relative, flags, mode, resolved);
    if (!fd) fd = openByWalk(rootFd.get(), parts, flags, mode, resolved);
    verify(*fd, roots, resolved);
    return std::move(*fd);
}

}  // namespace corvane::SafeOpen
