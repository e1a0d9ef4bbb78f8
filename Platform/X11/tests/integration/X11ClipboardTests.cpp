// The clipboard against a real X server (Xvfb), checked with another real clipboard program (xclip).

#include "Platform/X11/X11Clipboard.h"

#include "Protocol/HostError.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr const char* kXclip = "/usr/bin/xclip";

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return predicate();
}

std::string megabyteText()
{
    std::string text;
    for (int i = 0; text.size() < (std::size_t{1} << 20); ++i)
        text += "line " + std::to_string(i) + " é世\n";
    return text;
}

void expectHostError(const std::function<void()>& call, ErrorCode code, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.message(), message);
    }
}

class X11ClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists("/usr/bin/Xvfb") || !fs::exists(kXclip)) return;
        server = std::make_unique<testing::XvfbServer>();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        if (!server) GTEST_SKIP() << "Xvfb or xclip is not installed";
        ASSERT_TRUE(server->running());
        clipboard = std::make_unique<X11Clipboard>(server->name());
        ASSERT_TRUE(clipboard->available());
    }

    std::map<std::string, std::string> env() const { return {{"DISPLAY", server->name()}}; }

    // What another program reads when it asks for `target`.
    testing::RunResult paste(const std::string& target) const
    {
        return testing::run({kXclip, "-selection", "clipboard", "-o", "-t", target}, env(), 20s);
    }

    // Another program that owns the clipboard with `bytes` as `target` until it loses it or is killed.
    std::unique_ptr<ChildProcess> copy(const std::string& bytes, const std::string& target = "UTF8_STRING")
    {
        const fs::path file = dir.path() / ("copy" + std::to_string(++copies));
        std::ofstream(file, std::ios::binary) << bytes;
        // -quiet keeps xclip in the foreground, so that its pid is the owner's.
        auto owner = std::make_unique<ChildProcess>(
            std::vector<std::string>{kXclip, "-quiet", "-selection", "clipboard", "-t", target, "-i",
                                     file.string()},
            env());
        EXPECT_TRUE(eventually([&] { return paste("TARGETS").out.find(target) != std::string::npos; }))
            << owner->stderrText();
        return owner;
    }

    static inline std::unique_ptr<testing::XvfbServer> server;
    testing::TempDir dir;
    int copies = 0;
    std::unique_ptr<X11Clipboard> clipboard;
};

TEST_F(X11ClipboardTest, OtherProgramsPasteWhatWasSet)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"ascii", "hello clipboard"},
        {"multi-byte UTF-8", "héllo 世界 🎉"},
        {"one MiB, sent in INCR chunks", megabyteText()},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->setText(c.text);
        for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}) {
            SCOPED_TRACE(target);
            const auto pasted = paste(target);
            EXPECT_EQ(pasted.status, 0) << pasted.err;
            EXPECT_TRUE(pasted.out == c.text) << pasted.out.size() << " bytes instead of " << c.text.size();
        }
        EXPECT_EQ(clipboard->text(), c.text);
    }
}

TEST_F(X11ClipboardTest, OffersTextTargetsAndLatin1OnlyWhenTheTextFits)
{
    clipboard->setText("café");
    const auto targets = paste("TARGETS").out;
    for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
        EXPECT_NE(targets.find(target), std::string::npos) << target << " missing from " << targets;
    }
    EXPECT_EQ(paste("STRING").out, "caf\xE9");
    EXPECT_EQ(paste("image/png").out, "");

    clipboard->setText("世界");
    EXPECT_EQ(paste("STRING").out, "");
    EXPECT_EQ(paste("UTF8_STRING").out, "世界");
}

TEST_F(X11ClipboardTest, ReadsWhatAnotherProgramOwns)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string target;
        std::string text;
    } cases[] = {
        {"ascii", "from xclip", "UTF8_STRING", "from xclip"},
        {"multi-byte UTF-8", "héllo 世界 🎉", "UTF8_STRING", "héllo 世界 🎉"},
        {"one MiB, read in INCR chunks", megabyteText(), "UTF8_STRING", megabyteText()},
        {"invalid UTF-8 is repaired",
         "a\xFF"
         "b\xE4\xB8",
         "UTF8_STRING",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"Latin-1 only owner", "caf\xE9", "STRING", "café"},
        {"image only", "\x89PNG\r\n\x1A\n", "image/png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = copy(c.bytes, c.target);
        const std::string text = clipboard->text();
        EXPECT_TRUE(text == c.text) << text.size() << " bytes instead of " << c.text.size();
    }
}

TEST_F(X11ClipboardTest, FollowsOwnershipChanges)
{
    clipboard->setText("ours");
    {
        auto other = copy("theirs");
        // Our SelectionClear arrived: we answer with their text, not our stale one.
        EXPECT_EQ(clipboard->text(), "theirs");

        clipboard->setText("ours again");
        EXPECT_TRUE(other->wait(10s).has_value()) << "xclip exits once it loses the selection";
        EXPECT_EQ(paste("UTF8_STRING").out, "ours again");
    }
    {
        auto other = copy("short-lived");
        other->signal(SIGKILL);
        other->wait(10s);
    }
    // The owner died with its window: nobody owns the clipboard.
    EXPECT_TRUE(eventually([&] { return clipboard->text().empty(); }));
}

TEST_F(X11ClipboardTest, ConcurrentCallersEachGetAnAnswer)
{
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                clipboard->setText("caller " + std::to_string(t));
                EXPECT_EQ(clipboard->text().rfind("caller ", 0), 0u);
                ++answered;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered, 40);
}

TEST(X11ClipboardUnavailable, WithoutADisplayEveryCallFails)
{
    int unused = 950;
    while (!testing::displayNumberFree(unused))
        ++unused;
    X11Clipboard clipboard(":" + std::to_string(unused));
    EXPECT_FALSE(clipboard.available());
    expectHostError([&] { clipboard.text(); }, ErrorCode::internal, "clipboard unavailable: no X display");
    expectHostError([&] { clipboard.setText("x"); }, ErrorCode::internal,
                    "clipboard unavailable: no X display");
}

TEST(X11ClipboardUnavailable, ALostConnectionFailsLaterCallsAndKeepsTheProcess)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libX11 unlocks its display mutex twice once an I/O error handler returns";
#endif
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    X11Clipboard clipboard(server.name());
    clipboard.setText("before");
    EXPECT_EQ(clipboard.text(), "before");

    server.stop();
    EXPECT_TRUE(eventually([&] { return !clipboard.available(); }));
    expectHostError([&] { clipboard.text(); }, ErrorCode::internal,
                    "clipboard unavailable: X connection lost");
    expectHostError([&] { clipboard.setText("after"); }, ErrorCode::internal,
                    "clipboard unavailable: X connection lost");
}

}  // namespace
}  // namespace corvane
