#include "Platform/X11/X11ShieldChord.h"

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include <cstdint>

namespace corvane::x11 {
namespace {

struct ChordCase {
    const char* name;
    std::uint32_t modifiers;
    std::uint32_t keysym;
    bool chord;
};

constexpr std::uint32_t kAll = ControlMask | Mod1Mask | Mod4Mask;

const ChordCase kCases[] = {
    {"all three with Escape", kAll, XK_Escape, true},
    {"plus Shift", kAll | ShiftMask, XK_Escape, true},
    {"plus Caps Lock and Num Lock", kAll | LockMask | Mod2Mask, XK_Escape, true},
    {"without Super", ControlMask | Mod1Mask, XK_Escape, false},
    {"without Alt", ControlMask | Mod4Mask, XK_Escape, false},
    {"without Control", Mod1Mask | Mod4Mask, XK_Escape, false},
    {"Super on another modifier bit", ControlMask | Mod1Mask | Mod5Mask, XK_Escape, false},
    {"no modifiers", 0, XK_Escape, false},
    {"all three with another key", kAll, XK_Delete, false},
    {"all three with the Escape keycode read as a keysym", kAll, 9, false},
    {"all three alone", kAll, XK_Super_L, false},
};

TEST(X11ShieldChord, RecognisesOnlyControlAltSuperEscape)
{
    for (const auto& c : kCases)
        EXPECT_EQ(isEmergencyChord(c.modifiers, c.keysym), c.chord) << c.name;
}

}  // namespace
}  // namespace corvane::x11
