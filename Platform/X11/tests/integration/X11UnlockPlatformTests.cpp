#include "Platform/X11/X11UnlockPlatform.h"
#include "Platform/X11/tests/integration/TestLockerProcess.h"
#include "Support/Bytes.h"
#include "System/Utf16.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::TestLockerProcess;
using testing::XSession;

// The test's own view of the server, as another client sees it.
class Observer {
public:
    explicit Observer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~Observer()
    {
        if (display_) XCloseDisplay(display_);
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    Display* d() const { return display_; }

    std::vector<KeySym> keyboardMap() const
    {
        int min = 0, max = 0, perCode = 0;
        XDisplayKeycodes(display_, &min, &max);
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &perCode);
        std::vector<KeySym> all(map, map + (max - min + 1) * perCode);
        XFree(map);
        return all;
    }

    // Every key of the core keyboard up, and no modifier in effect beyond the locked ones.
    bool nothingHeld() const
    {
        std::array<char, 32> keys{};
        XQueryKeymap(display_, keys.data());
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return keys == std::array<char, 32>{} && state.base_mods == 0 && state.latched_mods == 0;
    }

    // Whether this client can take the keyboard (and gives it back at once).
    bool canGrabKeyboard() const
    {
        const int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        if (result == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
        return result == GrabSuccess;
    }

    void setCapsLock(bool on) const
    {
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(display_, False);
    }
    bool capsLocked() const
    {
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return (state.locked_mods & LockMask) != 0;
    }

private:
    Display* display_;
};

X11UnlockPlatform::Hooks lockedScreen()
{
    X11UnlockPlatform::Hooks hooks;
    hooks.screenLocked = [] { return std::optional<bool>(true); };
    return hooks;
}

std::vector<char16_t> utf16(std::string_view utf8)
{
    return utf16FromUtf8Lossy(asBytes(utf8));
}

void typeUnits(X11UnlockPlatform& platform, const std::vector<char16_t>& units)
{
    for (const char16_t unit : units)
        platform.typeUnit(unit);
    platform.pressReturn();
}

class X11UnlockPlatformTest : public ::testing::Test {
protected:
    XSession session;
    Observer observer{session.display()};
    X11UnlockPlatform platform{lockedScreen(), session.display()};
};

TEST_F(X11UnlockPlatformTest, TheLockerHoldsTheKeyboardOnlyWhileItRuns)
{
    ASSERT_NE(observer.d(), nullptr);
    EXPECT_FALSE(platform.lockerHoldsKeyboard());
    EXPECT_TRUE(observer.canGrabKeyboard()) << "the probe must not keep the grab";

    {
        TestLockerProcess locker(session, "pw");
        ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
        EXPECT_TRUE(platform.lockerHoldsKeyboard());
        EXPECT_TRUE(platform.lockerHoldsKeyboard()) << "probing twice changes nothing";
        EXPECT_FALSE(observer.canGrabKeyboard());
        locker.process().signal(SIGTERM);
        ASSERT_TRUE(locker.process().wait(10s).has_value());
    }
    EXPECT_TRUE(testing::eventually([&] { return !platform.lockerHoldsKeyboard(); }));
    EXPECT_TRUE(observer.canGrabKeyboard());
}

TEST_F(X11UnlockPlatformTest, TheStateHooksAreDelegated)
{
    int wakes = 0, refreshes = 0;
    X11UnlockPlatform hooked({.screenLocked = [] { return std::optional<bool>(false); },
                              .wakeDisplay = [&] { ++wakes; },
                              .refreshLockState = [&] { ++refreshes; }},
                             session.display());
    EXPECT_EQ(hooked.screenLocked(), false);
    hooked.wakeDisplay();
    hooked.refreshLockState();
    hooked.refreshLockState();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(refreshes, 2);

    X11UnlockPlatform unhooked({}, session.display());
    EXPECT_EQ(unhooked.screenLocked(), std::nullopt) << "no monitor means an unknown state, never unlocked";
    unhooked.wakeDisplay();
    unhooked.refreshLockState();
}

struct PasswordCase {
    const char* name;
    const char* password;
    // Differs from the password only in a way a wrong level or a wrong key would produce.
    const char* nearMiss;
};

// Test names in ctest, instead of the bytes of the case.
void PrintTo(const PasswordCase& param, std::ostream* out)
{
    *out << param.name;
}

class PasswordTyping : public X11UnlockPlatformTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTyping, OnlyTheExactPasswordUnlocks)
{
    const auto& param = GetParam();
    TestLockerProcess locker(session, param.password);
    ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
    ASSERT_TRUE(platform.lockerHoldsKeyboard());
    const auto mapBefore = observer.keyboardMap();

