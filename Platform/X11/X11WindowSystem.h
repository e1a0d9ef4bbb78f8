#pragma once

#include "Windows/WindowSystem.h"

#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// Windows of the running EWMH window manager. One display connection, used under one mutex
// (Xlib is not thread-safe without XInitThreads). Window ids are X window ids of client windows.
// Xlib stays out of this header: its macros (None, Bool, Status) break other code.
class X11WindowSystem : public WindowSystem {
public:
    // `displayName` empty: $DISPLAY. Throws std::runtime_error when the display cannot be opened.
    explicit X11WindowSystem(const std::string& displayName = {});
    ~X11WindowSystem() override;

    std::vector<WindowInfo> listWindows() override;
    std::optional<WindowInfo> window(std::uint32_t id) override;
    bool canControlWindows() override;
    int move(std::uint32_t id, double x, double y) override;
    int resize(std::uint32_t id, double width, double height) override;
    bool activate(std::uint32_t id) override;

private:
    struct State;
    std::mutex mutex_;
    std::unique_ptr<State> state_;  // under mutex_
};

}  // namespace corvane
