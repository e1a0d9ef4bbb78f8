#pragma once

#include <string_view>

// Fixed texts both ends of a connection must agree on. Changing any of them breaks every client.
namespace corvane::labels {

inline constexpr std::string_view kPasswordHashPrefix = "corvane-1:";
inline constexpr std::string_view kTunnelKeyLabel = "corvane tunnel v1.0";
inline constexpr std::string_view kUnlockKeyLabel = "corvane-unlock-1";
inline constexpr std::string_view kUnlockAssociatedDataLabel = "corvane-pw-v1";

inline constexpr std::string_view kKeychainService = "com.corvane.host";
inline constexpr std::string_view kAccessPasswordAccount = "access-password";
inline constexpr std::string_view kTunnelSecretAccount = "tunnel-secret";
inline constexpr std::string_view kLogSubsystem = "com.corvane.host";

static_assert(kPasswordHashPrefix.size() == 10 && kPasswordHashPrefix.back() == ':');
static_assert(kTunnelKeyLabel.size() == 19);
static_assert(kUnlockKeyLabel.size() == 16);
static_assert(kUnlockAssociatedDataLabel.size() == 13);

}  // namespace corvane::labels
