#pragma once

#include "support/Process.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace corvane::testing {

inline bool displayNumberFree(int number)
{
    return !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
           !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock");
}

// An Xvfb on a free display number, stopped (by its pid) on destruction.
class XvfbServer {
public:
    XvfbServer()
    {
        using namespace std::chrono_literals;
        std::mt19937 rng(std::random_device{}());
        std::uniform_int_distribution<int> pick(200, 900);
        for (int attempt = 0; attempt < 10 && !process_; ++attempt) {
            int number = pick(rng);
            if (!displayNumberFree(number)) continue;
            auto process = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/usr/bin/Xvfb", ":" + std::to_string(number), "-nolisten", "tcp",
                                         "-screen", "0", "640x480x24"});
            auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
            // Another test may have taken the number meanwhile: Xvfb then exits, and we try the next.
            for (int i = 0; i < 200 && !std::filesystem::exists(socket) && !process->wait(0ms); ++i)
                std::this_thread::sleep_for(25ms);
            if (std::filesystem::exists(socket) && !process->wait(0ms)) {
                name_ = ":" + std::to_string(number);
                process_ = std::move(process);
            }
        }
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return process_ != nullptr; }
    const std::string& name() const { return name_; }

    void stop()
    {
        using namespace std::chrono_literals;
        if (!process_) return;
        process_->signal(SIGTERM);
        if (!process_->wait(5s)) process_->signal(SIGKILL);
        process_.reset();
    }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string name_;
};

}  // namespace corvane::testing
