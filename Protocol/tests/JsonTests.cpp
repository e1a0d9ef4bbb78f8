#include "Protocol/Json.h"
#include "Protocol/Rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace corvane {
namespace {

using nlohmann::json;

json object(std::string_view text)
{
    return json::parse(text);
}

TEST(JsonEncodeTest, CompactTextOrEmptyObject)
{
    EXPECT_EQ(toString(JSON::encode(json{{"a", 1}, {"b", json::array({true, nullptr})}})),
              R"({"a":1,"b":[true,null]})");
    EXPECT_EQ(toString(JSON::encode(json::object())), "{}");
    EXPECT_EQ(toString(JSON::encode(json{{"bad", "\xff\xfe"}})), "{}");
    EXPECT_EQ(toString(JSON::encode(json::array({1}))), "{}");
    EXPECT_EQ(toString(JSON::encode(json())), "{}");
}

TEST(JsonParseObjectTest, OnlyObjectsWithinDepth)
{
    EXPECT_TRUE(JSON::parseObject(asBytes(R"({"a":[{}]})")));
    EXPECT_FALSE(JSON::parseObject(asBytes("[]")));
    EXPECT_FALSE(JSON::parseObject(asBytes("null")));
    EXPECT_FALSE(JSON::parseObject(asBytes("{")));
    std::string deep = std::string(JSON::kMaxNestingDepth, '{');
    EXPECT_FALSE(JSON::parseObject(asBytes(deep)));
}

TEST(JsonAccessorTest, BoolValue)
{
    const auto data = object(R"({"t":true,"f":false,"one":1,"zero":0,"neg":-3,"half":0.5,"fzero":0.0,
                                 "big":18446744073709551615,"s":"true","n":null,"a":[1],"o":{}})");
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"t", true},
        {"f", false},
        {"one", true},
        {"zero", false},
        {"neg", true},
        {"half", true},
        {"fzero", false},
        {"big", true},
        {"s", std::nullopt},
        {"n", std::nullopt},
        {"a", std::nullopt},
        {"o", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(boolValue(data, key), expected) << key;
}

TEST(JsonAccessorTest, StringValue)
{
    const auto data = object(R"({"s":"hi","e":"","n":1,"b":true,"z":null})");
    EXPECT_EQ(stringValue(data, "s"), "hi");
    EXPECT_EQ(stringValue(data, "e"), "");
    for (const char* key : {"n", "b", "z", "missing"})
        EXPECT_FALSE(stringValue(data, key)) << key;
}

TEST(JsonAccessorTest, DoubleValue)
{
    const auto data =
        object(R"({"i":3,"neg":-2,"f":2.25,"s":"3.5","exp":"1e3","plus":"+4","sp":" 1","x":"abc",
                                 "half":"3.5x","empty":"","hex":"0x10","b":true,"z":null,"a":[1],
                                 "huge":"1e400","pm":"+-1"})");
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"i", 3.0},
        {"neg", -2.0},
        {"f", 2.25},
        {"s", 3.5},
        {"exp", 1000.0},
        {"plus", 4.0},
        {"sp", std::nullopt},
        {"x", std::nullopt},
        {"half", std::nullopt},
        {"empty", std::nullopt},
        {"hex", std::nullopt},
        {"b", std::nullopt},
        {"z", std::nullopt},
        {"a", std::nullopt},
        {"huge", std::nullopt},
        {"pm", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(doubleValue(data, key), expected) << key;
    const auto nan = doubleValue(object(R"({"v":"nan"})"), "v");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(JsonAccessorTest, AccessorsOnNonObjectsGiveNoValue)
{
    for (const json& notObject : {json(), json::array({1}), json("x"), json(5)}) {
        EXPECT_FALSE(boolValue(notObject, "x"));
        EXPECT_FALSE(stringValue(notObject, "x"));
        EXPECT_FALSE(doubleValue(notObject, "x"));
        EXPECT_FALSE(integerValue(notObject, "x", 0, 10));
    }
}

struct IntegerCase {
    const char* json;
    std::int64_t min;
    std::int64_t max;
    std::optional<std::int64_t> expected;
};

TEST(JsonAccessorTest, IntegerValueRefusesWhatCannotConvert)
{
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const IntegerCase cases[] = {
        {R"(1e30)", kMin, kMax, std::nullopt},
        {R"(-1e30)", kMin, kMax, std::nullopt},
        {R"(-1)", 0, 100, std::nullopt},
        {R"(-1)", -5, 5, -1},
        {R"("1e400")", kMin, kMax, std::nullopt},
        {R"("-1e400")", kMin, kMax, std::nullopt},
        {R"("NaN")", kMin, kMax, std::nullopt},
        {R"("inf")", kMin, kMax, std::nullopt},
        {R"(9007199254740992)", 0, kMax, 9007199254740992},
        {R"(9223372036854775807)", kMin, kMax, std::nullopt},  // rounds to 2^63 as a double
        {R"(-9223372036854775808)", kMin, kMax, kMin},
        {R"(42.0)", 0, 100, 42},
        {R"(42.5)", 0, 100, std::nullopt},
        {R"("12")", 0, 100, 12},
        {R"(100)", 0, 100, 100},
        {R"(101)", 0, 100, std::nullopt},
        {R"(0)", 0, 0, 0},
        {R"(-0.0)", 0, 0, 0},
        {R"(true)", 0, 1, std::nullopt},
        {R"(null)", 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto data = object(std::string(R"({"v":)") + c.json + "}");
        EXPECT_EQ(integerValue(data, "v", c.min, c.max), c.expected) << c.json;
    }
}

TEST(RectTest, JsonObjectHasFourNumbers)
{
    EXPECT_EQ(jsonObject(Rect{1.5, -2, 800, 600}),
              (json{{"x", 1.5}, {"y", -2.0}, {"width", 800.0}, {"height", 600.0}}));
}

}  // namespace
}  // namespace corvane
