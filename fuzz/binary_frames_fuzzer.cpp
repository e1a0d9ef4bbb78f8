// Drives the media and file read loops over arbitrary bytes and checks that every header and input
// event the loop accepts survives re-encoding unchanged.
#include "Network/BinaryFraming.h"
#include "Network/ByteReader.h"
#include "Network/FileFrame.h"
#include "Network/MediaFrame.h"
#include "Network/RemoteInput.h"
#include "Network/Utf8.h"
#include "fakes/FakeTransportConnection.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

using namespace corvane;

namespace {

constexpr std::uint8_t kRefuseType = 0xFF;  // lets inputs reach the handler-refusal path

void check(bool condition)
{
    if (!condition) std::abort();
}

bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool sameEvent(const RemoteInputEvent& a, const RemoteInputEvent& b)
{
    if (a.index() != b.index()) return false;
    if (auto* m = std::get_if<RemoteMouseEvent>(&a)) {
        auto& n = std::get<RemoteMouseEvent>(b);
        return m->action == n.action && m->button == n.button && sameBits(m->x, n.x) && sameBits(m->y, n.y) &&
               m->modifiers == n.modifiers;
    }
    if (auto* s = std::get_if<RemoteScrollEvent>(&a)) {
        auto& t = std::get<RemoteScrollEvent>(b);
        return sameBits(s->x, t.x) && sameBits(s->y, t.y) && sameBits(s->dx, t.dx) && sameBits(s->dy, t.dy) &&
               s->modifiers == t.modifiers;
    }
    return std::get<RemoteKeyEvent>(a) == std::get<RemoteKeyEvent>(b);
}

void checkInputEvent(std::uint8_t type, ByteView payload)
{
    std::optional<RemoteInputEvent> event;
    try {
        event = parseRemoteInputEvent(type, payload);
    } catch (const ByteReaderError&) {
        return;
    }
    check(event.has_value());
    check(mediaFrameType(*event) == type);
    if (auto* key = std::get_if<RemoteKeyEvent>(&*event))
        check(decodeUtf8Lossy(asBytes(key->text)) == key->text);
    auto again = parseRemoteInputEvent(type, encode(*event));
    check(again.has_value() && sameEvent(*event, *again));
}

bool onMediaFrame(const MediaFrameHeader& header, const Bytes& payload)
{
    check(header.length == payload.size());
    auto frame = MediaFrameHeader::encode(header.type, header.timestamp, payload);
    check(MediaFrameHeader::parse(frame) == header);
    check(ByteView(frame).subspan(MediaFrameHeader::kSize).size() == payload.size());
    check(std::equal(payload.begin(), payload.end(), frame.begin() + MediaFrameHeader::kSize));
    if (header.type >= rawValue(MediaFrameType::mouse) && header.type <= rawValue(MediaFrameType::key))
        checkInputEvent(header.type, payload);
    else
        check(!parseRemoteInputEvent(header.type, payload).has_value());
    return header.type != kRefuseType;
}

bool onFileFrame(const FileFrameHeader& header, const Bytes& payload)
{
    check(header.length == payload.size());
    auto frame = FileFrameHeader::encode(header.type, header.transferId, header.chunkIndex, payload);
    check(FileFrameHeader::parse(frame) == header);
    check(std::equal(payload.begin(), payload.end(), frame.begin() + FileFrameHeader::kSize));
    return header.type != kRefuseType;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool media = (data[0] & 1) == 0;
    auto connection = std::make_shared<testing::FakeTransportConnection>();
    connection->feed(ByteView(data + 1, size - 1));
    connection->endInput();

    int ends = 0;
    auto onEnd = [&ends](ErrorPtr) { ++ends; };
    if (media) {
        BinaryFraming::readLoop<MediaFrameHeader>(
            connection, MediaFrameHeader::kSize, MediaFrameHeader::parse,
            [](const MediaFrameHeader& header) { return std::int64_t{header.length}; },
            static_cast<std::int64_t>(kMaxMediaPayload), onMediaFrame, onEnd);
    } else {
        BinaryFraming::readLoop<FileFrameHeader>(
            connection, FileFrameHeader::kSize, FileFrameHeader::parse,
            [](const FileFrameHeader& header) { return std::int64_t{header.length}; },
            static_cast<std::int64_t>(kMaxFilePayload), onFileFrame, onEnd);
    }
    connection->run();
    // The input is finite, so every loop must have ended, exactly once, with nothing left pending.
    check(ends == 1);
    check(!connection->hasPendingReceive());
    return 0;
}
