#include "Protocol/ControlMessage.h"

#include "Protocol/Json.h"

#include <cmath>
#include <utility>

namespace corvane {

namespace {

constexpr const char* kTypeKey = "type";
constexpr const char* kReqIdKey = "reqId";
constexpr const char* kDataKey = "data";

std::optional<std::string> requestIdText(const nlohmann::json& value)
{
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    // The parser refuses non-finite literals; the check guards values built in code.
    if (value.is_number_float() && std::isfinite(value.get<double>())) return value.dump();
    return std::nullopt;
}

}  // namespace

std::optional<ControlMessage> ControlMessage::parse(ByteView json)
{
    auto object = JSON::parseObject(json);
    if (!object) return std::nullopt;

    auto type = object->find(kTypeKey);
    if (type == object->end() || !type->is_string()) return std::nullopt;

    ControlMessage message;
    message.type = type->get<std::string>();
    if (auto reqId = object->find(kReqIdKey); reqId != object->end()) message.reqId = requestIdText(*reqId);
    if (auto data = object->find(kDataKey); data != object->end() && data->is_object()) {
        message.data = std::move(*data);
    }
    return message;
}

Bytes ControlMessage::encoded() const
{
    nlohmann::json object = nlohmann::json::object();
    object[kTypeKey] = type;
    if (reqId) object[kReqIdKey] = *reqId;
    if (data.is_object() && !data.empty()) object[kDataKey] = data;
    return JSON::encode(object);
}

ControlMessage ControlMessage::error(const HostError& error, std::optional<std::string> reqId,
                                     std::optional<std::string> requestType)
{
    ControlMessage reply;
    reply.type = std::string(kErrorType);
    reply.reqId = std::move(reqId);
    reply.data["code"] = std::string(wireString(error.code()));
    reply.data["message"] = error.message();
    if (requestType) reply.data["requestType"] = std::move(*requestType);
    return reply;
}

}  // namespace corvane
