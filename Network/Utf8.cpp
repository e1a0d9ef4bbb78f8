#include "Network/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace corvane {

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";

struct LeadByte {
    int continuations;   // -1: never valid as a first byte
    std::uint8_t lower;  // allowed range of the second byte; later ones are always 80..BF
    std::uint8_t upper;
};

// Restricting the second byte's range is what rules out overlongs (E0, F0), surrogates (ED) and
// values above U+10FFFF (F4) without decoding the code point.
LeadByte classify(std::uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

}  // namespace

std::string decodeUtf8Lossy(ByteView bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        auto shape = classify(lead);
        if (shape.continuations < 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        std::uint8_t lower = shape.lower;
        std::uint8_t upper = shape.upper;
        int matched = 0;
        while (matched < shape.continuations && end < bytes.size() && bytes[end] >= lower &&
               bytes[end] <= upper) {
            ++end;
            ++matched;
            lower = 0x80;
            upper = 0xBF;
        }
        if (matched == shape.continuations) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), end - i);
        } else {
            // The bytes taken so far form one maximal subpart; the byte that broke it starts afresh.
            out += kReplacement;
        }
        i = end;
    }
    return out;
}

}  // namespace corvane
