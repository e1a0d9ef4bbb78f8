#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace corvane::media {

inline constexpr std::size_t kMaxFramesInFlight = 3;
// Ping echoes waiting in the connection; a client that pings without reading is not echoed further.
inline constexpr std::size_t kMaxPingsInFlight = 16;

inline constexpr std::chrono::milliseconds kRefusalCloseDelay{300};
inline constexpr std::chrono::milliseconds kCloseDelay{200};
// Lets a window manager finish raising a window before the event that needed it.
inline constexpr std::chrono::milliseconds kActivationPause{80};

// Hello defaults and bounds.
inline constexpr std::int64_t kDefaultFps = 30;
inline constexpr std::int64_t kMinFps = 1;
inline constexpr std::int64_t kMaxFps = 60;
inline constexpr std::int64_t kDefaultBitrateKbps = 6000;
inline constexpr std::int64_t kMinBitrateKbps = 300;
inline constexpr std::int64_t kMaxBitrateKbps = 50000;
inline constexpr std::int64_t kDefaultMaxWidth = 3840;
inline constexpr std::int64_t kDefaultMaxHeight = 2160;
inline constexpr std::int64_t kMinVideoSide = 64;

namespace key {
inline constexpr std::string_view kSessionToken = "sessionToken";
inline constexpr std::string_view kWindowId = "windowId";
inline constexpr std::string_view kFocusOnInput = "focusOnInput";
inline constexpr std::string_view kFps = "fps";
inline constexpr std::string_view kBitrateKbps = "bitrateKbps";
inline constexpr std::string_view kMaxWidth = "maxWidth";
inline constexpr std::string_view kMaxHeight = "maxHeight";
}  // namespace key

namespace text {
inline constexpr std::string_view kHelloExpected = "CHANNEL_HELLO expected";
inline constexpr std::string_view kInvalidToken = "invalid sessionToken";
inline constexpr std::string_view kWindowIdRequired = "windowId required";
inline constexpr std::string_view kInvalidValuePrefix = "invalid ";  // + the key
inline constexpr std::string_view kHostStopped = "host stopped";
}  // namespace text

namespace reason {
inline constexpr std::string_view kSessionEnded = "SESSION_ENDED";
inline constexpr std::string_view kPermissionDenied = "PERMISSION_DENIED";
inline constexpr std::string_view kCaptureFailed = "CAPTURE_FAILED";
inline constexpr std::string_view kWindowClosed = "WINDOW_CLOSED";
}  // namespace reason

}  // namespace corvane::media
