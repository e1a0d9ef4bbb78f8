#pragma once

#include "Support/Bytes.h"
#include "Support/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// How an upload meets a file already at its final path.
enum class UploadConflict { rename, overwrite, fail };

// Any other text behaves as "rename".
UploadConflict uploadConflictFromWire(std::string_view text);

// Whether anything (a file, a directory, a dangling link) has that name in the directory.
bool existsAt(int directoryFd, const std::string& name);

// `name` if free, else "base (1).ext", "base (2).ext", ... : the first name free in the directory.
// Throws std::system_error(EEXIST) when none of the first kMaxUniqueAttempts is.
std::string uniqueNameAt(int directoryFd, const std::string& name);

// The hidden temporary file of one upload, in the directory it will be placed in. Every name is
// relative to the directory's descriptor, so a directory swapped after the checks cannot redirect
// the file. The temporary file is removed by the destructor unless it was placed: no failure path
// can leave it behind. File-system failures throw std::system_error with the errno.
class UploadSink {
public:
    static constexpr int kMaxUniqueAttempts = 10'000;
    // Written data is handed to the disk every this many bytes, so the fsync before placing has
    // little left to do.
    static constexpr std::int64_t kWritebackStep = 8 * 1'048'576;

    // Creates ".<name>.<8 random hex>.cvpart" exclusively in the directory open as `directory`.
    UploadSink(UniqueFd directory, std::string directoryPath, const std::string& name);
    ~UploadSink();

    UploadSink(const UploadSink&) = delete;
    UploadSink& operator=(const UploadSink&) = delete;

    const std::string& tempPath() const { return tempPath_; }

    // All of `bytes`, retrying short writes and EINTR.
    void write(ByteView bytes);
    // Data on storage, then the modification time when given (its failure is ignored).
    void finish(std::optional<double> modifiedSeconds);
    // Moves the file to `name` (overwrite: replacing what is there atomically; otherwise never
    // replacing anything, taking the next free unique name instead). Returns the placed name.
    std::string place(const std::string& name, UploadConflict conflict);
    // Makes the placement itself durable: without it a crash soon after a reported success could
    // lose the file's name. Best effort: the file is in place whatever this gives.
    void syncDirectory() const noexcept;

private:
    void discard() noexcept;

    const UniqueFd directory_;
    const std::string directoryPath_;
    std::string tempName_;
    std::string tempPath_;
    UniqueFd file_;
    std::int64_t written_ = 0;
    std::int64_t writtenBack_ = 0;
    bool placed_ = false;
};

}  // namespace corvane
