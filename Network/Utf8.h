#pragma once

#include "Support/Bytes.h"

#include <string>

namespace corvane {

// Decodes UTF-8 from a peer, replacing each maximal invalid subpart (Unicode / WHATWG practice) with
// U+FFFD. Overlong forms, surrogates, values above U+10FFFF and truncated sequences are invalid. The
// result is always valid UTF-8.
std::string decodeUtf8Lossy(ByteView bytes);

}  // namespace corvane
