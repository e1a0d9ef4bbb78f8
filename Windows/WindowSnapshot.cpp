#include "Windows/WindowSnapshot.h"

namespace corvane {

nlohmann::json json(const WindowSnapshot& window)
{
    nlohmann::json object{{"windowId", window.windowId},
                          {"pid", window.pid},
                          {"title", window.title},
                          {"frame", jsonObject(window.frame)},
                          {"isOnScreen", window.isOnScreen}};
    if (window.bundleId) object["bundleId"] = *window.bundleId;
    return object;
}

nlohmann::json json(const std::vector<WindowSnapshot>& windows)
{
    auto array = nlohmann::json::array();
    for (const auto& window : windows)
        array.push_back(json(window));
    return array;
}

}  // namespace corvane
