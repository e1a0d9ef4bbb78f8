#pragma once

#include <chrono>

namespace corvane::windows {

// Windows smaller than this on either side are decorations or helpers, never listed.
inline constexpr double kMinListedSide = 50;
// A resize never makes a window smaller than this on either side.
inline constexpr double kMinResizeSide = 50;

// How long a launch may wait for the application's first on-screen window, and how often it looks.
inline constexpr std::chrono::milliseconds kMaxLaunchWait{20000};
inline constexpr std::chrono::milliseconds kLaunchPollInterval{300};

// Localisation key of the refusal when the host may not control other windows.
inline constexpr const char* kAccessibilityRequiredKey =
    "需要在 系统设置 > 隐私与安全性 > 辅助功能 中授权 CorvaneHost";

}  // namespace corvane::windows
