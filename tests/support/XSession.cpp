#include "support/XSession.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string which(const std::string& program)
{
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        auto candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return program;
}

XSession::XSession(Options options)
{
    // Spread the first guess by PID so parallel suites rarely even try the same number.
    int number = 100 + static_cast<int>(::getpid() % 800);
    for (int attempt = 0; attempt < 40 && !xvfb_; ++attempt, ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
        auto candidate = std::make_unique<ChildProcess>(std::vector<std::string>{
            which("Xvfb"), ":" + std::to_string(number), "-nolisten", "tcp", "-screen", "0", options.screen});
        bool up = eventually([&] { return fs::exists(socket) || candidate->wait(0ms).has_value(); }, 10s);
        if (up && !candidate->wait(0ms).has_value() && fs::exists(socket)) {
            xvfb_ = std::move(candidate);
            display_ = ":" + std::to_string(number);
        }
    }
    if (!xvfb_) throw std::runtime_error("could not start Xvfb on any display number");

    env_ = {{"DISPLAY", display_},
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_CACHE_HOME", (home() / ".cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    if (options.windowManager) {
        windowManager_ = spawn({which("openbox")});
        bool ready = eventually([&] {
            return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5s).out.find("window id") != std::string::npos;
        });
        if (!ready) throw std::runtime_error("openbox did not start: " + windowManager_->stderrText());
    }
}

XSession::~XSession()
{
    windowManager_.reset();
    xvfb_.reset();
}

RunResult XSession::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const
{
    auto args = argv;
    args.at(0) = which(args.at(0));
    return testing::run(args, env_, timeout);
}

std::unique_ptr<ChildProcess> XSession::spawn(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& extraEnv) const
{
    auto args = argv;
    args.at(0) = which(args.at(0));
    auto env = env_;
    for (const auto& [k, v] : extraEnv) env[k] = v;
    return std::make_unique<ChildProcess>(args, env);
}

}  // namespace corvane::testing
