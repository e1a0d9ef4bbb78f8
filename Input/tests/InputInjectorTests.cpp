/*
 * Checks the mapping functions directly and drives InputInjector with events against a fake
 * platform that records its calls as text, such as "move 500 500". The event tests compare the
 * call list in order, so a stray press, a missing release or swapped steps make them fail. The
 * fixture supplies a platform, an injector without hooks and two helpers that wrap inject(); the
 * last test builds its own injector because it needs hooks.
 */
#include "Input/InputConstants.h"
#include "Input/InputInjector.h"
#include "Input/KeyTable.h"
#include "fakes/FakeInputPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeInputPlatform;
using ::testing::IsEmpty;

// The centre maps to 500 on both axes (100 + 400, 200 + 300), so it is the corners, 100,200 and
// 900,800, that would reveal swapped axes.
const Rect kFrame{100, 200, 800, 600};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds the text the fake records for a key, with the keysym in decimal: "key+" and 'a' give
// "key+ 97".
std::string key(const char* direction, std::uint32_t keysym)
{
    return std::string(direction) + " " + std::to_string(keysym);
}

struct PointCase {
    double x, y;
    Rect frame;
    std::optional<std::pair<int, int>> expected;
};

TEST(InputInjectorMapping, PointsAreClampedFractionsOfTheFrame)
{
    // Finite, so it has to be clamped to an edge, unlike the infinity and NaN cases, which must be
    // refused.
    const double huge = 1e300;
    const PointCase cases[] = {
        {0.5, 0.5, kFrame, std::pair{500, 500}},
        {0, 0, kFrame, std::pair{100, 200}},
        {1, 1, kFrame, std::pair{900, 800}},
        {-0.2, 1.7, kFrame, std::pair{100, 800}},
        {huge, -huge, kFrame, std::pair{900, 200}},
        {std::nan(""), 0.5, kFrame, std::nullopt},
        {0.5, std::numeric_limits<double>::infinity(), kFrame, std::nullopt},
        {0.5, 0.5, Rect{0, 0, std::nan(""), 10}, std::nullopt},
        // A frame far off any screen is held at X's coordinate limit, never overflowing an int.
        {1, 1, Rect{1e12, -1e12, 10, 10}, std::pair{32767, -32767}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(InputInjector::mapPoint(c.x, c.y, c.frame), c.expected);
    }
}

TEST(InputInjectorMapping, KeyCodesAndModifiers)
{
    EXPECT_EQ(keysymForMacKeyCode(0), 'a');
    EXPECT_EQ(keysymForMacKeyCode(36), keysym::kReturn);
    EXPECT_EQ(keysymForMacKeyCode(49), ' ');
    EXPECT_EQ(keysymForMacKeyCode(122), 0xffbeu);       // F1
    EXPECT_EQ(keysymForMacKeyCode(111), 0xffbeu + 11);  // F12
    EXPECT_EQ(keysymForMacKeyCode(123), 0xff51u);       // left arrow
    EXPECT_EQ(keysymForMacKeyCode(63), std::nullopt);   // fn
    EXPECT_EQ(keysymForMacKeyCode(0xffff), std::nullopt);

    // The expected order is the press order, shift before control, option and command, not the
    // order the flags are written in.
    EXPECT_THAT(modifierKeysyms(RemoteModifiers{RemoteModifiers::command | RemoteModifiers::shift}),
                ElementsAre(keysym::kShiftLeft, keysym::kSuperLeft));
    EXPECT_THAT(modifierKeysyms(RemoteModifiers{RemoteModifiers::control | RemoteModifiers::option}),
                ElementsAre(keysym::kControlLeft, keysym::kAltLeft));
    EXPECT_THAT(
        modifierKeysyms(RemoteModifiers{RemoteModifiers::capsLock | RemoteModifiers::function | 0x400}),
        IsEmpty());

    EXPECT_EQ(keysymForCharacter(U'a'), 'a');
    EXPECT_EQ(keysymForCharacter(U'\u00e9'), 0xe9u);
    EXPECT_EQ(keysymForCharacter(U'\u20ac'), 0x010020acu);
    EXPECT_EQ(keysymForCharacter(U'\n'), keysym::kReturn);
    EXPECT_EQ(keysymForCharacter(U'\x01'), std::nullopt);
    EXPECT_EQ(keysymForCharacter(static_cast<char32_t>(0xd800)), std::nullopt);
}

// GoogleTest builds a fresh fixture for each test, so no held button or key carries over.
class InputInjectorTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeInputPlatform> platform = std::make_shared<FakeInputPlatform>();
    InputInjector injector{platform};

    void mouse(std::uint8_t action, std::uint8_t button, float x, float y, std::uint32_t modifiers = 0)
    {
        injector.inject(RemoteMouseEvent{action, button, x, y, RemoteModifiers{modifiers}}, kFrame);
    }
    void keyEvent(std::uint8_t action, std::uint16_t code, std::uint32_t modifiers = 0, std::string text = {})
    {
        injector.inject(RemoteKeyEvent{action, code, RemoteModifiers{modifiers}, std::move(text)}, kFrame);
    }
};

