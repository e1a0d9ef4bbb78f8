#pragma once

#include "Network/RemoteInput.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// Key numbers: clients send the virtual key codes of the Apple keyboard (ANSI positions); the host
// presses keys by keysym, the numbering X11 and RFB share and which names a key by what it means
// rather than where it sits, so other desktops can map it again.
namespace keysym {
inline constexpr std::uint32_t kShiftLeft = 0xffe1;
inline constexpr std::uint32_t kControlLeft = 0xffe3;
inline constexpr std::uint32_t kAltLeft = 0xffe9;
inline constexpr std::uint32_t kSuperLeft = 0xffeb;
inline constexpr std::uint32_t kReturn = 0xff0d;
inline constexpr std::uint32_t kTab = 0xff09;
inline constexpr std::uint32_t kBackSpace = 0xff08;
// Characters outside Latin-1 are keysym 0x01000000 + code point.
inline constexpr std::uint32_t kUnicodeOffset = 0x01000000;
}  // namespace keysym

// The keysym of an Apple virtual key code; none for codes with no counterpart (fn, the JIS
// mode keys) and unknown codes.
std::optional<std::uint32_t> keysymForMacKeyCode(std::uint16_t keyCode);

// The keysym that types `character` (Return for a line feed, Tab, BackSpace, Latin-1 as is,
// the Unicode form otherwise); none for other control characters and invalid code points.
std::optional<std::uint32_t> keysymForCharacter(char32_t character);

// Modifier keys held for an event, in press order. Caps Lock is left out on purpose: pressing it
// toggles a lock state that would outlive the event. The fn key has no keysym.
std::vector<std::uint32_t> modifierKeysyms(RemoteModifiers modifiers);

}  // namespace corvane
