#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

// Wire error codes; clients match on the wire strings, so the set and spelling are fixed.
enum class ErrorCode {
    badRequest,
    authRequired,
    authFailed,
    rateLimited,
    notFound,
    permissionDenied,
    accessDenied,
    timeout,
    internal,
    unsupported,
    alreadyExists,
    diskFull,
    ioError,
    checksumMismatch,
    sizeMismatch,
    outOfOrder,
    cancelled,
    unknownTransfer,
    unlockFailed,
    unlockDisabled,
};

inline constexpr std::array<ErrorCode, 20> kAllErrorCodes{
    ErrorCode::badRequest, ErrorCode::authRequired,     ErrorCode::authFailed,    ErrorCode::rateLimited,
    ErrorCode::notFound,   ErrorCode::permissionDenied, ErrorCode::accessDenied,  ErrorCode::timeout,
    ErrorCode::internal,   ErrorCode::unsupported,      ErrorCode::alreadyExists, ErrorCode::diskFull,
    ErrorCode::ioError,    ErrorCode::checksumMismatch, ErrorCode::sizeMismatch,  ErrorCode::outOfOrder,
    ErrorCode::cancelled,  ErrorCode::unknownTransfer,  ErrorCode::unlockFailed,  ErrorCode::unlockDisabled,
};

// "BAD_REQUEST", "AUTH_REQUIRED", ...
std::string_view wireString(ErrorCode code);

// Exact, case-sensitive match; any other text gives no code.
std::optional<ErrorCode> errorCodeFromWire(std::string_view wire);

}  // namespace corvane