// In the expected list the two equal moves are the drag and the mouse-up's own move. The click
// wraps shift around the button, the double click gives two full down and up pairs, and action 77
// adds nothing although its point is valid.
TEST_F(InputInjectorTest, MouseActions)
{
    mouse(input::kMouseMove, 0, 0.5f, 0.5f);
    mouse(input::kMouseDown, input::kButtonLeft, 0.25f, 0.5f);
    mouse(input::kMouseMove, 0, 0.5f, 0.5f);  // a drag: X sees the held button
    mouse(input::kMouseUp, input::kButtonLeft, 0.5f, 0.5f);
    mouse(input::kMouseClick, input::kButtonRight, 0, 0, RemoteModifiers::shift);
    mouse(input::kMouseDoubleClick, 9, 1, 1);  // unknown buttons are the left one
    mouse(77, 0, 0.5f, 0.5f);                  // unknown action
    EXPECT_THAT(platform->calls(),
                ElementsAre("move 500 500", "move 300 500", "down left", "move 500 500", "move 500 500",
                            "up left", "move 100 200", key("key+", keysym::kShiftLeft), "down right",
                            "up right", key("key-", keysym::kShiftLeft), "move 900 800", "down left",
                            "up left", "down left", "up left"));
    EXPECT_FALSE(injector.holdsAnything());
}

TEST_F(InputInjectorTest, ReleaseOfAButtonNotPressedHereIsNotSent)
{
    // The pointer still moves; only the button release is held back.
    mouse(input::kMouseUp, input::kButtonLeft, 0.5f, 0.5f);
    EXPECT_THAT(platform->calls(), ElementsAre("move 500 500"));
}

// Every event here must be refused before it touches the platform, so not even a pointer move may
// appear. The last one pairs a valid key code, 0, with an action that does not exist.
TEST_F(InputInjectorTest, BadNumbersAreDroppedWithoutEffect)
{
    mouse(input::kMouseDown, 0, kNaN, 0.5f);
    mouse(input::kMouseClick, 0, 0.5f, kInf);
    injector.inject(RemoteScrollEvent{0.5f, 0.5f, kNaN, 1, {}}, kFrame);
    injector.inject(RemoteScrollEvent{0.5f, 0.5f, 0, 3e9f, {}}, kFrame);  // beyond 32 bits
    keyEvent(input::kKeyDown, 63);                                        // fn: no keysym
    keyEvent(input::kKeyPress, 500);
    keyEvent(9, 0);
    EXPECT_THAT(platform->calls(), IsEmpty());
    EXPECT_FALSE(injector.holdsAnything());
}

TEST_F(InputInjectorTest, ScrollRoundsHalvesAwayFromZero)
{
    // dx 0.49 rounds to 0 and dy -2.5 to -3; the platform takes the vertical amount first, giving
    // "scroll -3 0".
    injector.inject(RemoteScrollEvent{0.5f, 0.5f, 0.49f, -2.5f, RemoteModifiers{RemoteModifiers::control}},
                    kFrame);
    EXPECT_THAT(platform->calls(), ElementsAre("move 500 500", key("key+", keysym::kControlLeft),
                                               "scroll -3 0", key("key-", keysym::kControlLeft)));
}

