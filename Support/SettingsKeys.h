#pragma once

#include <string_view>

// Keys of the settings file and their defaults. Renaming a key loses what users have stored under it.
namespace corvane::settings_keys {

inline constexpr std::string_view kPreventDisplaySleep = "preventDisplaySleep";
inline constexpr bool kPreventDisplaySleepDefault = true;
inline constexpr std::string_view kAllowRemoteUnlock = "allowRemoteUnlock";
inline constexpr bool kAllowRemoteUnlockDefault = false;
inline constexpr std::string_view kAutoPrivacyMode = "autoPrivacyMode";
inline constexpr bool kAutoPrivacyModeDefault = true;
inline constexpr std::string_view kLockOnDisconnect = "lockOnDisconnect";
inline constexpr bool kLockOnDisconnectDefault = true;
inline constexpr std::string_view kRestrictFileAccessToHome = "restrictFileAccessToHome";
inline constexpr bool kRestrictFileAccessToHomeDefault = true;
inline constexpr std::string_view kDefaultUploadDirectory = "defaultUploadDirectory";
inline constexpr std::string_view kDefaultUploadDirectoryDefault = "~/Downloads";
inline constexpr std::string_view kSignalingURL = "signalingURL";
inline constexpr std::string_view kTunnelDeviceId = "tunnelDeviceId";

}  // namespace corvane::settings_keys
