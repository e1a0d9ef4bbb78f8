/*
 * Translates what a client sends into X keysyms: Apple key codes through a fixed table, characters
 * by range, and modifier flags through a short ordered list. The functions are plain lookups that
 * keep no state and press nothing, so they can be called in any order; an input without a keysym
 * yields an empty result that the caller must handle.
 */
#include "Input/KeyTable.h"

#include <array>
#include <utility>

namespace corvane {

namespace {

// Letters are entered in lower case; a capital comes from shift being held as a modifier around
// the key.
struct KeyEntry {
    std::uint16_t macKeyCode;
    std::uint32_t keysym;
};

// kF1 + n is F(n + 1), so kF1 + 11 = 0xffc9 is F12.
constexpr std::uint32_t kF1 = 0xffbe;  // F1..F20 are consecutive

// Apple virtual key codes (kVK_*) and the keysym of the key at that position on a US layout.
constexpr std::array kKeys = std::to_array<KeyEntry>({
    {0, 'a'},
    {1, 's'},
    {2, 'd'},
    {3, 'f'},
    {4, 'h'},
    {5, 'g'},
    {6, 'z'},
    {7, 'x'},
    {8, 'c'},
    {9, 'v'},
    {10, 0xa7},  // section sign, ISO keyboards
    {11, 'b'},
    {12, 'q'},
    {13, 'w'},
    {14, 'e'},
    {15, 'r'},
    {16, 'y'},
    {17, 't'},
    {18, '1'},
    {19, '2'},
    {20, '3'},
    {21, '4'},
    {22, '6'},
    {23, '5'},
    {24, '='},
    {25, '9'},
    {26, '7'},
    {27, '-'},
    {28, '8'},
    {29, '0'},
    {30, ']'},
    {31, 'o'},
    {32, 'u'},
    {33, '['},
    {34, 'i'},
    {35, 'p'},
    {36, keysym::kReturn},
    {37, 'l'},
    {38, 'j'},
    {39, '\''},
    {40, 'k'},
    {41, ';'},
    {42, '\\'},
    {43, ','},
    {44, '/'},
    {45, 'n'},
    {46, 'm'},
    {47, '.'},
    {48, keysym::kTab},
    {49, ' '},
    {50, '`'},
    {51, keysym::kBackSpace},
    {53, 0xff1b},  // Escape
    {54, 0xffec},  // right command: Super_R
    {55, keysym::kSuperLeft},
    {56, keysym::kShiftLeft},
    {57, 0xffe5},  // Caps_Lock
    {58, keysym::kAltLeft},
    {59, keysym::kControlLeft},
    {60, 0xffe2},  // Shift_R
    {61, 0xffea},  // Alt_R
    {62, 0xffe4},  // Control_R
    {64, kF1 + 16},
    {65, 0xffae},
    {67, 0xffaa},
    {69, 0xffab},
    {71, 0xff0b},
    {72, 0x1008ff13},
    {73, 0x1008ff11},
    {74, 0x1008ff12},  // volume up, down, mute
    {75, 0xffaf},
    {76, 0xff8d},
    {78, 0xffad},
    {79, kF1 + 17},
    {80, kF1 + 18},
    {81, 0xffbd},
    {82, 0xffb0},
    {83, 0xffb1},
    {84, 0xffb2},
    {85, 0xffb3},
    {86, 0xffb4},
    {87, 0xffb5},
    {88, 0xffb6},
    {89, 0xffb7},
    {90, kF1 + 19},
    {91, 0xffb8},
    {92, 0xffb9},
    {93, 0xa5},
    {94, '_'},
    {95, 0xffac},
    {96, kF1 + 4},
    {97, kF1 + 5},
    {98, kF1 + 6},
    {99, kF1 + 2},
    {100, kF1 + 7},
    {101, kF1 + 8},
    {103, kF1 + 10},
    {105, kF1 + 12},
    {106, kF1 + 15},
    {107, kF1 + 13},
    {109, kF1 + 9},
    {111, kF1 + 11},
    {113, kF1 + 14},
    {114, 0xff63},  // Help sits where PC keyboards have Insert
    {115, 0xff50},
    {116, 0xff55},
    {117, 0xffff},
    {118, kF1 + 3},
    {119, 0xff57},
    {120, kF1 + 1},
    {121, 0xff56},
    {122, kF1},
    {123, 0xff51},
    {124, 0xff53},
    {125, 0xff54},
    {126, 0xff52},
});

}  // namespace

std::optional<std::uint32_t> keysymForMacKeyCode(std::uint16_t keyCode)
{
    // The codes have gaps, so a scan compares them instead of using the code as an index; 63, for
    // one, is not listed and falls through to none.
    for (const auto& entry : kKeys)
        if (entry.macKeyCode == keyCode) return entry.keysym;
    return std::nullopt;
}

std::optional<std::uint32_t> keysymForCharacter(char32_t character)
{
    // These must precede the control-character test below, which would otherwise refuse them.
    if (character == U'\n' || character == U'\r') return keysym::kReturn;
    if (character == U'\t') return keysym::kTab;
    if (character == U'\b') return keysym::kBackSpace;
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return std::nullopt;
    // Surrogates and values past the last code point are not characters, and adding the offset to
    // them would give a meaningless keysym.
    if (character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff)) return std::nullopt;
    if (character <= 0xff) return static_cast<std::uint32_t>(character);
    // The euro sign, U+20AC, becomes 0x010020ac.
    return keysym::kUnicodeOffset + static_cast<std::uint32_t>(character);
}

std::vector<std::uint32_t> modifierKeysyms(RemoteModifiers modifiers)
{
    // The order here is the press order, whatever the bit values: command with shift gives shift,
    // then super. Unlisted bits add no key, and each flag maps to the left-hand key.
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kModifiers{{
        {RemoteModifiers::shift, keysym::kShiftLeft},
        {RemoteModifiers::control, keysym::kControlLeft},
        {RemoteModifiers::option, keysym::kAltLeft},
        {RemoteModifiers::command, keysym::kSuperLeft},
    }};
    std::vector<std::uint32_t> keys;
    for (const auto& [bit, key] : kModifiers)
        if (modifiers.contains(bit)) keys.push_back(key);
    return keys;
}

}  // namespace corvane
