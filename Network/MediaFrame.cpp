#include "Network/MediaFrame.h"

#include "Network/ByteReader.h"
#include "Network/ByteWriter.h"

namespace corvane {

MediaFrameHeader MediaFrameHeader::parse(ByteView bytes)
{
    ByteReader reader(bytes);
    MediaFrameHeader header;
    header.type = reader.u8();
    header.length = reader.u32();
    header.timestamp = reader.u32();
    return header;
}

Bytes MediaFrameHeader::encode(std::uint8_t type, std::uint32_t timestamp, ByteView payload)
{
    auto length = checkedLength32(payload.size());
    Bytes frame;
    frame.reserve(kSize + payload.size());
    appendU8(frame, type);
    appendU32(frame, length);
    appendU32(frame, timestamp);
    appendBytes(frame, payload);
    return frame;
}

}  // namespace corvane
