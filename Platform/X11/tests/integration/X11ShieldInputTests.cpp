#include "Platform/X11/X11ShieldPlatform.h"
#include "Platform/X11/XTestInput.h"
#include "System/PrivacyShield.h"
#include "support/XSession.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) break its headers.
#include "ShieldTestClient.h"

#include <X11/keysym.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKeyboard = "Xvfb keyboard";
constexpr const char* kMouse = "Xvfb mouse";
// How long a shield that should stay up is watched for going down.
constexpr auto kStaysUp = 300ms;

testing::XSession bareSession()
{
    // No window manager: its focus handling would race the recorder's own focus request.
    return testing::XSession(testing::XSession::Options{.windowManager = false, .screen = "640x480x24"});
}

struct DeviceCase {
    const char* name;
    bool grabbedWhileBlocked;
};

TEST(X11ShieldInput, BlockGrabsThePhysicalDevicesOnly)
{
    auto session = bareSession();
    testing::ShieldTestClient other(session.display());
    ASSERT_TRUE(other.ready());
    X11ShieldPlatform shield([] {}, session.display());

    const DeviceCase cases[] = {{kKeyboard, true},
                                {kMouse, true},
                                {"Virtual core XTEST keyboard", false},
                                {"Virtual core XTEST pointer", false}};
    for (const auto& c : cases) {
        const auto id = other.deviceId(c.name);
        ASSERT_TRUE(id) << c.name;
        EXPECT_EQ(other.tryGrab(*id), GrabSuccess) << c.name << " before";
    }
    ASSERT_TRUE(shield.blockInput());
    ASSERT_TRUE(shield.blockInput());  // idempotent
    for (const auto& c : cases)
        EXPECT_EQ(other.tryGrab(*other.deviceId(c.name)),
                  c.grabbedWhileBlocked ? AlreadyGrabbed : GrabSuccess)
            << c.name << " while blocked";
    shield.unblockInput();
    for (const auto& c : cases)
        EXPECT_EQ(other.tryGrab(*other.deviceId(c.name)), GrabSuccess) << c.name << " after";
}

TEST(X11ShieldInput, BlockFailsWholeWhileAnotherClientHoldsADevice)
{
    auto session = bareSession();
    testing::ShieldTestClient other(session.display());
    ASSERT_TRUE(other.ready());
    const int keyboard = other.deviceId(kKeyboard).value_or(0);
    const int mouse = other.deviceId(kMouse).value_or(0);
    ASSERT_TRUE(keyboard && mouse);
    X11ShieldPlatform shield([] {}, session.display());

    // Whichever device fails, none stays grabbed: partly blocked is reported as not blocked.
    for (int held : {keyboard, mouse}) {
        ASSERT_EQ(other.hold(held), GrabSuccess);
        EXPECT_FALSE(shield.blockInput());
        other.release(held);
        EXPECT_EQ(other.tryGrab(keyboard), GrabSuccess);
        EXPECT_EQ(other.tryGrab(mouse), GrabSuccess);
    }
    EXPECT_TRUE(shield.blockInput());
    EXPECT_EQ(other.tryGrab(keyboard), AlreadyGrabbed);
}

TEST(X11ShieldInput, LocalInputIsSwallowedWhileInjectedInputFlows)
{
    auto session = bareSession();
    testing::RecorderWindow recorder(session.display());
    testing::ShieldTestClient local(session.display());
    ASSERT_TRUE(recorder.ready() && local.ready());
    const int keyboard = local.deviceId(kKeyboard).value_or(0);
    const int mouse = local.deviceId(kMouse).value_or(0);
    ASSERT_TRUE(keyboard && mouse);
    XTestInput injector(session.display());
    const auto box = recorder.box();
    injector.movePointer(box.x + 10, box.y + 10);

    X11ShieldPlatform shield([] {}, session.display());
    ASSERT_TRUE(shield.showWindows(ShieldNotice{"Headline", "Hint"}));
    ASSERT_TRUE(shield.blockInput());
    local.typeOn(keyboard, {XK_a});
    local.clickOn(mouse, 1);
    // The server delivers in order, so once the injected input is in, the local input was handled.
    injector.keyDown(XK_b);
    injector.keyUp(XK_b);
    injector.buttonDown(MouseButton::right);
    injector.buttonUp(MouseButton::right);
    EXPECT_TRUE(recorder.pump(5s, [&] { return !recorder.keys.empty() && !recorder.clicks.empty(); }));
    EXPECT_EQ(recorder.keys, std::vector<KeySym>{XK_b});
    EXPECT_EQ(recorder.clicks, std::vector<unsigned>{3});

    shield.unblockInput();
    local.typeOn(keyboard, {XK_c});
    local.clickOn(mouse, 1);
    EXPECT_TRUE(recorder.pump(5s, [&] { return recorder.keys.size() >= 2 && recorder.clicks.size() >= 2; }));
    EXPECT_EQ(recorder.keys, (std::vector<KeySym>{XK_b, XK_c}));
    EXPECT_EQ(recorder.clicks, (std::vector<unsigned>{3, 1}));
}

