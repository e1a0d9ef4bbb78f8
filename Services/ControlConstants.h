#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Numbers and wire texts of the control channel's handshake and session rules.
namespace corvane::control {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::size_t kNonceLength = 32;
inline constexpr std::size_t kSessionTokenBytes = 16;  // 32 hexadecimal characters on the wire

// The fifth consecutive wrong proof locks new logins out.
inline constexpr int kMaxConsecutiveAuthFailures = 5;
inline constexpr std::chrono::seconds kAuthLockoutDuration{60};

// Time for the last reply to reach the peer before a refused connection is cancelled.
inline constexpr std::chrono::milliseconds kRefusalCloseDelay{500};
// An unauthenticated connection gets this long to send its HELLO.
inline constexpr std::chrono::seconds kHelloDeadline{30};
// Connections that have not completed HELLO, at once; the next is refused.
inline constexpr std::size_t kMaxPendingHellos = 64;
// The refusal of over-the-bound connections is logged at most this often.
inline constexpr std::chrono::seconds kPendingRefusalLogInterval{60};

// Client names are shown in lists and logs; a longer one is cut.
inline constexpr std::size_t kMaxClientNameBytes = 256;

// Ports announced in HELLO_ACK whatever the listeners use: clients address channels by these.
inline constexpr std::uint16_t kAnnouncedControlPort = 8900;
inline constexpr std::uint16_t kAnnouncedMediaPort = 8901;
inline constexpr std::uint16_t kAnnouncedFilePort = 8902;

namespace type {
inline constexpr std::string_view kChallenge = "CHALLENGE";
inline constexpr std::string_view kHello = "HELLO";
inline constexpr std::string_view kHelloAck = "HELLO_ACK";
inline constexpr std::string_view kPing = "PING";
inline constexpr std::string_view kPong = "PONG";
inline constexpr std::string_view kHostState = "HOST_STATE";
}  // namespace type

// The requests handed to ControlCommands once a session exists.
inline constexpr std::array<std::string_view, 9> kCommandTypes{
    "GET_APPS",      "LAUNCH_APP",    "LIST_WINDOWS",  "RESIZE_WINDOW",    "LIST_DIR",
    "SET_CLIPBOARD", "GET_CLIPBOARD", "UNLOCK_SCREEN", "SET_PRIVACY_MODE",
};

namespace text {
inline constexpr std::string_view kLockedOut = "too many failed attempts, try again later";
inline constexpr std::string_view kTooManyPending =
    "too many connections awaiting authentication, try again later";
inline constexpr std::string_view kHelloTimeout = "no HELLO received in time";
inline constexpr std::string_view kInvalidEnvelope = "invalid JSON envelope";
inline constexpr std::string_view kAlreadyAuthenticated = "already authenticated";
inline constexpr std::string_view kInvalidPassword = "invalid password";
inline constexpr std::string_view kSendHelloFirst = "send HELLO first";
inline constexpr std::string_view kUnknownTypePrefix = "unknown type ";
inline constexpr std::string_view kUnknownClientName = "Unknown";
inline constexpr std::string_view kUnknownClientType = "unknown";
}  // namespace text

// The application notification that re-pushes HOST_STATE.
inline constexpr std::string_view kHostStateChangedNotification = "CorvaneHost.hostStateChanged";

}  // namespace corvane::control
