#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Shown to clients when the system gives no name at all.
inline constexpr std::string_view kFallbackHostName = "Linux";

// The computer's name as users see it: PRETTY_HOSTNAME of machine-info, else the host name,
// else kFallbackHostName.
std::string hostDisplayName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// PRETTY_HOSTNAME from machine-info text (environment-file syntax, optionally quoted); no value when
// absent or empty.
std::optional<std::string> parsePrettyHostname(std::string_view machineInfoText);

// The user's home directory with symbolic links resolved ($HOME, else the password database).
std::string resolvedHomeDirectory();

}  // namespace corvane
