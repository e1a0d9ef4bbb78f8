#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Wire names, limits and texts of the control commands an authenticated client sends.
namespace corvane::control {

namespace command {
inline constexpr std::string_view kGetApps = "GET_APPS";
inline constexpr std::string_view kLaunchApp = "LAUNCH_APP";
inline constexpr std::string_view kListWindows = "LIST_WINDOWS";
inline constexpr std::string_view kResizeWindow = "RESIZE_WINDOW";
inline constexpr std::string_view kListDir = "LIST_DIR";
inline constexpr std::string_view kSetClipboard = "SET_CLIPBOARD";
inline constexpr std::string_view kGetClipboard = "GET_CLIPBOARD";
inline constexpr std::string_view kUnlockScreen = "UNLOCK_SCREEN";
inline constexpr std::string_view kSetPrivacyMode = "SET_PRIVACY_MODE";
}  // namespace command

namespace reply {
inline constexpr std::string_view kAppList = "APP_LIST";
inline constexpr std::string_view kAppLaunched = "APP_LAUNCHED";
inline constexpr std::string_view kWindowList = "WINDOW_LIST";
inline constexpr std::string_view kWindowResized = "WINDOW_RESIZED";
inline constexpr std::string_view kDirContent = "DIR_CONTENT";
inline constexpr std::string_view kClipboardSet = "CLIPBOARD_SET";
inline constexpr std::string_view kClipboard = "CLIPBOARD";
inline constexpr std::string_view kUnlockResult = "UNLOCK_RESULT";
inline constexpr std::string_view kPrivacyModeSet = "PRIVACY_MODE_SET";
}  // namespace reply

// How long LAUNCH_APP waits for windows when the client does not say.
inline constexpr std::int64_t kDefaultLaunchWaitMs = 8000;
// A larger wait is cut to this; the launcher has a tighter bound of its own.
inline constexpr std::int64_t kMaxLaunchWaitMs = 60000;
// Launches block for seconds; at most this many run at once, and this many more may wait.
inline constexpr std::size_t kLaunchThreads = 2;
inline constexpr std::size_t kMaxQueuedLaunches = 8;

// The largest X window number a client may name.
inline constexpr std::int64_t kMaxWindowId = 4294967295;

namespace text {
inline constexpr std::string_view kResizeFieldsRequired = "windowId, width, height required";
inline constexpr std::string_view kInvalidOrigin = "x, y must be finite numbers";
inline constexpr std::string_view kInvalidLaunchWait = "waitForWindowMs must be a finite number";
inline constexpr std::string_view kTooManyLaunches = "too many launches in progress, try again later";
inline constexpr std::string_view kCiphertextRequired = "ciphertext required";
inline constexpr std::string_view kEnabledRequired = "enabled required";
inline constexpr std::string_view kUnavailable = " is not available on this host";
// Localisation keys.
inline constexpr std::string_view kScreenRecordingRequiredKey = "需要屏幕录制权限";
inline constexpr std::string_view kPrivacyNeedsAccessibilityKey = "黑屏模式需要辅助功能权限";
}  // namespace text

}  // namespace corvane::control
