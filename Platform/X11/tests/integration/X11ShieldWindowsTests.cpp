#include "Platform/X11/X11ShieldPlatform.h"
#include "Platform/X11/XTestInput.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) break its headers.
#include "ShieldTestClient.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::Box;
using testing::kWallpaper;

const ShieldNotice kNotice{
    "This computer is being used remotely",
    "Emergency exit on this computer: press Ctrl-Alt-Super-Esc (the screen will lock)"};

// The headline's grey (0.45 of white) is the brightest colour a shield may show.
constexpr std::uint32_t kBrightestNoticeChannel = 0x73 + 1;

testing::XSession twoScreens()
{
    return testing::XSession(
        testing::XSession::Options{.screen = "640x480x24", .extraScreens = {"800x600x24"}});
}

std::string describe(const std::vector<Box>& boxes)
{
    std::string out;
    for (const Box& b : boxes)
        out += std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) + "+" +
               std::to_string(b.y) + " ";
    return out;
}

int width(testing::ShieldTestClient& client, int screen)
{
    return DisplayWidth(client.d(), screen);
}
int height(testing::ShieldTestClient& client, int screen)
{
    return DisplayHeight(client.d(), screen);
}

// Black from corner to corner, with the notice (some grey, nothing brighter) in the middle.
bool covered(testing::ShieldTestClient& client, int screen)
{
    const int w = width(client, screen), h = height(client, screen);
    constexpr int corner = 16;
    for (const Box& box : {Box{0, 0, corner, corner}, Box{w - corner, 0, corner, corner},
                           Box{0, h - corner, corner, corner}, Box{w - corner, h - corner, corner, corner}}) {
        auto pixels = client.pixels(screen, box);
        if (pixels.empty() || std::any_of(pixels.begin(), pixels.end(), [](auto p) { return p != 0; }))
            return false;
    }
    const auto middle = client.pixels(screen, Box{w / 8, h / 2 - 40, w * 3 / 4, 80});
    const bool text = std::any_of(middle.begin(), middle.end(), [](auto p) { return p != 0; });
    const bool dim = std::all_of(middle.begin(), middle.end(), [](auto p) {
        return (p >> 16) <= kBrightestNoticeChannel && ((p >> 8) & 0xff) <= kBrightestNoticeChannel &&
               (p & 0xff) <= kBrightestNoticeChannel;
    });
    return text && dim;
}

bool showsWallpaper(testing::ShieldTestClient& client, int screen)
{
    const int w = width(client, screen), h = height(client, screen);
    const auto pixels = client.pixels(screen, Box{w - 8, h - 8, 8, 8});
    return !pixels.empty() &&
           std::all_of(pixels.begin(), pixels.end(), [](auto p) { return p == kWallpaper; });
}

TEST(X11ShieldWindows, CoverEveryScreenWithTheNoticeUntilHidden)
{
    auto session = twoScreens();
    testing::ShieldTestClient client(session.display());
    ASSERT_TRUE(client.ready());
    ASSERT_EQ(ScreenCount(client.d()), 2);
    client.paintWallpaper();
    ASSERT_TRUE(showsWallpaper(client, 0) && showsWallpaper(client, 1));

    X11ShieldPlatform shield([] {}, session.display());
    ASSERT_TRUE(shield.showWindows(kNotice));
    EXPECT_EQ(shield.windowCount(), 2u);
    for (int screen = 0; screen < 2; ++screen) {
        EXPECT_TRUE(testing::eventually([&] { return covered(client, screen); }, 5s)) << "screen " << screen;
        const std::vector<Box> whole{Box{0, 0, width(client, screen), height(client, screen)}};
        EXPECT_EQ(client.shieldWindows(screen), whole);
    }

    // Shown again (a new notice): still one cover per monitor, not two.
    ASSERT_TRUE(shield.showWindows(ShieldNotice{"Headline", "Hint"}));
    EXPECT_EQ(shield.windowCount(), 2u);
    EXPECT_EQ(client.shieldWindows(0).size(), 1u);

    shield.hideWindows();
    EXPECT_EQ(shield.windowCount(), 0u);
    for (int screen = 0; screen < 2; ++screen) {
        EXPECT_TRUE(testing::eventually([&] { return showsWallpaper(client, screen); }, 5s))
            << "screen " << screen;
        EXPECT_TRUE(client.shieldWindows(screen).empty());
    }
}

TEST(X11ShieldWindows, InjectedClicksReachTheWindowBelow)
{
    testing::XSession session(testing::XSession::Options{.windowManager = false, .screen = "640x480x24"});
    testing::RecorderWindow recorder(session.display());
    testing::ShieldTestClient client(session.display());
    ASSERT_TRUE(recorder.ready() && client.ready());

    X11ShieldPlatform shield([] {}, session.display());
    ASSERT_TRUE(shield.showWindows(kNotice));
    const Box box = recorder.box();
    // The window is out of sight, under the cover.
    ASSERT_TRUE(testing::eventually([&] { return client.shieldAbove(0, recorder.window()); }, 5s));
    const auto seen = client.pixels(0, Box{box.x + 2, box.y + 2, 4, 4});
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](auto p) { return p == 0; }));

    XTestInput injector(session.display());
    injector.movePointer(box.x + box.width / 2, box.y + box.height / 2);
    injector.buttonDown(MouseButton::left);
    injector.buttonUp(MouseButton::left);
    EXPECT_TRUE(recorder.pump(5s, [&] { return !recorder.clicks.empty(); }));
    EXPECT_EQ(recorder.clicks, std::vector<unsigned>{1});
}

