#pragma once

#include "Protocol/Rect.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// One window as a client sees it.
struct WindowSnapshot {
    std::uint32_t windowId = 0;  // the X window id of the client window
    std::int32_t pid = 0;
    std::optional<std::string> bundleId;  // desktop-file id of the owning application, when known
    std::string title;
    Rect frame;  // client area in root-window coordinates
    bool isOnScreen = false;

    bool operator==(const WindowSnapshot&) const = default;
};

// {"windowId", "pid", "title", "frame": {x, y, width, height}, "isOnScreen"} and "bundleId" when known.
nlohmann::json json(const WindowSnapshot& window);
nlohmann::json json(const std::vector<WindowSnapshot>& windows);

}  // namespace corvane
