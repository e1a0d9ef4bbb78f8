#pragma once

#include <nlohmann/json.hpp>

namespace corvane {

// A window frame in points.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

// {"x": ..., "y": ..., "width": ..., "height": ...}
inline nlohmann::json jsonObject(const Rect& rect)
{
    return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

}  // namespace corvane
