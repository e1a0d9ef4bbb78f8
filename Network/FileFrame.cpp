#include "Network/FileFrame.h"

#include "Network/ByteReader.h"
#include "Network/ByteWriter.h"

namespace corvane {

FileFrameHeader FileFrameHeader::parse(ByteView bytes)
{
    ByteReader reader(bytes);
    FileFrameHeader header;
    header.type = reader.u8();
    header.transferId = reader.u32();
    header.length = reader.u32();
    header.chunkIndex = reader.u32();
    return header;
}

Bytes FileFrameHeader::encode(std::uint8_t type, std::uint32_t transferId, std::uint32_t chunkIndex,
                              ByteView payload)
{
    auto length = checkedLength32(payload.size());
    Bytes frame;
    frame.reserve(kSize + payload.size());
    appendU8(frame, type);
    appendU32(frame, transferId);
    appendU32(frame, length);
    appendU32(frame, chunkIndex);
    appendBytes(frame, payload);
    return frame;
}

std::array<std::uint8_t, FileFrameHeader::kSize> FileFrameHeader::encodeHeader(std::uint8_t type,
                                                                               std::uint32_t transferId,
                                                                               std::uint32_t chunkIndex,
                                                                               std::uint32_t length)
{
    std::array<std::uint8_t, kSize> header{};
    header[0] = type;
    auto put = [&header](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            header[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put(1, transferId);
    put(5, length);
    put(9, chunkIndex);
    return header;
}

}  // namespace corvane
