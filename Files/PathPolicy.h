#pragma once

#include <climits>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns a client's path text into an absolute path with links resolved, and refuses it unless it lies
// inside an allowed root. Every path a client sends passes through here before the file system is touched.
namespace corvane::PathPolicy {

inline constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;  // PATH_MAX counts the terminating NUL
inline constexpr std::size_t kMaxNameBytes = NAME_MAX;
// The kernel's own limit on links followed in one lookup.
inline constexpr int kMaxSymlinkHops = 40;

inline constexpr std::string_view kRelativePathMessage = "path must be absolute or start with ~";
inline constexpr std::string_view kOutsideRootsMessage = "access outside allowed directories: ";

struct Context {
    bool restrictToHome = true;
    std::filesystem::path home;
    // Further roots used when restricted (removable volumes); those that do not exist are ignored.
    std::vector<std::filesystem::path> extraRoots;

    // The current user's home ($HOME, else the password database) and "/media/<user>",
    // "/run/media/<user>".
    static Context current(bool restrictToHome);
};

// "/" when unrestricted; otherwise the home with links resolved, then the existing extra roots, in order.
// Computed on every call so that volumes mounted later count.
std::vector<std::string> allowedRoots(const Context& context);

// Whether an absolute path lies inside one of the roots, compared by whole components:
// "/home/al" is not inside "/home/alice".
bool isAllowed(std::string_view path, const std::vector<std::string>& roots);
bool isAllowed(std::string_view path, const Context& context);

// The absolute, standardised path with links resolved (missing components kept as written), or a
// HostError: badRequest for malformed text, accessDenied when the result lies outside every root.
// No value counts as "~".
std::string resolve(const std::optional<std::string>& clientPath, const Context& context);

// A single safe file name from a client's file name, or no value.
std::optional<std::string> sanitizeFileName(std::string_view name);

// The path's components, empty ones (repeated or trailing separators) dropped.
std::vector<std::string_view> components(std::string_view path);

}  // namespace corvane::PathPolicy
