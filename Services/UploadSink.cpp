/*
 * Receives an upload into a temporary file and moves it to its final name only when asked. The
 * order is construction, write() as data arrives, finish() to force it to storage, place() to give
 * it its name, then syncDirectory(). place() closes the file, so nothing can be written after it.
 * Until placed_ is set, the destructor removes the temporary file. Name checks are only hints,
 * because another process can take a name at any time; the kernel's refusal to replace is what
 * decides.
 */
#include "Services/UploadSink.h"

#include "Files/PathPolicy.h"
#include "Services/FileTransferConstants.h"
#include "Support/Crypto.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace corvane {
namespace {

[[noreturn]] void throwErrno(int error)
{
    throw std::system_error(error, std::generic_category());
}

// Cut to at most `limit` bytes at a UTF-8 character boundary.
std::string cutUtf8(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    // Steps back while the first byte to be dropped is a continuation byte (10xxxxxx). With "aé"
    // (3 bytes) and a limit of 2, text[2] is one, so the cut moves to 1 and leaves "a".
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string randomTag()
{
    // Each random byte gives two hexadecimal digits, hence half the tag length.
    auto tag = crypto::hexEncode(crypto::randomBytes(filexfer::kTempTagLength / 2));
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::toupper(c); });
    return tag;
}

// 0 on success, else the errno. Without RENAME_NOREPLACE in the file system, a hard link gives the
// same never-replace guarantee.
int renameNoReplace(int dirFd, const std::string& from, const std::string& to)
{
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    // Just these errors mean the call or its flag is unsupported; others, such as EEXIST, are real
    // answers and go to the caller.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
#endif
    // linkat fails with EEXIST if the target exists. For a moment the file has both names, then
    // the temporary one goes.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

}  // namespace

UploadConflict uploadConflictFromWire(std::string_view text)
{
    // The match is exact, so "Overwrite" gives rename, which replaces nothing.
    if (text == "overwrite") return UploadConflict::overwrite;
    if (text == "fail") return UploadConflict::fail;
    return UploadConflict::rename;
}

bool existsAt(int directoryFd, const std::string& name)
{
    struct stat st {};
    // Errors other than ENOENT count as taken, so a name that cannot be checked is not reported
    // free.
    return ::fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

namespace {

std::string candidateName(const std::string& name, int i)
{
    const auto dot = name.rfind('.');
    // A leading or trailing dot starts no extension: "report.pdf" gives "report (1).pdf",
    // "a.tar.gz" gives "a.tar (1).gz", and ".profile" gives ".profile (1)".
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    const std::string base = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    const std::string suffix = " (" + std::to_string(i) + ")" + extension;
    // A long name still gets a candidate the file system accepts.
    return cutUtf8(base, PathPolicy::kMaxNameBytes - std::min(suffix.size(), PathPolicy::kMaxNameBytes)) +
           suffix;
}

}  // namespace

std::string uniqueNameAt(int directoryFd, const std::string& name)
{
    if (!existsAt(directoryFd, name)) return name;
    for (int i = 1; i <= UploadSink::kMaxUniqueAttempts; ++i) {
        auto candidate = candidateName(name, i);
        if (!existsAt(directoryFd, candidate)) return candidate;
    }
    throwErrno(EEXIST);
}

UploadSink::UploadSink(UniqueFd directory, std::string directoryPath, const std::string& name)
    : directory_(std::move(directory)), directoryPath_(std::move(directoryPath))
{
    const std::string tail = "." + randomTag() + std::string(filexfer::kTempSuffix);
    // Only the upload's own name is shortened, so the random tag and the suffix survive in full.
    const std::size_t room = PathPolicy::kMaxNameBytes - filexfer::kTempPrefix.size() - tail.size();
    tempName_ = std::string(filexfer::kTempPrefix) + cutUtf8(name, room) + tail;
    tempPath_ = directoryPath_ + "/" + tempName_;
    // O_EXCL makes an existing name an error instead of opening it, so two uploads cannot share a
    // temporary file.
    file_.reset(::openat(directory_.get(), tempName_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file_) throwErrno(errno);
}

UploadSink::~UploadSink()
{
    discard();
}

void UploadSink::discard() noexcept
{
    file_.reset();
    if (!placed_ && !tempName_.empty()) ::unlinkat(directory_.get(), tempName_.c_str(), 0);
    // Also marks the work as done, so a second call unlinks nothing.
    placed_ = true;
}

void UploadSink::write(ByteView bytes)
{
    const auto* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file_.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0) throwErrno(EIO);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    written_ += static_cast<std::int64_t>(bytes.size());
    // With 3 MiB writes the third reaches 9 MiB and passes the 8 MiB step, so bytes 0 to 9 MiB are
    // started and the next range begins at 9 MiB.
    if (written_ - writtenBack_ >= kWritebackStep) {
        // Only starts the writeback; a failure surfaces in the fsync of finish().
        ::sync_file_range(file_.get(), writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written_;
    }
}

void UploadSink::finish(std::optional<double> modifiedSeconds)
{
    // A failure throws here, before place(), so data that did not reach storage is not given its
    // final name.
    if (::fsync(file_.get()) != 0) throwErrno(errno);
    if (!modifiedSeconds) return;
    // floor keeps the nanoseconds positive before 1970 too: -1.25 becomes -2 s plus 750,000,000
    // ns.
    const double whole = std::floor(*modifiedSeconds);
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = std::clamp(static_cast<long>((*modifiedSeconds - whole) * 1e9), 0L, 999'999'999L);
    ::futimens(file_.get(), times);
}

void UploadSink::syncDirectory() const noexcept
{
    // The descriptor we hold is O_PATH, which fsync refuses.
    UniqueFd directory(::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
}

std::string UploadSink::place(const std::string& name, UploadConflict conflict)
{
    if (conflict == UploadConflict::overwrite) {
        if (::renameat(directory_.get(), tempName_.c_str(), directory_.get(), name.c_str()) != 0)
            throwErrno(errno);
        // Set right after the rename, since the temporary name no longer exists and discard() must
        // not unlink it.
        placed_ = true;
        file_.reset();
        return name;
    }
    std::string candidate = name;
    // The first pass tries the wanted name itself. Later passes run only after losing a name to
    // someone else, and the bound stops an endless race.
    for (int attempt = 0; attempt <= kMaxUniqueAttempts; ++attempt) {
        const int error = renameNoReplace(directory_.get(), tempName_, candidate);
        if (error == 0) {
            placed_ = true;
            file_.reset();
            return candidate;
        }
        if (error != EEXIST) throwErrno(error);
        // Taken since the upload began: the next free name, as the rename rule says.
        candidate = uniqueNameAt(directory_.get(), name);
    }
    throwErrno(EEXIST);
}

}  // namespace corvane
