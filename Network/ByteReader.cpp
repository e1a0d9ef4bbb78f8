#include "Network/ByteReader.h"

#include <bit>

namespace corvane {

ByteView ByteReader::take(std::int64_t count)
{
    // Compare in unsigned terms only after ruling out negatives, so a huge count cannot wrap.
    if (count < 0 || static_cast<std::uint64_t>(count) > remaining()) throw ByteReaderError::outOfBounds();
    auto size = static_cast<std::size_t>(count);
    auto result = data_.subspan(offset_, size);
    offset_ += size;
    return result;
}

std::uint8_t ByteReader::u8()
{
    return take(1)[0];
}

std::uint16_t ByteReader::u16()
{
    auto b = take(2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ByteReader::u32()
{
    auto b = take(4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

float ByteReader::f32()
{
    return std::bit_cast<float>(u32());
}

Bytes ByteReader::bytes(std::int64_t count)
{
    auto b = take(count);
    return Bytes(b.begin(), b.end());
}

ByteView ByteReader::view(std::int64_t count)
{
    return take(count);
}

}  // namespace corvane
