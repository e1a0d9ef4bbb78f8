#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUtf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, so that it can always go into JSON.
std::string validUtf8(std::string_view text);

}  // namespace corvane
