#include "Platform/X11/X11ShieldChord.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace corvane::x11 {

bool isEmergencyChord(std::uint32_t modifiers, std::uint32_t keysym)
{
    constexpr std::uint32_t required = ControlMask | Mod1Mask | Mod4Mask;
    return keysym == XK_Escape && (modifiers & required) == required;
}

}  // namespace corvane::x11
