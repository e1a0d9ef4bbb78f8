#pragma once

#include "Protocol/HostError.h"
#include "Support/Bytes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The envelope of every control-channel message: {"type": ..., "reqId": ..., "data": {...}}.
struct ControlMessage {
    static constexpr std::string_view kErrorType = "ERROR";

    std::string type;
    std::optional<std::string> reqId = std::nullopt;  // replies echo the request's; pushes carry none
    nlohmann::json data = nlohmann::json::object();   // always an object; empty when absent

    // No value when the payload is not an envelope (bad JSON, not an object, no string "type").
    // A numeric reqId becomes its decimal text; a "data" that is not an object reads as empty.
    static std::optional<ControlMessage> parse(ByteView json);

    // Compact JSON text: "reqId" only when present, "data" only when not empty. Frame it with
    // ControlFraming::encode before sending.
    Bytes encoded() const;

    // {"type":"ERROR","reqId":...,"data":{"code":...,"message":...,"requestType":...}}
    static ControlMessage error(const HostError& error, std::optional<std::string> reqId,
                                std::optional<std::string> requestType);

    bool operator==(const ControlMessage&) const = default;
};

}  // namespace corvane
