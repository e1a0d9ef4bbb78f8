#include "System/Utf16.h"

#include <cstdint>

namespace corvane {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

struct Lead {
    int length;         // 2..4; 0 for a byte that cannot start a sequence
    std::uint8_t low;   // allowed range of the second byte, which excludes overlongs,
    std::uint8_t high;  // surrogates and values above U+10FFFF
    std::uint32_t bits;
};

Lead lead(std::uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF, b & 0x1Fu};
    if (b == 0xE0) return {3, 0xA0, 0xBF, b & 0x0Fu};
    if (b == 0xED) return {3, 0x80, 0x9F, b & 0x0Fu};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF, b & 0x0Fu};
    if (b == 0xF0) return {4, 0x90, 0xBF, b & 0x07u};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF, b & 0x07u};
    if (b == 0xF4) return {4, 0x80, 0x8F, b & 0x07u};
    return {0, 0, 0, 0};
}

}  // namespace

std::vector<char16_t> utf16FromUtf8Lossy(ByteView utf8)
{
    std::vector<char16_t> units;
    // Every unit consumes at least one byte (a surrogate pair four), so this never grows.
    units.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::uint8_t b0 = utf8[i];
        if (b0 < 0x80) {
            units.push_back(b0);
            ++i;
            continue;
        }
        const Lead l = lead(b0);
        if (l.length == 0) {
            units.push_back(kReplacement);
            ++i;
            continue;
        }
        std::uint32_t value = l.bits;
        int taken = 1;
        for (; taken < l.length && i + taken < utf8.size(); ++taken) {
            const std::uint8_t b = utf8[i + taken];
            const std::uint8_t low = taken == 1 ? l.low : 0x80;
            const std::uint8_t high = taken == 1 ? l.high : 0xBF;
            if (b < low || b > high) break;
            value = (value << 6) | (b & 0x3Fu);
        }
        i += taken;
        if (taken < l.length) {
            units.push_back(kReplacement);
        } else if (value >= 0x10000) {
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
    }
    return units;
}

}  // namespace corvane