TEST_F(InputInjectorTest, KeysWithModifiersAndText)
{
    keyEvent(input::kKeyPress, 8, RemoteModifiers::command | RemoteModifiers::shift);  // cmd-shift-c
    // The shift flag sent with text presses nothing, and the four-byte sequence arrives as one
    // character, 0x1F600 = 128512.
    keyEvent(input::kKeyText, 0, RemoteModifiers::shift, "a\u00e9\U0001F600");
    EXPECT_THAT(platform->calls(),
                ElementsAre(key("key+", keysym::kShiftLeft), key("key+", keysym::kSuperLeft),
                            key("key+", 'c'), key("key-", 'c'), key("key-", keysym::kSuperLeft),
                            key("key-", keysym::kShiftLeft), "type 97", "type 233", "type 128512"));
}

TEST_F(InputInjectorTest, KeyUpOnlyForKeysPressedHere)
{
    keyEvent(input::kKeyUp, 0);
    keyEvent(input::kKeyDown, 0);
    keyEvent(input::kKeyUp, 0);
    EXPECT_THAT(platform->calls(), ElementsAre(key("key+", 'a'), key("key-", 'a')));
}

TEST_F(InputInjectorTest, ReleaseAllLeavesNothingHeld)
{
    mouse(input::kMouseDown, input::kButtonLeft, 0.5f, 0.5f, RemoteModifiers::option);
    mouse(input::kMouseDown, 7, 0.5f, 0.5f);  // also the left button: pressed once
    mouse(input::kMouseDown, input::kButtonOther, 0.5f, 0.5f);
    keyEvent(input::kKeyDown, 56);  // shift as a key
    // Shift is already down as a key, so it is only noted as a flag, while control and 'a' are
    // pressed. releaseAll() then meets shift in both records.
    keyEvent(input::kKeyDown, 0, RemoteModifiers::shift | RemoteModifiers::control);
    // Three raw values are held, but 0 and 7 share the left button.
    EXPECT_EQ(platform->buttonsHeld(), 2);
    EXPECT_TRUE(injector.holdsAnything());

    injector.releaseAll();
    EXPECT_EQ(platform->buttonsHeld(), 0);
    EXPECT_EQ(platform->keysHeld(), 0);
    EXPECT_FALSE(injector.holdsAnything());
    platform->clear();
    injector.releaseAll();
    EXPECT_THAT(platform->calls(), IsEmpty());
}

TEST_F(InputInjectorTest, AModifierKeyHeldForFlagsAndAsAKeyIsPressedAndReleasedOnce)
{
    keyEvent(input::kKeyDown, 56, RemoteModifiers::shift);   // shift, reported with its own flag
    // The flag is noted again without a press, the tap is skipped, and dropping the flag sends no
    // release because the client still holds the key.
    keyEvent(input::kKeyPress, 56, RemoteModifiers::shift);  // a tap of a key already down: nothing
    keyEvent(input::kKeyUp, 56);
    EXPECT_THAT(platform->calls(),
                ElementsAre(key("key+", keysym::kShiftLeft), key("key-", keysym::kShiftLeft)));
    EXPECT_FALSE(injector.holdsAnything());
}

TEST(InputInjectorHooks, LockedScreenDropsEventsButWakesTheDisplay)
{
    auto platform = std::make_shared<FakeInputPlatform>();
    bool locked = true;
    int wakes = 0;
    // Initialised in member order, screenLocked then wakeDisplay. The lambdas capture by
    // reference, so changing locked below affects this same injector.
    InputInjector injector(platform, {[&] { return locked; }, [&] { ++wakes; }});
    injector.inject(RemoteMouseEvent{input::kMouseClick, 0, 0.5f, 0.5f, {}}, kFrame);
    EXPECT_THAT(platform->calls(), IsEmpty());
    locked = false;
    injector.inject(RemoteMouseEvent{input::kMouseMove, 0, 0.5f, 0.5f, {}}, kFrame);
    EXPECT_THAT(platform->calls(), ElementsAre("move 500 500"));
    // One wake for the dropped click and one for the move.
    EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace corvane
