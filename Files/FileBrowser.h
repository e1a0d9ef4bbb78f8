#pragma once

#include "Files/PathPolicy.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One level of a directory for LIST_DIR, as the JSON object the reply carries.
namespace corvane::FileBrowser {

inline constexpr std::size_t kMaxEntries = 5000;

// {"path", "parent" (string or null), "entries": [{"name", "path", "isDir", "size", "modified",
// "isHidden", "isPackage"}...], and "truncated": true only when more than kMaxEntries members were
// found}. Throws HostError: the resolve error, notFound, badRequest for a non-directory, accessDenied
// for an unreadable directory. Blocks on the file system; call it off the main thread.
nlohmann::json list(const std::optional<std::string>& clientPath, bool showHidden,
                    const PathPolicy::Context& context);

// Display order of names: letter case ignored, runs of digits by value ("file2" before "file10");
// names equal under those rules fall back to their bytes, so the order is total.
bool namePrecedes(std::string_view a, std::string_view b);

}  // namespace corvane::FileBrowser
