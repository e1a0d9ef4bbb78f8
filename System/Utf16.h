#pragma once

#include "Support/Bytes.h"

#include <vector>

namespace corvane {

// UTF-16 code units of UTF-8 text; each maximal ill-formed subpart becomes one U+FFFD. The result is
// built in one allocation of at most utf8.size() units and never reallocated, so a secret decoded
// here exists in exactly one buffer, which the caller wipes.
std::vector<char16_t> utf16FromUtf8Lossy(ByteView utf8);

}  // namespace corvane
