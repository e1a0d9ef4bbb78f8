#pragma once

#include "Protocol/ErrorCode.h"

#include <exception>
#include <optional>
#include <string>

namespace corvane {

// The host answered a request with ERROR. The code is kept as the host sent it, so a code this
// client does not know yet is still shown to the user.
class ClientError : public std::exception {
public:
    ClientError(std::string code, std::string message);

    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    std::optional<ErrorCode> knownCode() const { return errorCodeFromWire(code_); }

    // "CODE: message"
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string code_;
    std::string message_;
    std::string description_;
};

// The conversation with the host failed: no connection, no answer in time, or bytes that do not
// follow the protocol. The description names the host and port.
class ConnectionError : public std::exception {
public:
    enum class Kind { connect, timeout, closed, protocol };

    ConnectionError(Kind kind, const std::string& endpoint, const std::string& detail);

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    std::string description_;
};

}  // namespace corvane