    typeUnits(platform, utf16(param.nearMiss));
    ASSERT_TRUE(locker.waitFor("wrong")) << locker.log();
    EXPECT_TRUE(platform.lockerHoldsKeyboard()) << "a wrong password keeps the screen locked";

    // The map is checked between characters: a typed symbol must not stay readable in it.
    for (const char16_t unit : utf16(param.password)) {
        EXPECT_TRUE(platform.typeUnit(unit));
        EXPECT_EQ(observer.keyboardMap(), mapBefore);
    }
    EXPECT_TRUE(platform.pressReturn());
    ASSERT_TRUE(locker.waitFor("unlocked")) << locker.log();
    EXPECT_EQ(locker.process().wait(10s), 0);
    EXPECT_EQ(locker.count("wrong"), 1) << locker.log();
    EXPECT_TRUE(observer.nothingHeld());
    EXPECT_EQ(observer.keyboardMap(), mapBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PasswordTyping,
    ::testing::Values(PasswordCase{"ascii", "hunter2 x", "hunter3 x"},
                      PasswordCase{"upperCaseAndShiftedSymbols", "Secret!_@", "secret1-2"},
                      PasswordCase{"latin1", "café", "cafÉ"}, PasswordCase{"cyrillicCase", "Жук", "жук"},
                      PasswordCase{"cjk", "中文", "中又"}, PasswordCase{"astral", "x😀y", "x😁y"},
                      PasswordCase{"everything", "Ab9 éЖ中😀!", "ab9 éж中😀1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11UnlockPlatformTest, AUnitWithoutAKeyIsReportedAndTypesNothing)
{
    TestLockerProcess locker(session, "ab");
    ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
    EXPECT_TRUE(platform.typeUnit(u'a'));
    EXPECT_FALSE(platform.typeUnit(0x0001));
    EXPECT_TRUE(platform.typeUnit(u'b'));
    EXPECT_TRUE(platform.pressReturn());
    EXPECT_TRUE(locker.waitFor("unlocked")) << locker.log();
}

struct SurrogateCase {
    const char* name;
    std::vector<char16_t> units;
    const char* reads;
};

void PrintTo(const SurrogateCase& param, std::ostream* out)
{
    *out << param.name;
}

class SurrogateTyping : public X11UnlockPlatformTest, public ::testing::WithParamInterface<SurrogateCase> {};

TEST_P(SurrogateTyping, AnUnpairedHalfTypesTheReplacementCharacter)
{
    TestLockerProcess locker(session, GetParam().reads);
    ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
    typeUnits(platform, GetParam().units);
    ASSERT_TRUE(locker.waitFor("unlocked")) << locker.log();
    EXPECT_TRUE(observer.nothingHeld());
}

INSTANTIATE_TEST_SUITE_P(Units, SurrogateTyping,
                         ::testing::Values(SurrogateCase{"loneHigh", {u'a', 0xd83d, u'b'}, "a\uFFFDb"},
                                           SurrogateCase{"loneLow", {u'a', 0xde00, u'b'}, "a\uFFFDb"},
                                           SurrogateCase{"highBeforeReturn", {u'a', 0xd83d}, "a\uFFFD"},
                                           SurrogateCase{
                                               "highThenPair", {0xd83d, 0xd83d, 0xde00}, "\uFFFD😀"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11UnlockPlatformTest, CapsLockDoesNotChangeWhatIsTyped)
{
    TestLockerProcess locker(session, "aB1éÉ");
    ASSERT_TRUE(locker.waitFor("locked")) << locker.log();
    observer.setCapsLock(true);
    ASSERT_TRUE(observer.capsLocked());
    typeUnits(platform, utf16("aB1éÉ"));
    const bool unlocked = locker.waitFor("unlocked");
    EXPECT_TRUE(observer.capsLocked()) << "typing leaves Caps Lock as the user set it";
    observer.setCapsLock(false);
    EXPECT_TRUE(unlocked) << locker.log();
    EXPECT_TRUE(observer.nothingHeld());
}

}  // namespace
}  // namespace corvane
