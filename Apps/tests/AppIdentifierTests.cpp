#include "Apps/AppIdentifier.h"

#include "AppTestTree.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::AppTestTree;

TEST(AppIdentifierTest, NamesTheEntryByWindowClassThenByProgram)
{
    AppTestTree tree;
    const auto tool = std::filesystem::canonical(tree.program("tool")).string();
    tree.program("viewer");
    AppTestTree::entry(tree.user, "tool.desktop", "Tool", "tool");
    AppTestTree::entry(tree.user, "viewer.desktop", "Viewer", "viewer", "StartupWMClass=PicView\n");

    AppIdentifier::Options options;
    options.dirs = tree.dirs();
    options.process = [&](pid_t pid) -> std::optional<ProcessInfo> {
        if (pid == 10) return ProcessInfo{10, tool, "tool", 10};
        if (pid == 11) return ProcessInfo{11, "/usr/bin/other", "other", 11};
        return std::nullopt;
    };
    AppIdentifier identifier(options);

    auto window = [](std::optional<std::int32_t> pid, std::string wmClass) {
        WindowInfo info;
        info.pid = pid;
        info.wmClass = std::move(wmClass);
        return info;
    };
    EXPECT_EQ(identifier.identify(window(10, "")), "tool.desktop");
    EXPECT_EQ(identifier.identify(window(11, "PicView")), "viewer.desktop");
    EXPECT_EQ(identifier.identify(window(std::nullopt, "PicView")), "viewer.desktop");
    EXPECT_EQ(identifier.identify(window(11, "Unknown")), std::nullopt);
    EXPECT_EQ(identifier.identify(window(99, "")), std::nullopt);

    // A new entry is seen without restarting.
    tree.program("other");
    AppTestTree::entry(tree.user, "other.desktop", "Other", "other");
    std::filesystem::last_write_time(
        tree.user / "applications",
        std::filesystem::last_write_time(tree.user / "applications") + std::chrono::hours(1));
    EXPECT_EQ(identifier.identify(window(11, "Unknown")), "other.desktop");
}

}  // namespace
}  // namespace corvane
