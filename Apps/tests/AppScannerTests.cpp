#include "Apps/AppScanner.h"

#include "AppTestTree.h"
#include "Support/Crypto.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace corvane {
namespace {

using testing::AppTestTree;

class CountingRenderer : public IconRenderer {
public:
    std::optional<Bytes> renderPng(const std::filesystem::path& file, int size) override
    {
        ++renders;
        lastSize = size;
        if (fail) return std::nullopt;
        return toBytes("PNG:" + file.filename().string());
    }
    std::atomic<int> renders{0};
    std::atomic<int> lastSize{0};
    std::atomic<bool> fail{false};
};

class AppScannerTest : public ::testing::Test {
protected:
    AppScannerTest() { tree.program("tool"); }

    std::shared_ptr<AppScanner> scanner(std::vector<ProcessInfo> processes = {})
    {
        AppScanner::Options options;
        options.dirs = tree.dirs();
        options.renderer = renderer;
        options.locales = [] { return std::vector<std::string>{}; };
        options.processes = [processes] { return processes; };
        return AppScanner::create(io.get_executor(), std::move(options));
    }

    std::vector<std::string> ids(const nlohmann::json& records)
    {
        std::vector<std::string> out;
        for (const auto& r : records)
            out.push_back(r["bundleId"]);
        return out;
    }

    AppTestTree tree;
    boost::asio::io_context io;
    std::shared_ptr<CountingRenderer> renderer = std::make_shared<CountingRenderer>();
};

TEST_F(AppScannerTest, CollectsSearchPathWithFirstIdWinning)
{
    AppTestTree::entry(tree.user, "editor.desktop", "My Editor");
    AppTestTree::entry(tree.system1, "editor.desktop", "System Editor");
    AppTestTree::entry(tree.user, "gone.desktop", "Gone", "tool", "Hidden=true\n");
    AppTestTree::entry(tree.system2, "gone.desktop", "Gone System");
    AppTestTree::write(tree.user / "applications/broken.desktop", "not an entry");
    AppTestTree::entry(tree.system1, "broken.desktop", "Broken Masked Nothing");
    AppTestTree::entry(tree.system1, "A/B/deep.desktop", "Deep");
    AppTestTree::entry(tree.system1, "A/B/C/deeper.desktop", "Deeper");
    AppTestTree::entry(tree.system1, ".hidden/x.desktop", "Dot Dir");
    AppTestTree::entry(tree.system1, "notes.txt", "Not Desktop");
    AppTestTree::entry(tree.system2, "App 10.desktop", "App 10");
    AppTestTree::entry(tree.system2, "App 9.desktop", "app 9");
    AppTestTree::entry(tree.system2, "badexec.desktop", "Bad Exec", "tool \"unterminated");
    AppTestTree::entry(tree.system2, "settings.desktop", "Settings", "tool", "Categories=GTK;Settings;\n");

    auto apps = scanner()->collect(false);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& app : apps)
        got.emplace_back(app.name, app.bundleId);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{{"app 9", "App 9.desktop"},
                                                                {"App 10", "App 10.desktop"},
                                                                {"Broken Masked Nothing", "broken.desktop"},
                                                                {"Deep", "A-B-deep.desktop"},
                                                                {"My Editor", "editor.desktop"}}));
    EXPECT_EQ(apps[4].path, (tree.user / "applications/editor.desktop").string());

    auto withSystem = ids(scanner()->scanNow(false, true));
    EXPECT_NE(std::find(withSystem.begin(), withSystem.end(), "settings.desktop"), withSystem.end());
}

TEST_F(AppScannerTest, RecordKeysAndRunningMarks)
{
    AppTestTree::entry(tree.user, "tool.desktop", "Tool", "tool --flag", "X-AppVersion=3.1\n");
    AppTestTree::entry(tree.user, "envtool.desktop", "Env Tool", "env LANG=C script %U");
    AppTestTree::entry(tree.user, "idle.desktop", "Idle", "idle");
    tree.program("script");
    tree.program("idle");
    const auto toolPath = std::filesystem::canonical(tree.bin / "tool").string();
    auto records = scanner({{100, toolPath, "other", 100}, {101, "/usr/bin/python3", "script", 101}})
                       ->scanNow(false, false);

    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (nlohmann::json{{"name", "Env Tool"},
                                          {"bundleId", "envtool.desktop"},
                                          {"path", (tree.user / "applications/envtool.desktop").string()},
                                          {"isRunning", true}}));
    EXPECT_EQ(records[1]["isRunning"], false);
    EXPECT_EQ(records[2]["isRunning"], true);
    EXPECT_EQ(records[2]["version"], "3.1");
    EXPECT_FALSE(records[0].contains("version"));
    EXPECT_FALSE(records[0].contains("icon"));
}

TEST_F(AppScannerTest, IconsAreCachedUntilAFileChanges)
{
    const auto desktop = AppTestTree::entry(tree.user, "tea.desktop", "Tea", "tool", "Icon=tea\n");
    const auto icon = AppTestTree::write(tree.system1 / "icons/hicolor/128x128/apps/tea.png", "png");
    AppTestTree::entry(tree.user, "plain.desktop", "Plain");
    auto scan = scanner();

    auto first = scan->scanNow(true, false);
    EXPECT_EQ(first[1]["icon"], crypto::base64Encode(toBytes("PNG:tea.png")));
    EXPECT_FALSE(first[0].contains("icon"));
    EXPECT_EQ(renderer->lastSize, 128);
    EXPECT_EQ(scan->scanNow(true, false), first);
    EXPECT_EQ(renderer->renders, 1);

    scan->scanNow(false, false);
    EXPECT_EQ(renderer->renders, 1);

    std::filesystem::last_write_time(icon, std::filesystem::last_write_time(icon) + std::chrono::hours(1));
    scan->scanNow(true, false);
    EXPECT_EQ(renderer->renders, 2);
    std::filesystem::last_write_time(desktop, std::filesystem::last_write_time(icon) + std::chrono::hours(1));
    scan->scanNow(true, false);
    EXPECT_EQ(renderer->renders, 3);

    // A failed render is not remembered: the next scan tries again.
    renderer->fail = true;
    std::filesystem::last_write_time(desktop,
                                     std::filesystem::last_write_time(desktop) + std::chrono::hours(1));
    EXPECT_FALSE(scan->scanNow(true, false)[1].contains("icon"));
    EXPECT_FALSE(scan->scanNow(true, false)[1].contains("icon"));
    EXPECT_EQ(renderer->renders, 5);
}

TEST_F(AppScannerTest, ScanCompletesOnItsStrand)
{
    AppTestTree::entry(tree.user, "tool.desktop", "Tool");
    auto scan = scanner();
    std::promise<nlohmann::json> done;
    scan->scan(false, false, [&](nlohmann::json records) { done.set_value(std::move(records)); });
    std::thread runner([&] { io.run(); });
    auto records = done.get_future().get();
    runner.join();
    EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(AppScannerTest, ConcurrentScansShareOneCache)
{
    AppTestTree::entry(tree.user, "tea.desktop", "Tea", "tool", "Icon=tea\n");
    AppTestTree::write(tree.system1 / "icons/hicolor/scalable/apps/tea.svg", "svg");
    auto scan = scanner();
    const auto expected = scan->scanNow(true, false);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                if (scan->scanNow(true, false) != expected) ++mismatches;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(renderer->renders, 1);
}

}  // namespace
}  // namespace corvane
