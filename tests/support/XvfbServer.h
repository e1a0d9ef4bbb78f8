#pragma once

#include "support/XSession.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace corvane::testing {

inline bool displayNumberFree(int number)
{
    return !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
           !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock");
}

// An Xvfb on a display it chooses itself, stopped (by its pid) on destruction.
class XvfbServer {
public:
    XvfbServer()
    {
        auto display = startXvfb(process_, "640x480x24");
        if (display) {
            name_ = *display;
        } else {
            process_.reset();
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
