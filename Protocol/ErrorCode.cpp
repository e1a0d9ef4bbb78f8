#include "Protocol/ErrorCode.h"

#include <utility>

namespace corvane {

namespace {

constexpr std::array<std::pair<ErrorCode, std::string_view>, kAllErrorCodes.size()> kWireStrings{{
    {ErrorCode::badRequest, "BAD_REQUEST"},
    {ErrorCode::authRequired, "AUTH_REQUIRED"},
    {ErrorCode::authFailed, "AUTH_FAILED"},
    {ErrorCode::rateLimited, "RATE_LIMITED"},
    {ErrorCode::notFound, "NOT_FOUND"},
    {ErrorCode::permissionDenied, "PERMISSION_DENIED"},
    {ErrorCode::accessDenied, "ACCESS_DENIED"},
    {ErrorCode::timeout, "TIMEOUT"},
    {ErrorCode::internal, "INTERNAL"},
    {ErrorCode::unsupported, "UNSUPPORTED"},
    {ErrorCode::alreadyExists, "ALREADY_EXISTS"},
    {ErrorCode::diskFull, "DISK_FULL"},
    {ErrorCode::ioError, "IO_ERROR"},
    {ErrorCode::checksumMismatch, "CHECKSUM_MISMATCH"},
    {ErrorCode::sizeMismatch, "SIZE_MISMATCH"},
    {ErrorCode::outOfOrder, "OUT_OF_ORDER"},
    {ErrorCode::cancelled, "CANCELLED"},
    {ErrorCode::unknownTransfer, "UNKNOWN_TRANSFER"},
    {ErrorCode::unlockFailed, "UNLOCK_FAILED"},
    {ErrorCode::unlockDisabled, "UNLOCK_DISABLED"},
}};

}  // namespace

std::string_view wireString(ErrorCode code)
{
    for (const auto& [candidate, wire] : kWireStrings) {
        if (candidate == code) return wire;
    }
    return "INTERNAL";  // unreachable for a declared case
}

std::optional<ErrorCode> errorCodeFromWire(std::string_view wire)
{
    for (const auto& [code, candidate] : kWireStrings) {
        if (candidate == wire) return code;
    }
    return std::nullopt;
}

}  // namespace corvane
