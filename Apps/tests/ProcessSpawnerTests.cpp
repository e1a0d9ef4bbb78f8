#include "Apps/ProcessSpawner.h"

#include "Apps/ProcessTable.h"
#include "Protocol/HostError.h"
#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace corvane {
namespace {

bool gone(pid_t pid)
{
    // Reaped by the spawner's waiter: the /proc entry disappears (a zombie would keep it).
    for (int i = 0; i < 500; ++i) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProcessSpawnerTest, ChildRunsDetachedAndIsReaped)
{
    // A descriptor of ours that is not close-on-exec must not reach the child.
    testing::TempDir dir;
    const auto marker = dir.path() / "host-only";
    int leaked = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(leaked, 3);
    const pid_t pid = spawnDetached({{"sleep", "30"}, std::string("/")});
    ::close(leaked);

    auto info = processInfo(pid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->session, pid);
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const char* fd : {"0", "1", "2"})
        EXPECT_EQ(std::filesystem::read_symlink(fdDir + "/" + fd), "/dev/null");
    // The dynamic loader of the child may hold a library open for a moment; only our file must be absent.
    for (const auto& entry : std::filesystem::directory_iterator(fdDir)) {
        std::error_code ec;
        EXPECT_NE(std::filesystem::read_symlink(entry.path(), ec), marker) << entry.path();
    }
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), "/");

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone(pid));
}

TEST(ProcessSpawnerTest, MissingProgramIsAnInternalError)
{
    try {
        spawnDetached({{"no-such-program-anywhere"}, std::nullopt});
        FAIL();
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), ErrorCode::internal);
        EXPECT_FALSE(e.message().empty());
    }
    EXPECT_THROW(spawnDetached({{}, std::nullopt}), HostError);
}

}  // namespace
}  // namespace corvane
