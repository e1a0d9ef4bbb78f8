#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Reads one environment variable; nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::optional<std::string> processEnvironment(std::string_view name);

// The user's message languages, most preferred first, as gettext would pick them: the LANGUAGE
// list (unless the message locale is "C"/"POSIX"), then the first set of LC_ALL, LC_MESSAGES, LANG.
// Codesets and modifiers are dropped ("de_DE.UTF-8@euro" gives "de_DE"); "C" and "POSIX" are left out.
std::vector<std::string> systemPreferredLanguages(const EnvironmentLookup& lookup = processEnvironment);

}  // namespace corvane
