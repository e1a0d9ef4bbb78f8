#include "Network/ByteReader.h"
#include "Network/MediaFrame.h"
#include "Network/RemoteInput.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace corvane {
namespace {

template <class Event>
Event parseAs(MediaFrameType type, const Bytes& payload)
{
    auto event = parseRemoteInputEvent(rawValue(type), payload);
    if (!event || !std::holds_alternative<Event>(*event)) throw std::runtime_error("wrong event kind");
    return std::get<Event>(*event);
}

TEST(RemoteInput, MouseLayout)
{
    const Bytes payload{0x03, 0x01, 0x3F, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09};
    auto mouse = parseAs<RemoteMouseEvent>(MediaFrameType::mouse, payload);
    EXPECT_EQ(mouse, (RemoteMouseEvent{3, 1, 0.5f, 0.25f, {9}}));
    EXPECT_EQ(encode(mouse), payload);

    Bytes shorter(payload.begin(), payload.end() - 1);
    EXPECT_THROW(parseRemoteInputEvent(rawValue(MediaFrameType::mouse), shorter), ByteReaderError);
    Bytes longer = payload;
    longer.push_back(0xEE);
    EXPECT_EQ(parseAs<RemoteMouseEvent>(MediaFrameType::mouse, longer), mouse);
}

TEST(RemoteInput, ScrollLayout)
{
    RemoteScrollEvent scroll{
        0.75f, 1.0f, -3.5f, 120.0f, {RemoteModifiers::shift | RemoteModifiers::function}};
    auto payload = encode(scroll);
    ASSERT_EQ(payload.size(), kScrollEventSize);
    EXPECT_EQ(Bytes(payload.begin() + 8, payload.begin() + 12), (Bytes{0xC0, 0x60, 0x00, 0x00}));  // -3.5
    EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), (Bytes{0x00, 0x00, 0x00, 0x21}));
    EXPECT_EQ(parseAs<RemoteScrollEvent>(MediaFrameType::scroll, payload), scroll);

    payload.pop_back();
    EXPECT_THROW(parseRemoteInputEvent(rawValue(MediaFrameType::scroll), payload), ByteReaderError);
}

TEST(RemoteInput, KeyLayoutAndText)
{
    struct Case {
        const char* name;
        Bytes text;           // bytes after the length field
        std::uint16_t count;  // announced length
        std::string expected;
    };
    const Case cases[] = {
        {"empty", {}, 0, ""},
        {"utf-8", {0xE3, 0x81, 0x82}, 3, "\xE3\x81\x82"},
        {"invalid byte replaced",
         {0xFF, 0x41},
         2,
         "\xEF\xBF\xBD"
         "A"},
        {"bytes after the text ignored", {'a', 'b', 'c'}, 2, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload{0x02,
                      0x00,
                      0x24,
                      0x00,
                      0x00,
                      0x00,
                      0x0A,
                      static_cast<std::uint8_t>(c.count >> 8),
                      static_cast<std::uint8_t>(c.count)};
        payload.insert(payload.end(), c.text.begin(), c.text.end());
        auto key = parseAs<RemoteKeyEvent>(MediaFrameType::key, payload);
        EXPECT_EQ(key.action, 2);
        EXPECT_EQ(key.keyCode, 0x24);
        EXPECT_EQ(key.modifiers.rawValue, RemoteModifiers::control | RemoteModifiers::command);
        EXPECT_EQ(key.text, c.expected);
    }
}

TEST(RemoteInput, ShortKeyPayloadsThrow)
{
    const Bytes announcesThreeHasTwo{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 'a', 'b'};
    EXPECT_THROW(parseRemoteInputEvent(rawValue(MediaFrameType::key), announcesThreeHasTwo), ByteReaderError);
    const Bytes noLength{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_THROW(parseRemoteInputEvent(rawValue(MediaFrameType::key), noLength), ByteReaderError);
}

TEST(RemoteInput, OtherTypesGiveNoValueWhateverThePayload)
{
    for (int type : {0, 1, 5, 6, 7, 8, 9, 255}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(parseRemoteInputEvent(static_cast<std::uint8_t>(type), {}).has_value());
        EXPECT_FALSE(parseRemoteInputEvent(static_cast<std::uint8_t>(type), Bytes(40, 0xFF)).has_value());
    }
}

TEST(RemoteInput, KeyEncodingRoundTripsAndBoundsTheText)
{
    RemoteKeyEvent key{3, 0xFFFF, {0xFFFFFFFF}, std::string(kMaxKeyTextBytes, 'x')};
    auto payload = encode(RemoteInputEvent{key});
    EXPECT_EQ(payload.size(), kKeyEventFixedSize + kMaxKeyTextBytes);
    EXPECT_EQ(parseAs<RemoteKeyEvent>(MediaFrameType::key, payload), key);
    EXPECT_EQ(mediaFrameType(RemoteInputEvent{key}), rawValue(MediaFrameType::key));

    key.text.push_back('x');
    EXPECT_THROW(encode(key), std::length_error);
}

TEST(RemoteInput, FloatBitPatternsSurviveTheWire)
{
    const float nan = std::bit_cast<float>(0x7FC00001u);
    const float inf = std::numeric_limits<float>::infinity();
    RemoteMouseEvent mouse{0, 0, nan, -inf, {}};
    auto parsed = parseAs<RemoteMouseEvent>(MediaFrameType::mouse, encode(mouse));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(parsed.x), 0x7FC00001u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(parsed.y), 0xFF800000u);
}

TEST(RemoteModifiers, ContainsNeedsEveryBit)
{
    RemoteModifiers modifiers{RemoteModifiers::shift | RemoteModifiers::capsLock | 0x100};
    EXPECT_TRUE(modifiers.contains(RemoteModifiers::shift));
    EXPECT_TRUE(modifiers.contains(RemoteModifiers::shift | RemoteModifiers::capsLock));
    EXPECT_FALSE(modifiers.contains(RemoteModifiers::shift | RemoteModifiers::option));
    EXPECT_FALSE(modifiers.contains(RemoteModifiers::function));
}

}  // namespace
}  // namespace corvane
