#pragma once

#include <cstdint>

namespace corvane::x11 {

// The local way out of the privacy shield: Escape pressed while Control, Alt (Mod1) and Super
// (Mod4) are held; other modifiers (Shift, Caps Lock, Num Lock) may be held too. `modifiers` is the
// X modifier state of the key event, `keysym` the key's unshifted keysym.
bool isEmergencyChord(std::uint32_t modifiers, std::uint32_t keysym);

}  // namespace corvane::x11
