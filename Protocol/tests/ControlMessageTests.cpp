#include "Protocol/ControlMessage.h"
#include "Protocol/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

using nlohmann::json;

std::optional<ControlMessage> parseText(std::string_view text)
{
    return ControlMessage::parse(asBytes(text));
}

json encodedJson(const ControlMessage& message)
{
    return json::parse(toString(message.encoded()));
}

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<std::string> type;  // nullopt: not an envelope
    std::optional<std::string> reqId = std::nullopt;
    json data = json::object();
};

class ControlMessageParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ControlMessageParseTest, Parses)
{
    const auto& c = GetParam();
    auto message = parseText(c.text);
    if (!c.type) {
        EXPECT_FALSE(message);
        return;
    }
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, *c.type);
    EXPECT_EQ(message->reqId, c.reqId);
    EXPECT_EQ(message->data, c.data);
    EXPECT_TRUE(message->data.is_object());
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, ControlMessageParseTest,
    ::testing::Values(ParseCase{"full", R"({"type":"HELLO","reqId":"a1","data":{"proof":"ff"}})", "HELLO",
                                "a1", json{{"proof", "ff"}}},
                      ParseCase{"numericReqId", R"({"type":"PING","reqId":5})", "PING", "5"},
                      ParseCase{"negativeReqId", R"({"type":"PING","reqId":-42})", "PING", "-42"},
                      ParseCase{"hugeUnsignedReqId", R"({"type":"PING","reqId":18446744073709551615})",
                                "PING", "18446744073709551615"},
                      ParseCase{"floatReqId", R"({"type":"PING","reqId":2.5})", "PING", "2.5"},
                      ParseCase{"boolReqIdIgnored", R"({"type":"PING","reqId":true})", "PING"},
                      ParseCase{"nullReqIdIgnored", R"({"type":"PING","reqId":null})", "PING"},
                      ParseCase{"arrayDataIsEmpty", R"({"type":"PING","data":[1,2]})", "PING"},
                      ParseCase{"stringDataIsEmpty", R"({"type":"PING","data":"x"})", "PING"},
                      ParseCase{"emptyTypeAccepted", R"({"type":""})", ""},
                      ParseCase{"otherKeysIgnored", R"({"type":"X","extra":{"a":1}})", "X"},
                      ParseCase{"duplicateKeyLastWins", R"({"type":"A","type":"B"})", "B"},
                      ParseCase{"unicodeType", "{\"type\":\"\xE4\xBD\xA0\\u597d\"}",
                                "\xE4\xBD\xA0\xE5\xA5\xBD"},
                      ParseCase{"missingType", R"({"reqId":"1"})", std::nullopt},
                      ParseCase{"numericType", R"({"type":1})", std::nullopt},
                      ParseCase{"nullType", R"({"type":null})", std::nullopt},
                      ParseCase{"topLevelArray", "[1,2]", std::nullopt},
                      ParseCase{"topLevelString", R"("PING")", std::nullopt},
                      ParseCase{"empty", "", std::nullopt},
                      ParseCase{"truncated", R"({"type":"PING")", std::nullopt},
                      ParseCase{"trailingGarbage", R"({"type":"PING"} x)", std::nullopt},
                      ParseCase{"invalidUtf8", "{\"type\":\"\xff\"}", std::nullopt},
                      ParseCase{"loneSurrogate", R"({"type":"\ud800"})", std::nullopt},
                      ParseCase{"numberOverflow", R"({"type":"PING","data":{"x":1e400}})", std::nullopt},
                      ParseCase{"comment", R"({"type":"PING"} // hi)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlMessageTest, NestingIsBoundedWithoutCrashing)
{
    auto nested = [](int depth) {
        std::string text = R"({"type":"PING","data":{"x":)";
        text += std::string(static_cast<std::size_t>(depth), '[') +
                std::string(static_cast<std::size_t>(depth), ']');
        return text + "}}";
    };
    // The envelope and data account for two levels.
    EXPECT_TRUE(parseText(nested(JSON::kMaxNestingDepth - 2)));
    EXPECT_FALSE(parseText(nested(JSON::kMaxNestingDepth - 1)));
    EXPECT_FALSE(parseText(nested(1'000'000)));
}

TEST(ControlMessageTest, EncodingOmitsAbsentReqIdAndEmptyData)
{
    const auto bare = encodedJson(ControlMessage{.type = "PONG"});
    EXPECT_EQ(bare, (json{{"type", "PONG"}}));

    ControlMessage full{"HELLO_ACK", "9", json{{"sessionToken", "ab"}, {"n", 3}}};
    EXPECT_EQ(encodedJson(full), (json{{"type", "HELLO_ACK"}, {"reqId", "9"}, {"data", full.data}}));
    EXPECT_EQ(toString(ControlMessage{.type = "PONG"}.encoded()), R"({"type":"PONG"})");
}

TEST(ControlMessageTest, EncodeThenParseRoundTrips)
{
    ControlMessage message{
        "LIST_DIR", "x-1",
        json{{"path", "/tmp/\xE6\x96\x87"}, {"n", -7}, {"f", 0.1}, {"a", json::array({1, "b"})}}};
    auto parsed = ControlMessage::parse(message.encoded());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, message);
}

TEST(ControlMessageTest, UnserialisableMessageEncodesAsEmptyObject)
{
    EXPECT_EQ(toString(ControlMessage{.type = "PING\xff"}.encoded()), "{}");
    EXPECT_EQ(toString(ControlMessage{"PING", std::nullopt, json{{"s", "\xc3"}}}.encoded()), "{}");
    // The receiver sees an envelope without a type.
    EXPECT_FALSE(parseText("{}"));
}

TEST(ControlMessageTest, ErrorReplyShape)
{
    auto reply =
        ControlMessage::error(HostError(ErrorCode::authRequired, "send HELLO first"), "7", "GET_APPS");
    EXPECT_EQ(encodedJson(reply), json::parse(R"({"type":"ERROR","reqId":"7","data":{"code":"AUTH_REQUIRED",)"
                                              R"("message":"send HELLO first","requestType":"GET_APPS"}})"));

    auto noContext = ControlMessage::error(HostError(ErrorCode::badRequest, "invalid JSON envelope"),
                                           std::nullopt, std::nullopt);
    EXPECT_EQ(
        encodedJson(noContext),
        json::parse(R"({"type":"ERROR","data":{"code":"BAD_REQUEST","message":"invalid JSON envelope"}})"));
}

TEST(ControlMessageTest, UnknownTypeReply)
{
    const std::string type = "FLY_TO_MOON";
    auto reply = ControlMessage::error(HostError(ErrorCode::unsupported, "unknown type " + type), "3", type);
    EXPECT_EQ(reply.type, "ERROR");
    EXPECT_EQ(reply.reqId, "3");
    EXPECT_EQ(
        reply.data,
        (json{{"code", "UNSUPPORTED"}, {"message", "unknown type FLY_TO_MOON"}, {"requestType", type}}));
}

}  // namespace
}  // namespace corvane
