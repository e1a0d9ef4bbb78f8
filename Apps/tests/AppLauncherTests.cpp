#include "Apps/AppLauncher.h"

#include "AppTestTree.h"
#include "Protocol/HostError.h"
#include "fakes/FakeWindowSystem.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::AppTestTree;
using testing::FakeWindowSystem;
using namespace std::chrono_literals;

constexpr pid_t kChild = 4242;

WindowInfo win(std::uint32_t id, std::int32_t pid, bool onScreen)
{
    WindowInfo info;
    info.id = id;
    info.pid = pid;
    info.frame = {0, 0, 200, 200};
    info.isOnScreen = onScreen;
    return info;
}

class AppLauncherTest : public ::testing::Test {
protected:
    AppLauncherTest()
    {
        tree.program("tool");
        AppTestTree::entry(tree.user, "tool.desktop", "Tool", "tool --name %c %U", "Icon=tool\nPath=/tmp\n");
        AppTestTree::entry(tree.user, "other.desktop", "Other", "tool --other");
        AppTestTree::entry(tree.user, "hidden.desktop", "Hidden", "tool", "Hidden=true\n");
        AppTestTree::entry(tree.user, "broken.desktop", "Broken", "tool %x");
    }

    AppLauncher launcher()
    {
        AppLauncher::Options options;
        options.dirs = tree.dirs();
        options.locales = [] { return std::vector<std::string>{}; };
        options.spawn = [this](const SpawnRequest& request) {
            spawned.push_back(request);
            return kChild;
        };
        options.sessionOf = [](pid_t pid) -> std::optional<pid_t> {
            if (pid == 5000) return kChild;  // a helper the application started
            return std::nullopt;
        };
        options.now = [this] { return clock; };
        options.sleep = [this](std::chrono::milliseconds duration, std::stop_token) {
            slept += duration;
            clock += duration;
            if (onSleep) onSleep();
        };
        return AppLauncher(std::make_shared<WindowManager>(system, WindowManager::BundleIdResolver{}, 1),
                           options);
    }

    static HostError errorOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const HostError& e) {
            return e;
        }
        return HostError(ErrorCode::internal, "no error");
    }

    AppTestTree tree;
    std::shared_ptr<FakeWindowSystem> system = std::make_shared<FakeWindowSystem>();
    std::vector<SpawnRequest> spawned;
    std::chrono::steady_clock::time_point clock{};
    std::chrono::milliseconds slept{0};
    std::function<void()> onSleep;
};

TEST_F(AppLauncherTest, SpawnsTheExpandedEntryAndReturnsItsWindows)
{
    system->setWindows({win(1, 99, true), win(2, kChild, false), win(3, 5000, true)});
    auto result = launcher().launch(std::string("other.desktop"),
                                    (tree.user / "applications/tool.desktop").string(), 8000);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].argv, (std::vector<std::string>{"tool", "--name", "Tool"}));
    EXPECT_EQ(spawned[0].workingDirectory, "/tmp");
    EXPECT_EQ(result.pid, kChild);
    EXPECT_EQ(result.bundleId, "tool.desktop");
    ASSERT_EQ(result.windows.size(), 2u);
    EXPECT_EQ(result.windows[0].windowId, 3u);  // on screen first
    EXPECT_EQ(slept, 0ms);
    EXPECT_EQ(json(result)["windows"].size(), 2u);
    EXPECT_EQ(json(result)["bundleId"], "tool.desktop");
}

TEST_F(AppLauncherTest, WaitIsBoundedAndPolled)
{
    struct Case {
        std::int64_t waitMs;
        std::chrono::milliseconds slept;
        int lists;
    } cases[] = {{0, 0ms, 1}, {-5, 0ms, 1}, {1000, 1000ms, 5}, {60000, 20000ms, 68}};
    for (const auto& c : cases) {
        slept = 0ms;
        const int before = system->listCount();
        auto result = launcher().launch(std::string("tool.desktop"), std::nullopt, c.waitMs);
        EXPECT_TRUE(result.windows.empty());
        EXPECT_EQ(slept, c.slept) << c.waitMs;
        EXPECT_EQ(system->listCount() - before, c.lists) << c.waitMs;
    }
}

TEST_F(AppLauncherTest, StopsWhenTheWindowAppears)
{
    int sleeps = 0;
    onSleep = [&] {
        if (++sleeps == 3) system->setWindows({win(7, kChild, true)});
    };
    auto result = launcher().launch(std::string("tool.desktop"), std::nullopt, 8000);
    EXPECT_EQ(slept, 900ms);
    ASSERT_EQ(result.windows.size(), 1u);
    EXPECT_EQ(result.windows[0].windowId, 7u);
}

TEST_F(AppLauncherTest, CancellationEndsTheWait)
{
    std::stop_source stop;
    onSleep = [&] { stop.request_stop(); };
    auto error = errorOf(
        [&] { launcher().launch(std::string("tool.desktop"), std::nullopt, 8000, stop.get_token()); });
    EXPECT_EQ(error.code(), ErrorCode::cancelled);
}

TEST_F(AppLauncherTest, RefusesWhatIsNotALaunchableCatalogEntry)
{
    const auto outside =
        AppTestTree::entry(tree.temp.path() / "elsewhere", "evil.desktop", "Evil", "tool --evil");
    struct Case {
        std::optional<std::string> bundleId;
        std::optional<std::string> path;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {std::nullopt, std::nullopt, ErrorCode::notFound, "app not found: -"},
        {std::string("nope.desktop"), std::nullopt, ErrorCode::notFound, "app not found: nope.desktop"},
        {std::string("tool.desktop"), std::string("/no/such.desktop"), ErrorCode::notFound,
         "app not found: /no/such.desktop"},
        {std::nullopt, outside.string(), ErrorCode::notFound, "app not found: " + outside.string()},
        {std::string("hidden.desktop"), std::nullopt, ErrorCode::notFound, "app not found: hidden.desktop"},
        {std::string("../tool.desktop"), std::nullopt, ErrorCode::notFound, "app not found: ../tool.desktop"},
        {std::string("broken.desktop"), std::nullopt, ErrorCode::internal,
         "cannot run broken.desktop: unknown field code %x"},
    };
    for (const auto& c : cases) {
        auto error = errorOf([&] { launcher().launch(c.bundleId, c.path, 0); });
        EXPECT_EQ(error.code(), c.code) << c.message;
        EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_TRUE(spawned.empty());
}

}  // namespace
}  // namespace corvane
