#pragma once

#include "Protocol/HostError.h"
#include "Services/ClientSession.h"
#include "Support/Crypto.h"
#include "Support/Errors.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class ControlConnectionHandler;

// How a command answers its request. Copyable, usable from any thread and at any later time; it holds
// its connection weakly, so once the connection has ended every reply is dropped.
class ReplyContext {
public:
    ReplyContext(std::weak_ptr<ControlConnectionHandler> handler, std::optional<std::string> reqId,
                 std::string requestType);

    const std::optional<std::string>& reqId() const { return reqId_; }
    const std::string& requestType() const { return requestType_; }

    // Null once the connection has ended.
    ClientSessionPtr session() const;
    // The per-session key for unlock ciphertexts; none without a session or readable password.
    std::optional<crypto::SymmetricKey> unlockKey() const;
    bool isConnected() const;

    // A typed reply carrying the request's reqId.
    void reply(std::string_view type, nlohmann::json data = nlohmann::json::object()) const;
    // ERROR with the code and message of a HostError; INTERNAL and the description for anything else.
    void fail(const HostError& error) const;
    void fail(const ErrorPtr& error) const;

private:
    std::weak_ptr<ControlConnectionHandler> handler_;
    std::optional<std::string> reqId_;
    std::string requestType_;
};

}  // namespace corvane
