#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

// Numbers and client-visible texts of remote unlock. Clients match on the messages.
namespace corvane {

inline constexpr std::size_t kUnlockSessionKeySize = 32;

inline constexpr int kUnlockMaxFailures = 3;
inline constexpr std::chrono::seconds kUnlockLockout{300};
// One second past the lock-out, so the second host-state push already sees it lapsed.
inline constexpr std::chrono::seconds kUnlockLockoutEndBroadcastDelay{301};

inline constexpr std::chrono::milliseconds kUnlockWakeSettle{1000};
inline constexpr std::chrono::milliseconds kUnlockKeystrokeGap{50};
inline constexpr std::chrono::milliseconds kUnlockWatchDuration{6000};
inline constexpr std::chrono::milliseconds kUnlockWatchInterval{250};

inline constexpr std::string_view kUnlockDisabledMessage = "remote unlock is turned off on this Mac";
inline constexpr std::string_view kUnlockLockedOutMessage =
    "too many failed unlock attempts, try again later";
inline constexpr std::string_view kUnlockBusyMessage = "an unlock attempt is already in progress";
inline constexpr std::string_view kUnlockUndecryptableMessage = "cannot decrypt ciphertext";
inline constexpr std::string_view kUnlockStillLockedMessage = "the Mac is still locked (wrong password?)";

}  // namespace corvane
