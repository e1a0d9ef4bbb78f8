/*
 * Checks window listing, resizing and application launching against real X programs on an Xvfb
 * display managed by openbox. The server, the window manager and a private home directory are
 * started once and shared by the tests through static members. Each test starts its own xeyes and
 * recognises the window by process id. Windows appear and vanish asynchronously, so those states
 * are polled, and sizes and positions are compared with what xdotool and xwininfo report.
 */
#include "Platform/X11/X11WindowSystem.h"

#include "Apps/AppLauncher.h"
#include "Apps/DesktopEntry.h"
#include "Protocol/HostError.h"
#include "Windows/WindowManager.h"
#include "support/Process.h"
#include "support/XSession.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// ChildProcess wants the program's path.
std::string which(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, hence the fallback. A program that is not found comes
    // back under its bare name.
    auto found = findExecutable(program, path ? path : "/usr/bin:/bin");
    return found ? found->string() : program;
}

// Tries the predicate every 50 ms, and once more after the deadline, so it runs at least once even
// with a zero timeout. It may run many times and must tolerate that.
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

// A window manager following the EWMH standard sets this root property to a window of its own,
// which xprop prints as "window id". Without one the text is missing.
bool windowManagerRunning(const std::map<std::string, std::string>& env)
{
    return testing::run({which("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"}, env, 5s)
               .out.find("window id") != std::string::npos;
}

// Kills a process this test did not start through ChildProcess (a launched application) by its pid.
struct KillOnExit {
    pid_t pid = -1;
    ~KillOnExit()
    {
        // Zero and negative pids have to be kept out: kill(-1) would signal every process the user
        // may signal, and kill(0) the test's own process group.
        if (pid > 0) ::kill(pid, SIGKILL);
    }
};

// One Xvfb with openbox for the whole suite, with its own HOME and XDG dirs.
class X11Session : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = std::make_unique<testing::TempDir>();
        auto started = testing::startXvfb(xvfb, "1280x800x24");
        // A failed ASSERT returns from here with openbox still unset; teardown copes, as resetting
        // an empty pointer does nothing.
        ASSERT_TRUE(started.has_value()) << (xvfb ? xvfb->stderrText() : "");
        display = *started;
        env = {{"DISPLAY", display},
               {"HOME", home->path().string()},
               {"XDG_CONFIG_HOME", (home->path() / ".config").string()},
               {"XDG_DATA_HOME", (home->path() / ".local/share").string()},
               {"XDG_CACHE_HOME", (home->path() / ".cache").string()}};
        // openbox runs its startup command only once it manages windows; a window mapped earlier
        // can stay unmanaged for good.
        const auto readyFile = home->path() / ".wm-ready";
        openbox = std::make_unique<ChildProcess>(
            std::vector<std::string>{which("openbox"), "--startup", "touch '" + readyFile.string() + "'"},
            env);
        ASSERT_TRUE(eventually([&] {
            return std::filesystem::exists(readyFile) && windowManagerRunning(env);
        })) << openbox->stderrText();
    }

    static void TearDownTestSuite()
    {
        // The reverse of the start order: openbox stops while its display still exists, and the
        // home directory goes once its users have ended.
        openbox.reset();
        xvfb.reset();
        home.reset();
    }

    // Gives the output only and drops the exit status, so a tool that failed shows up as missing
    // text in the caller's check.
    static std::string run(const std::vector<std::string>& argv) { return testing::run(argv, env, 10s).out; }

    static inline std::string display;
    static inline std::map<std::string, std::string> env;
    static inline std::unique_ptr<testing::TempDir> home;
    static inline std::unique_ptr<ChildProcess> xvfb;
    static inline std::unique_ptr<ChildProcess> openbox;
};

