/*
 * Builds transport errors through named factories that fix the kind and message text. Fields that
 * a kind does not use stay zero or empty, so equal errors compare equal.
 */
#include "Network/TransportError.h"

#include <utility>

namespace corvane {

TransportError::TransportError(Kind kind, std::int64_t size, std::string reason,
                               const std::string& description)
    : std::runtime_error(description), kind_(kind), size_(size), reason_(std::move(reason))
{
}

TransportError TransportError::frameTooLarge(std::int64_t bytes)
{
    // A negative count is printed as it stands: -1 gives "frame too large: -1 bytes".
    return {Kind::frameTooLarge, bytes, {}, "frame too large: " + std::to_string(bytes) + " bytes"};
}

TransportError TransportError::listenerFailed(const std::string& reason)
{
    return {Kind::listenerFailed, 0, reason, "listener failed: " + reason};
}

TransportError TransportError::closed()
{
    return {Kind::closed, 0, {}, "connection closed"};
}

}  // namespace corvane
