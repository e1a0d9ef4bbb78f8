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

std::optional<std::string> startXvfb(std::unique_ptr<ChildProcess>& process, const std::string& screen,
                                     const std::vector<std::string>& extraScreens)
{
    // Xvfb picks a free display itself and prints its number once it accepts connections, so
    // suites running side by side never race for a number.
    std::vector<std::string> argv{which("Xvfb"), "-displayfd", "1", "-nolisten", "tcp"};
    argv.insert(argv.end(), {"-screen", "0", screen});
    for (std::size_t i = 0; i < extraScreens.size(); ++i)
        argv.insert(argv.end(), {"-screen", std::to_string(i + 1), extraScreens[i]});
    process = std::make_unique<ChildProcess>(argv);
    std::string number;
    bool ready = eventually(
        [&] {
            auto out = process->stdoutText();
            auto newline = out.find('\n');
            if (newline == std::string::npos) return process->wait(std::chrono::milliseconds(0)).has_value();
            number = out.substr(0, newline);
            return true;
        },
        std::chrono::seconds(20));
    if (!ready || number.empty() || process->wait(std::chrono::milliseconds(0)).has_value())
        return std::nullopt;
    return ":" + number;
}

XSession::XSession(Options options)
{
    auto display = startXvfb(xvfb_, options.screen, options.extraScreens);
    if (!display) throw std::runtime_error("could not start Xvfb: " + (xvfb_ ? xvfb_->stderrText() : ""));
    display_ = *display;

    env_ = {{"DISPLAY", display_},
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_CACHE_HOME", (home() / ".cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    if (options.windowManager) {
        // openbox names itself on the root window long before it manages windows: one mapped in
        // between can stay unmanaged, and unmapped, for good. --startup runs once it is ready.
        const fs::path readyFile = home() / ".wm-ready";
        windowManager_ = spawn({which("openbox"), "--startup", "touch '" + readyFile.string() + "'"});
        bool ready = eventually([&] { return fs::exists(readyFile); });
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
    for (const auto& [k, v] : extraEnv)
        env[k] = v;
    return std::make_unique<ChildProcess>(args, env);
}

}  // namespace corvane::testing