TEST(X11ShieldWindows, StayAboveWindowsMappedOrRaisedLater)
{
    auto session = twoScreens();
    testing::ShieldTestClient client(session.display());
    ASSERT_TRUE(client.ready());
    X11ShieldPlatform shield([] {}, session.display());
    ASSERT_TRUE(shield.showWindows(kNotice));

    // An application window, mapped (and put on top) by the window manager after the shield went up.
    auto app = session.spawn({CORVANE_TEST_WINDOW, "--fps", "0"});
    Window appWindow = 0;
    ASSERT_TRUE(testing::eventually([&] {
        appWindow = static_cast<Window>(std::strtoul(app->stdoutText().c_str(), nullptr, 10));
        XWindowAttributes attributes;
        return appWindow != 0 && XGetWindowAttributes(client.d(), appWindow, &attributes) &&
               attributes.map_state == IsViewable;
    }));
    EXPECT_TRUE(testing::eventually([&] { return client.shieldAbove(0, appWindow); }, 5s));

    // A window that raises itself over everything, on the second screen.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xffffff;
    const Window pushy =
        XCreateWindow(client.d(), RootWindow(client.d(), 1), 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(client.d(), pushy);
    XSync(client.d(), False);
    EXPECT_TRUE(testing::eventually([&] { return client.shieldAbove(1, pushy) && covered(client, 1); }, 5s));
    XRaiseWindow(client.d(), pushy);
    XSync(client.d(), False);
    EXPECT_TRUE(testing::eventually([&] { return client.shieldAbove(1, pushy) && covered(client, 1); }, 5s));
    app.reset();
}

// What screen 0's only CRTC shows, so that it can be switched off and back on.
struct Crtc {
    RRCrtc id = 0;
    RRMode mode = 0;
    RROutput output = 0;
};

Crtc screenCrtc(Display* display)
{
    Crtc crtc;
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    if (resources && resources->ncrtc > 0) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[0]);
        if (info && info->noutput > 0) crtc = Crtc{resources->crtcs[0], info->mode, info->outputs[0]};
        if (info) XRRFreeCrtcInfo(info);
    }
    if (resources) XRRFreeScreenResources(resources);
    return crtc;
}

// RandR tells its clients of either change.
bool setCrtc(Display* display, Crtc crtc, bool on)
{
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    if (!resources) return false;
    const Status status = XRRSetCrtcConfig(display, resources, crtc.id, CurrentTime, 0, 0, on ? crtc.mode : 0,
                                           RR_Rotate_0, on ? &crtc.output : nullptr, on ? 1 : 0);
    XRRFreeScreenResources(resources);
    XSync(display, False);
    return status == RRSetConfigSuccess;
}

void addMonitor(Display* display, const char* name, const Box& box)
{
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, name, False);
    monitor->x = box.x;
    monitor->y = box.y;
    monitor->width = box.width;
    monitor->height = box.height;
    monitor->mwidth = box.width / 4;
    monitor->mheight = box.height / 4;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XRRFreeMonitors(monitor);
    XSync(display, False);
}

TEST(X11ShieldWindows, FollowMonitorChanges)
{
    auto session = twoScreens();
    testing::ShieldTestClient client(session.display());
    ASSERT_TRUE(client.ready());
    X11ShieldPlatform shield([] {}, session.display());
    ASSERT_TRUE(shield.showWindows(kNotice));
    ASSERT_EQ(shield.windowCount(), 2u);

    // Screen 0 becomes two side-by-side monitors (its own output off): one cover each.
    const Box left{0, 0, 320, 480}, right{320, 0, 320, 480};
    const std::vector<Box> halves{left, right};
    addMonitor(client.d(), "LEFT", left);
    addMonitor(client.d(), "RIGHT", right);
    const Crtc crtc = screenCrtc(client.d());
    ASSERT_NE(crtc.mode, 0u);
    ASSERT_TRUE(setCrtc(client.d(), crtc, false));
    EXPECT_TRUE(testing::eventually(
        [&] {
            auto boxes = client.shieldWindows(0);
            std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
            return boxes == halves && shield.windowCount() == 3;
        },
        5s));
    EXPECT_EQ(client.shieldWindows(1).size(), 1u);

    // Back to the one output.
    XRRDeleteMonitor(client.d(), DefaultRootWindow(client.d()), XInternAtom(client.d(), "LEFT", False));
    XRRDeleteMonitor(client.d(), DefaultRootWindow(client.d()), XInternAtom(client.d(), "RIGHT", False));
    ASSERT_TRUE(setCrtc(client.d(), crtc, true));
    const std::vector<Box> whole{Box{0, 0, 640, 480}};
    EXPECT_TRUE(testing::eventually(
        [&] { return client.shieldWindows(0) == whole && shield.windowCount() == 2; }, 5s))
        << describe(client.shieldWindows(0)) << " of " << shield.windowCount();
    EXPECT_TRUE(testing::eventually([&] { return covered(client, 0); }, 5s));
}

}  // namespace
}  // namespace corvane
