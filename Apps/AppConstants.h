#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::apps {

// A desktop entry is a few hundred bytes; anything past this is not one and is skipped unread.
inline constexpr std::size_t kMaxDesktopFileSize = 64 * 1024;
// Icon files past this are not rendered (a hostile or broken theme must not stall a scan).
inline constexpr std::uintmax_t kMaxIconFileSize = 8 * 1024 * 1024;
// Side of the square PNG sent to clients.
inline constexpr int kIconSize = 128;
// Entries are found directly in an applications directory and up to this many folder levels below.
inline constexpr int kSearchDepth = 2;

// Desktop-menu categories that make an entry a system application (listed only when asked for).
inline constexpr const char* kSystemCategories[] = {"System", "Settings"};

}  // namespace corvane::apps
