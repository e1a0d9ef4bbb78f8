#include "Support/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace corvane {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, std::string_view what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now, so that a failing close (delayed write errors on some file systems) is seen.
    int close()
    {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Removes the temp file unless the rename has taken it over.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void release() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view contents, fs::perms mode)
{
    if (path.filename().empty()) fail(EINVAL, "cannot write", path);
    fs::path directory = path.parent_path();
    if (directory.empty()) directory = ".";

    std::string tempName = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    FileDescriptor fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (fd.get() < 0) fail(errno, "cannot create a temporary file to write", path);
    TempFileGuard guard(tempName);

    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write", path);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), static_cast<mode_t>(mode & fs::perms::mask)) != 0)
        fail(errno, "cannot set the mode of", path);
    if (::fsync(fd.get()) != 0) fail(errno, "cannot flush", path);
    if (fd.close() != 0) fail(errno, "cannot write", path);
    if (::rename(tempName.c_str(), path.c_str()) != 0) fail(errno, "cannot replace", path);
    guard.release();

    // Without this the rename itself may be lost in a crash, leaving the old contents.
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) fail(errno, "cannot open the directory of", path);
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        fail(errno, "cannot flush the directory of", path);
}

std::optional<std::string> readSmallFile(const fs::path& path, std::size_t maxBytes)
{
    // O_NONBLOCK so that a FIFO planted at the path cannot block the open; it is refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail(errno, "cannot read", path);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail(errno, "cannot read", path);
    if (!S_ISREG(info.st_mode)) fail(EINVAL, "not a regular file:", path);
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) fail(EFBIG, "too large to read:", path);

    std::string contents;
    contents.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    // The file may grow between fstat and read: read until end of file, never past the limit.
    for (;;) {
        if (used == contents.size()) {
            if (contents.size() > maxBytes) fail(EFBIG, "too large to read:", path);
            contents.resize(std::min(contents.size() + 4096, maxBytes + 1));
        }
        ssize_t n = ::read(fd.get(), contents.data() + used, contents.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read", path);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    contents.resize(used);
    return contents;
}

void ensureDirectory(const fs::path& directory, fs::perms mode)
{
    std::error_code error;
    if (fs::is_directory(directory, error)) return;
    fs::path parent = directory.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, error);
        if (error) fail(error.value(), "cannot create the directory", parent);
    }
    if (::mkdir(directory.c_str(), 0700) != 0) {
        if (errno == EEXIST && fs::is_directory(directory, error))
            return;  // created by someone else meanwhile
        fail(errno, "cannot create the directory", directory);
    }
    if (::chmod(directory.c_str(), static_cast<mode_t>(mode & fs::perms::mask)) != 0)
        fail(errno, "cannot set the mode of", directory);
}

}  // namespace corvane
