/*
 * Checks atomic writing, bounded reading and directory creation against real files in a temporary
 * directory made for each test. Results are observed from outside, through stat modes and
 * directory listings, so a leftover temporary file or a mode narrowed by the umask shows up as a
 * mismatch. The umask belongs to the whole process, so the tests that change it do so through a
 * guard that restores it on scope exit.
 */
#include "Support/AtomicFile.h"

#include "support/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
// permissions, so a stray special bit also fails a comparison.
unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. Hidden names are listed too, so a temporary
// file is noticed whatever it is called.
std::vector<std::string> entries(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UmaskGuard {
public:
    // umask returns the previous mask, so one call both sets the new value and saves the old one.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(AtomicFileTest, WritesExactlyTheRequestedModeWhateverTheUmask)
{
    TempDir dir;
    struct Case {
        mode_t umask;
        fs::perms mode;
        unsigned expected;
    };
    // A plain create with mode 0644 under umask 077 would end up as 0600, so the second row passes
    // only if the mode is applied independently of the umask.
    const Case cases[] = {
        {022, fs::perms::owner_read | fs::perms::owner_write, 0600},
        {077, fs::perms(0644), 0644},
        {0, fs::perms(0400), 0400},
    };
    for (const auto& c : cases) {
        UmaskGuard mask(c.umask);
        auto path = dir.path() / ("file-" + std::to_string(c.expected));
        writeFileAtomically(path, "contents", c.mode);
        EXPECT_EQ(modeOf(path), c.expected);
        EXPECT_EQ(readSmallFile(path, 100), "contents");
    }
}

TEST(AtomicFileTest, ReplacesTheFileAndLeavesNoTemporaryFiles)
{
    TempDir dir;
    auto path = dir.path() / "settings.json";
    writeFileAtomically(path, std::string(10000, 'a'), fs::perms(0600));
    // Far shorter than the first contents, so bytes left over from overwriting in place would
    // show. The explicit length 3 keeps the embedded NUL, where a plain C string would stop at
    // "x".
    writeFileAtomically(path, std::string("x\0y", 3), fs::perms(0600));
    EXPECT_EQ(readSmallFile(path, 100), std::string("x\0y", 3));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileTest, FailureNamesThePathKeepsTheOldFileAndCleansUp)
{
    TempDir dir;
    // A non-empty directory at the target: the rename fails after the temp file was written.
    auto blocked = dir.path() / "blocked";
    fs::create_directories(blocked / "inside");
    try {
        writeFileAtomically(blocked, "new", fs::perms(0600));
        FAIL() << "expected a system_error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(blocked.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"blocked"});
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));

    EXPECT_THROW(writeFileAtomically(dir.path() / "missing" / "file", "x", fs::perms(0600)),
                 std::system_error);
}

TEST(AtomicFileTest, UnwritableDirectoryFailsWithoutTouchingTheFile)
{
    // Without this skip the write below would succeed for root and the expected exception would
    // not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    TempDir dir;
    auto path = dir.path() / "file";
    writeFileAtomically(path, "old", fs::perms(0600));
    // Mode 0500 still allows listing and opening entries but not creating or renaming them, which
    // replacing the file by a rename needs. The file itself stays writable, so writing it in place
    // would go through and fail the test.
    fs::permissions(dir.path(), fs::perms(0500));
    EXPECT_THROW(writeFileAtomically(path, "new", fs::perms(0600)), std::system_error);
    fs::permissions(dir.path(), fs::perms(0700));
    EXPECT_EQ(readSmallFile(path, 100), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"file"});
}

TEST(ReadSmallFileTest, MissingIsNoneAndBadTargetsThrow)
{
    TempDir dir;
    EXPECT_EQ(readSmallFile(dir.path() / "absent", 10), std::nullopt);
    // A missing parent directory counts as a missing file too, not as an error.
    EXPECT_EQ(readSmallFile(dir.path() / "absent" / "deeper", 10), std::nullopt);

    auto exact = dir.path() / "exact";
    writeFileAtomically(exact, "1234567890", fs::perms(0600));
    EXPECT_EQ(readSmallFile(exact, 10), "1234567890");
    // The limit is inclusive: ten bytes pass with a limit of 10, and with 9 the read throws
    // instead of returning a truncated value.
    EXPECT_THROW(readSmallFile(exact, 9), std::system_error);

    EXPECT_THROW(readSmallFile(dir.path(), 10), std::system_error);
    // A FIFO must be refused, not block the reader forever.
    auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(readSmallFile(fifo, 10), std::system_error);
}

TEST(EnsureDirectoryTest, CreatesWithTheModeAndLeavesExistingOnesAlone)
{
    TempDir dir;
    UmaskGuard mask(022);
    auto nested = dir.path() / "a" / "b" / "corvane";
    ensureDirectory(nested, fs::perms::owner_all);
    EXPECT_EQ(modeOf(nested), 0700u);

    auto existing = dir.path() / "existing";
    fs::create_directory(existing);
    // Set explicitly so that the umask has no say. It must differ from the 0700 requested below,
    // or the test could not tell an untouched directory from a changed one.
    fs::permissions(existing, fs::perms(0755));
    ensureDirectory(existing, fs::perms::owner_all);
    EXPECT_EQ(modeOf(existing), 0755u);

    auto file = dir.path() / "plain";
    writeFileAtomically(file, "", fs::perms(0600));
    EXPECT_THROW(ensureDirectory(file, fs::perms::owner_all), std::system_error);
}

}  // namespace
}  // namespace corvane
