#include "Network/RemoteInput.h"

#include "Network/ByteReader.h"
#include "Network/ByteWriter.h"
#include "Network/MediaFrame.h"
#include "Network/Utf8.h"

#include <stdexcept>

namespace corvane {

namespace {

RemoteMouseEvent parseMouse(ByteReader& reader)
{
    RemoteMouseEvent event;
    event.action = reader.u8();
    event.button = reader.u8();
    event.x = reader.f32();
    event.y = reader.f32();
    event.modifiers.rawValue = reader.u32();
    return event;
}

RemoteScrollEvent parseScroll(ByteReader& reader)
{
    RemoteScrollEvent event;
    event.x = reader.f32();
    event.y = reader.f32();
    event.dx = reader.f32();
    event.dy = reader.f32();
    event.modifiers.rawValue = reader.u32();
    return event;
}

RemoteKeyEvent parseKey(ByteReader& reader)
{
    RemoteKeyEvent event;
    event.action = reader.u8();
    event.keyCode = reader.u16();
    event.modifiers.rawValue = reader.u32();
    auto length = reader.u16();
    event.text = decodeUtf8Lossy(reader.view(length));
    return event;
}

}  // namespace

std::optional<RemoteInputEvent> parseRemoteInputEvent(std::uint8_t type, ByteView payload)
{
    ByteReader reader(payload);
    switch (static_cast<MediaFrameType>(type)) {
        case MediaFrameType::mouse:
            return parseMouse(reader);
        case MediaFrameType::scroll:
            return parseScroll(reader);
        case MediaFrameType::key:
            return parseKey(reader);
        default:
            return std::nullopt;
    }
}

Bytes encode(const RemoteMouseEvent& event)
{
    Bytes out;
    out.reserve(kMouseEventSize);
    appendU8(out, event.action);
    appendU8(out, event.button);
    appendF32(out, event.x);
    appendF32(out, event.y);
    appendU32(out, event.modifiers.rawValue);
    return out;
}

Bytes encode(const RemoteScrollEvent& event)
{
    Bytes out;
    out.reserve(kScrollEventSize);
    appendF32(out, event.x);
    appendF32(out, event.y);
    appendF32(out, event.dx);
    appendF32(out, event.dy);
    appendU32(out, event.modifiers.rawValue);
    return out;
}

Bytes encode(const RemoteKeyEvent& event)
{
    if (event.text.size() > kMaxKeyTextBytes)
        throw std::length_error("key text of " + std::to_string(event.text.size()) + " bytes is too long");
    Bytes out;
    out.reserve(kKeyEventFixedSize + event.text.size());
    appendU8(out, event.action);
    appendU16(out, event.keyCode);
    appendU32(out, event.modifiers.rawValue);
    appendU16(out, static_cast<std::uint16_t>(event.text.size()));
    appendBytes(out, asBytes(event.text));
    return out;
}

Bytes encode(const RemoteInputEvent& event)
{
    return std::visit([](const auto& e) { return encode(e); }, event);
}

std::uint8_t mediaFrameType(const RemoteInputEvent& event)
{
    struct Type {
        MediaFrameType operator()(const RemoteMouseEvent&) const { return MediaFrameType::mouse; }
        MediaFrameType operator()(const RemoteScrollEvent&) const { return MediaFrameType::scroll; }
        MediaFrameType operator()(const RemoteKeyEvent&) const { return MediaFrameType::key; }
    };
    return rawValue(std::visit(Type{}, event));
}

}  // namespace corvane
