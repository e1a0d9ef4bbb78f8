#include "Protocol/Json.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace corvane::JSON {

std::optional<nlohmann::json> parseObject(ByteView text)
{
    bool tooDeep = false;
    // depth counts the containers around the one starting, so the top level is 0.
    nlohmann::json::parser_callback_t limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                              nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start ||
            event == nlohmann::json::parse_event_t::array_start) {
            if (depth >= kMaxNestingDepth) tooDeep = true;
        }
        return !tooDeep;
    };
    auto value = nlohmann::json::parse(text.begin(), text.end(), limitDepth, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

Bytes encode(const nlohmann::json& object)
{
    static constexpr std::string_view kEmpty = "{}";
    if (!object.is_object()) return toBytes(kEmpty);
    try {
        return toBytes(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::exception&) {
        return toBytes(kEmpty);
    }
}

}  // namespace corvane::JSON

namespace corvane {

namespace {

const nlohmann::json* member(const nlohmann::json& data, std::string_view key)
{
    if (!data.is_object()) return nullptr;
    auto found = data.find(key);
    return found == data.end() ? nullptr : &*found;
}

std::optional<double> parseDouble(std::string_view text)
{
    // A leading '+' is a valid literal for clients, though from_chars does not take it.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

}  // namespace

std::optional<bool> boolValue(const nlohmann::json& data, std::string_view key)
{
    const auto* value = member(data, key);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0;
    return std::nullopt;
}

std::optional<std::string> stringValue(const nlohmann::json& data, std::string_view key)
{
    const auto* value = member(data, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> doubleValue(const nlohmann::json& data, std::string_view key)
{
    const auto* value = member(data, key);
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return parseDouble(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::int64_t> integerValue(const nlohmann::json& data, std::string_view key, std::int64_t min,
                                         std::int64_t max)
{
    auto value = doubleValue(data, key);
    if (!value || !std::isfinite(*value) || std::trunc(*value) != *value) return std::nullopt;
    // Both bounds are exact powers of two, so these comparisons are exact.
    constexpr double kLowest = -9223372036854775808.0;  // -2^63
    constexpr double kBeyond = 9223372036854775808.0;   // 2^63
    if (*value < kLowest || *value >= kBeyond) return std::nullopt;
    auto integer = static_cast<std::int64_t>(*value);
    if (integer < min || integer > max) return std::nullopt;
    return integer;
}

}  // namespace corvane
