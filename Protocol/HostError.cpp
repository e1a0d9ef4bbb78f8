#include "Protocol/HostError.h"

#include <utility>

namespace corvane {

HostError::HostError(ErrorCode code, std::string message)
    : code_(code), message_(std::move(message)), description_(std::string(wireString(code)) + ": " + message_)
{
}

}  // namespace corvane
