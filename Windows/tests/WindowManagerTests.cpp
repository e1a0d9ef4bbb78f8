#include "Windows/WindowManager.h"

#include "Protocol/HostError.h"
#include "Support/L10n.h"
#include "Windows/WindowConstants.h"
#include "fakes/FakeWindowSystem.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeWindowSystem;

constexpr pid_t kHostPid = 999;

WindowInfo win(std::uint32_t id, std::int32_t pid, Rect frame, bool onScreen = true, int layer = 0)
{
    WindowInfo info;
    info.id = id;
    info.pid = pid;
    info.title = "w" + std::to_string(id);
    info.frame = frame;
    info.isOnScreen = onScreen;
    info.layer = layer;
    return info;
}

std::vector<std::uint32_t> ids(const std::vector<WindowSnapshot>& windows)
{
    std::vector<std::uint32_t> out;
    for (const auto& w : windows)
        out.push_back(w.windowId);
    return out;
}

class WindowManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWindowSystem> system = std::make_shared<FakeWindowSystem>();
    WindowManager manager{system,
                          [](const WindowInfo& w) -> std::optional<std::string> {
                              if (w.wmClass.empty()) return std::nullopt;
                              return w.wmClass + ".desktop";
                          },
                          kHostPid};
};

TEST_F(WindowManagerTest, ListKeepsOnlyApplicationWindowsOnScreenFirst)
{
    auto withoutPid = win(7, 1, {0, 0, 300, 300});
    withoutPid.pid.reset();
    system->setWindows({
        win(1, 10, {0, 0, 40, 300}),            // too narrow
        win(2, 10, {0, 0, 50, 50}, false),      // smallest listed, off screen
        win(3, 10, {0, 0, 300, 49}),            // too low
        win(4, 10, {0, 0, 300, 300}, true, 3),  // floating panel
        win(5, kHostPid, {0, 0, 300, 300}),     // the host's own
        win(6, 11, {0, 0, 300, 300}),
        withoutPid,
        win(8, 12, {0, 0, 300, 300}, false),
        win(9, 10, {0, 0, 300, 300}),
    });
    EXPECT_EQ(ids(manager.listWindows()), (std::vector<std::uint32_t>{6, 9, 2, 8}));
    EXPECT_EQ(ids(manager.listWindows(10)), (std::vector<std::uint32_t>{9, 2}));
}

TEST_F(WindowManagerTest, ListFiltersByBundleId)
{
    auto a = win(1, 10, {0, 0, 300, 300});
    a.wmClass = "xeyes";
    auto b = win(2, 11, {0, 0, 300, 300});
    b.wmClass = "xterm";
    system->setWindows({a, b, win(3, 12, {0, 0, 300, 300})});

    auto listed = manager.listWindows(std::nullopt, std::string("xterm.desktop"));
    ASSERT_EQ(ids(listed), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(listed[0].bundleId, "xterm.desktop");
    EXPECT_TRUE(manager.listWindows(10, std::string("xterm.desktop")).empty());
}

TEST_F(WindowManagerTest, SnapshotJsonHasExactKeys)
{
    WindowSnapshot snap{42, 7, std::nullopt, "", {1.5, 2, 300, 200}, true};
    EXPECT_EQ(json(snap), nlohmann::json::parse(R"({"windowId":42,"pid":7,"title":"",
        "frame":{"x":1.5,"y":2.0,"width":300.0,"height":200.0},"isOnScreen":true})"));
    snap.bundleId = "org.example.App.desktop";
    EXPECT_EQ(json(snap)["bundleId"], "org.example.App.desktop");
    EXPECT_EQ(json(std::vector<WindowSnapshot>{}), nlohmann::json::array());
}

TEST_F(WindowManagerTest, ResizeClampsAndMovesAroundTheResize)
{
    system->setWindows({win(5, 10, {10, 20, 300, 300})});

    struct Case {
        double width, height;
        std::optional<std::pair<double, double>> origin;
        std::vector<FakeWindowSystem::Call> calls;
        Rect frame;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {10, 10, std::nullopt, {{"resize", 5, 50, 50}}, {10, 20, 50, 50}},
        {nan, 400, std::nullopt, {{"resize", 5, 50, 400}}, {10, 20, 50, 400}},
        {640,
         480,
         std::pair{100.0, 50.0},
         {{"move", 5, 100, 50}, {"resize", 5, 640, 480}, {"move", 5, 100, 50}},
         {100, 50, 640, 480}},
    };
    for (const auto& c : cases) {
        auto before = system->calls().size();
        EXPECT_EQ(manager.resize(5, c.width, c.height, c.origin), c.frame);
        auto calls = system->calls();
        EXPECT_EQ(std::vector(calls.begin() + static_cast<long>(before), calls.end()), c.calls);
    }
}

TEST_F(WindowManagerTest, ResizeErrors)
{
    system->setWindows({win(5, 10, {10, 20, 300, 300})});
    try {
        manager.resize(77, 100, 100);
        FAIL();
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), ErrorCode::notFound);
        EXPECT_EQ(e.message(), "window 77 not found");
    }

    system->setCanControl(false);
    try {
        manager.resize(5, 100, 100);
        FAIL();
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), ErrorCode::permissionDenied);
        EXPECT_EQ(e.message(), L(windows::kAccessibilityRequiredKey));
    }
    EXPECT_TRUE(system->calls().empty());
}

TEST_F(WindowManagerTest, FailedResizeStillReportsTheFrame)
{
    system->setWindows({win(5, 10, {10, 20, 300, 300})});
    system->setResizeStatus(3);
    EXPECT_EQ(manager.resize(5, 500, 400), (Rect{10, 20, 300, 300}));
}

}  // namespace
}  // namespace corvane
