#pragma once

#include "Support/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::JSON {

// Deeper documents are refused: copying, comparing and serialising nlohmann values recurses, so a
// peer could otherwise exhaust the stack with a few megabytes of brackets.
inline constexpr int kMaxNestingDepth = 64;

// The object in `text` (strict UTF-8 JSON), or no value for a syntax error, a top-level value that
// is not an object, or nesting deeper than kMaxNestingDepth. Never throws on any input.
std::optional<nlohmann::json> parseObject(ByteView text);

// Compact text of an object; the two bytes "{}" when it cannot be serialised (a string that is
// not valid UTF-8, or a value that is not an object).
Bytes encode(const nlohmann::json& object);

}  // namespace corvane::JSON

namespace corvane {

// Typed reads from a data object. A missing key, a non-object `data` or a value of another kind
// gives no value; none of them throws.

// A boolean, or a number (0 is false, any other number true). The string "true" gives no value.
std::optional<bool> boolValue(const nlohmann::json& data, std::string_view key);

// Only a JSON string.
std::optional<std::string> stringValue(const nlohmann::json& data, std::string_view key);

// A number, or a string holding a whole floating-point literal ("12.5", "1e3", "nan", "inf").
std::optional<double> doubleValue(const nlohmann::json& data, std::string_view key);

// The value through doubleValue's rules, when it is finite, integral and within [min, max].
// The only sanctioned double-to-integer conversion: casting an out-of-range double is undefined.
std::optional<std::int64_t> integerValue(const nlohmann::json& data, std::string_view key, std::int64_t min,
                                         std::int64_t max);

}  // namespace corvane
