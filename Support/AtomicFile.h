#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Replaces `path` with `contents` so that a reader (or a crash) sees either the old file or the
// complete new one, never a part. The temp file lives in the same directory (rename must not cross
// file systems) under a hidden name; the new file gets exactly `mode`, whatever the umask.
// Throws std::system_error naming the path; no temp file is left behind on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         std::filesystem::perms mode);

// The whole file, or nullopt when it does not exist. Throws std::system_error naming the path when it
// exists but cannot be read, is not a regular file, or holds more than `maxBytes`.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

// Creates `directory` and its missing parents; a directory created here gets exactly `mode` (the
// parents the usual mode). An existing directory is left as it is. Throws std::system_error.
void ensureDirectory(const std::filesystem::path& directory, std::filesystem::perms mode);

}  // namespace corvane
