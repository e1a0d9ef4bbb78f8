#include "App/Client/ClientError.h"

#include <utility>

namespace corvane {

ClientError::ClientError(std::string code, std::string message)
    : code_(std::move(code)), message_(std::move(message)), description_(code_ + ": " + message_)
{
}

namespace {

std::string describe(ConnectionError::Kind kind, const std::string& endpoint, const std::string& detail)
{
    switch (kind) {
        case ConnectionError::Kind::connect:
            return "cannot connect to " + endpoint + ": " + detail;
        case ConnectionError::Kind::timeout:
            return "no answer from " + endpoint + " within the timeout: " + detail;
        case ConnectionError::Kind::closed:
            return "connection to " + endpoint + " closed: " + detail;
        case ConnectionError::Kind::protocol:
            return "protocol error from " + endpoint + ": " + detail;
    }
    return endpoint + ": " + detail;
}

}  // namespace

ConnectionError::ConnectionError(Kind kind, const std::string& endpoint, const std::string& detail)
    : kind_(kind), description_(describe(kind, endpoint, detail))
{
}

}  // namespace corvane