TEST_F(X11Session, ListsAndResizesARealWindow)
{
    auto system = std::make_shared<X11WindowSystem>(display);
    WindowManager manager(system);
    ChildProcess eyes({which("xeyes"), "-geometry", "300x200+40+40", "-title", "Corvane Eyes"}, env);

    std::vector<WindowSnapshot> windows;
    ASSERT_TRUE(eventually([&] {
        windows = manager.listWindows(eyes.pid());
        return !windows.empty() && windows[0].isOnScreen;
    })) << eyes.stderrText();
    ASSERT_EQ(windows.size(), 1u);
    // Refers into the vector, so windows must not be filled again while this is in use.
    const auto& window = windows[0];
    EXPECT_EQ(window.title, "Corvane Eyes");
    EXPECT_EQ(window.pid, eyes.pid());
    EXPECT_EQ(window.frame.width, 300);
    EXPECT_EQ(window.frame.height, 200);

    auto frame = manager.resize(window.windowId, 500, 300);
    EXPECT_EQ(frame.width, 500);
    EXPECT_EQ(frame.height, 300);
    EXPECT_NE(run({which("xdotool"), "getwindowgeometry", std::to_string(window.windowId)})
                  .find("Geometry: 500x300"),
              std::string::npos);

    // The 10 by 10 asked for comes back as 50 by 50, so each side has a minimum of 50. The
    // position is that of the client area, which is what xwininfo's absolute upper-left gives, not
    // that of openbox's border.
    frame = manager.resize(window.windowId, 10, 10, std::pair{200.0, 150.0});
    EXPECT_EQ(frame, (Rect{200, 150, 50, 50}));
    const auto info = run({which("xwininfo"), "-id", std::to_string(window.windowId)});
    EXPECT_NE(info.find("Absolute upper-left X:  200"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  150"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 50"), std::string::npos) << info;

    try {
        manager.resize(0x7ffffff, 100, 100);
        FAIL();
    } catch (const HostError& e) {
        EXPECT_EQ(e.message(), "window " + std::to_string(0x7ffffff) + " not found");
    }

    // A window that goes away is simply no longer there.
    eyes.signal(SIGKILL);
    // Collects the dead process first; the server may still need a moment to drop its window,
    // hence the polling that follows.
    eyes.wait(5s);
    EXPECT_TRUE(eventually([&] { return !manager.window(window.windowId); }));
    EXPECT_TRUE(manager.listWindows(eyes.pid()).empty());
}

TEST_F(X11Session, LaunchedEntryShowsItsWindow)
{
    const auto dataHome = home->path() / "launch-data";
    std::filesystem::create_directories(dataHome / "applications");
    // The temporary stream closes with this statement, so the launcher finds a complete entry.
    std::ofstream(dataHome / "applications/corvane-eyes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Eyes\nExec=xeyes -geometry 200x200\n";
    ::setenv("DISPLAY", display.c_str(), 1);  // the launched application inherits the host's environment

    AppLauncher::Options options;
    options.dirs = XdgDirs::fromEnvironment();
    // Points the lookup at the directory written above; fromEnvironment() reads the test process's
    // own variables, not the suite's env map.
    options.dirs.dataHome = dataHome;
    options.locales = [] { return std::vector<std::string>{}; };
    AppLauncher launcher(std::make_shared<WindowManager>(std::make_shared<X11WindowSystem>(display)),
                         options);

    auto result = launcher.launch(std::string("corvane-eyes.desktop"), std::nullopt, 10000);
    // Set up right after the launch, because a failing ASSERT below returns early and would
    // otherwise leave the application running.
    KillOnExit guard{result.pid};
    EXPECT_EQ(result.bundleId, "corvane-eyes.desktop");
    ASSERT_EQ(result.windows.size(), 1u);
    EXPECT_EQ(result.windows[0].pid, result.pid);
    EXPECT_TRUE(result.windows[0].isOnScreen);
    // The width comes from -geometry 200x200 in the Exec line, so this also shows that its
    // arguments reached the program.
    EXPECT_EQ(result.windows[0].frame.width, 200);
}

}  // namespace
}  // namespace corvane
