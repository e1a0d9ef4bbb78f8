#pragma once

#include "Protocol/ErrorCode.h"

#include <exception>
#include <string>

namespace corvane {

// The error of every host operation whose failure a client sees; servers turn it into an ERROR
// reply, an abort frame or a close notice carrying the code's wire string and the message.
class HostError : public std::exception {
public:
    HostError(ErrorCode code, std::string message);

    ErrorCode code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

    // "BAD_REQUEST: windowId, width, height required"
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const HostError& other) const
    {
        return code_ == other.code_ && message_ == other.message_;
    }

private:
    ErrorCode code_;
    std::string message_;
    std::string description_;
};

}  // namespace corvane