TEST(X11ShieldInput, LocalEmergencyChordTurnsTheShieldOffAndLocks)
{
    auto session = bareSession();
    testing::ShieldTestClient local(session.display());
    ASSERT_TRUE(local.ready());
    const int keyboard = local.deviceId(kKeyboard).value_or(0);
    ASSERT_TRUE(keyboard);
    std::atomic<int> locks{0};
    auto platform = std::make_shared<X11ShieldPlatform>([&] { ++locks; }, session.display());
    auto shield = PrivacyShield::create(platform, [] {});
    shield->enable();
    ASSERT_TRUE(shield->isActive());
    ASSERT_TRUE(shield->inputBlocked());
    const auto grabbed = [&] { return local.tryGrab(keyboard) == AlreadyGrabbed; };

    // The chord typed remotely, and a local chord without Super, leave the shield up.
    XTestInput injector(session.display());
    for (KeySym key : {XK_Control_L, XK_Alt_L, XK_Super_L, XK_Escape})
        injector.keyDown(key);
    for (KeySym key : {XK_Escape, XK_Super_L, XK_Alt_L, XK_Control_L})
        injector.keyUp(key);
    local.typeOn(keyboard, {XK_Control_L, XK_Alt_L, XK_Escape});
    EXPECT_FALSE(testing::eventually([&] { return !shield->isActive() || !grabbed(); }, kStaysUp));
    EXPECT_EQ(locks, 0);

    local.typeOn(keyboard, {XK_Control_L, XK_Alt_L, XK_Super_L, XK_Escape});
    EXPECT_TRUE(testing::eventually([&] { return !shield->isActive() && locks == 1; }, 5s));
    EXPECT_FALSE(shield->inputBlocked());
    EXPECT_FALSE(grabbed());
    EXPECT_TRUE(local.shieldWindows(0).empty());
    EXPECT_EQ(platform->windowCount(), 0u);
}

TEST(X11ShieldInput, DestructionReleasesEverythingEvenFromTheChordCallback)
{
    auto session = bareSession();
    testing::ShieldTestClient local(session.display());
    ASSERT_TRUE(local.ready());
    const int keyboard = local.deviceId(kKeyboard).value_or(0);
    ASSERT_TRUE(keyboard);

    {
        X11ShieldPlatform shield([] {}, session.display());
        ASSERT_TRUE(shield.showWindows(ShieldNotice{"Headline", "Hint"}));
        ASSERT_TRUE(shield.blockInput());
        ASSERT_EQ(local.tryGrab(keyboard), AlreadyGrabbed);
    }
    EXPECT_EQ(local.tryGrab(keyboard), GrabSuccess);
    EXPECT_TRUE(local.shieldWindows(0).empty());

    // The chord callback drops the last owner, so the object ends on its own event thread.
    std::mutex mutex;
    auto owner = std::make_shared<X11ShieldPlatform>([] {}, session.display());
    bool released = false;
    owner->setOnEmergencyChord([&] {
        std::lock_guard lock(mutex);
        owner.reset();
        released = true;
    });
    ASSERT_TRUE(owner->showWindows(ShieldNotice{"Headline", "Hint"}));
    ASSERT_TRUE(owner->blockInput());
    local.typeOn(keyboard, {XK_Control_L, XK_Alt_L, XK_Super_L, XK_Escape});
    EXPECT_TRUE(testing::eventually(
        [&] {
            std::lock_guard lock(mutex);
            return released;
        },
        5s));
    EXPECT_TRUE(testing::eventually(
        [&] { return local.tryGrab(keyboard) == GrabSuccess && local.shieldWindows(0).empty(); }, 5s));
}

TEST(X11ShieldInput, ServerGoingAwayIsReportedAndSurvived)
{
    // As in the host: a write to the dead connection must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    auto shield = std::make_unique<X11ShieldPlatform>([] {}, server.name());
    ASSERT_TRUE(shield->showWindows(ShieldNotice{"Headline", "Hint"}));
    ASSERT_TRUE(shield->blockInput());

    server.stop();
    EXPECT_TRUE(testing::eventually(
        [&] {
            return !shield->showWindows(ShieldNotice{"Headline", "Hint"});
        },
        5s));
    EXPECT_FALSE(shield->blockInput());
    shield->unblockInput();
    shield->hideWindows();
    shield.reset();  // neither hangs nor crashes
}

}  // namespace
}  // namespace corvane
