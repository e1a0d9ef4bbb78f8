#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Text from outside (another program's clipboard) made valid UTF-8: each maximal ill-formed
// subpart becomes one U+FFFD, as the Unicode standard recommends.
std::string repairUtf8(std::string_view bytes);

// ISO 8859-1 bytes as UTF-8.
std::string utf8FromLatin1(std::string_view latin1);

// Valid UTF-8 as ISO 8859-1; nullopt when a character lies beyond U+00FF.
std::optional<std::string> latin1FromUtf8(std::string_view utf8);

}  // namespace corvane
