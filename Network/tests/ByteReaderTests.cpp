/*
 * Checks that ByteReader decodes big-endian integers, floats and byte runs in order while tracking
 * its offset, and that a read which does not fit throws and leaves the reader where it was. The
 * float test pairs it with appendF32, so both sides are held to the same bit patterns. The last
 * test covers the 32-bit limit of checkedLength32.
 */
#include "Network/ByteReader.h"
#include "Network/ByteWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace corvane {
namespace {

TEST(ByteReader, ReadsBigEndianFieldsInOrder)
{
    const Bytes data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAA, 0xBB, 0xCC};
    ByteReader reader(data);
    EXPECT_EQ(reader.u8(), 0x01);
    EXPECT_EQ(reader.u16(), 0x0203);
    EXPECT_EQ(reader.u32(), 0x04050607u);
    EXPECT_EQ(reader.offset(), 7);
    EXPECT_EQ(reader.remaining(), 3u);
    EXPECT_EQ(reader.bytes(2), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(reader.bytes(0), Bytes{});
    EXPECT_EQ(reader.u8(), 0xCC);
    EXPECT_EQ(reader.remaining(), 0u);
    // Reading zero bytes is allowed even when nothing remains.
    EXPECT_EQ(reader.bytes(0), Bytes{});
}

TEST(ByteReader, HighBitsDoNotSignExtend)
{
    // Bytes with the top bit set would spoil the result if they were widened as signed values:
    // 0xFE would turn into 0xFFFFFFFE before being combined.
    const Bytes data{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE};
    ByteReader reader(data);
    EXPECT_EQ(reader.u16(), 0xFFFE);
    EXPECT_EQ(reader.u32(), 0xFFFFFFFEu);
}

TEST(ByteReader, ShortReadThrowsAndConsumesNothing)
{
    struct Case {
        const char* name;
        std::size_t available;
        void (*read)(ByteReader&);
    };
    // The int64 extremes catch a bounds check that adds the count to the offset, since 1 plus the
    // largest int64 overflows.
    const Case cases[] = {
        {"u8 on empty", 0, [](ByteReader& r) { r.u8(); }},
        {"u16 with 1", 1, [](ByteReader& r) { r.u16(); }},
        {"u32 with 3", 3, [](ByteReader& r) { r.u32(); }},
        {"f32 with 3", 3, [](ByteReader& r) { r.f32(); }},
        {"bytes 5 with 4", 4, [](ByteReader& r) { r.bytes(5); }},
        {"bytes -1", 4, [](ByteReader& r) { r.bytes(-1); }},
        {"bytes min int64", 4, [](ByteReader& r) { r.bytes(std::numeric_limits<std::int64_t>::min()); }},
        {"bytes max int64", 4, [](ByteReader& r) { r.bytes(std::numeric_limits<std::int64_t>::max()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte consumed up front, so "unchanged" is checked at a non-zero offset.
        Bytes data(c.available + 1, 0x11);
        ByteReader reader(data);
        reader.u8();
        try {
            c.read(reader);
            ADD_FAILURE() << "no throw";
        } catch (const ByteReaderError& error) {
            EXPECT_EQ(error.kind(), ByteReaderError::Kind::outOfBounds);
            EXPECT_STREQ(error.what(), "out of bounds");
        }
        EXPECT_EQ(reader.offset(), 1);
        EXPECT_EQ(reader.remaining(), c.available);
    }
}

TEST(ByteReader, ReadsFromTheStartOfASlice)
{
    const Bytes data{0x00, 0x00, 0x12, 0x34};
    ByteReader reader(ByteView(data).subspan(2));
    // The offset counts from the start of the view, not from the start of the array behind it.
    EXPECT_EQ(reader.offset(), 0);
    EXPECT_EQ(reader.u16(), 0x1234);
}

TEST(ByteReader, FloatsRoundTripBitExactBigEndian)
{
    const std::uint32_t patterns[] = {
        0x00000000,  // +0
        0x80000000,  // -0
        0x3F800000,  // 1.0
        0xBF800000,  // -1.0
        0x7F800000,  // +inf
        0xFF800000,  // -inf
        0x7FC00000,  // quiet NaN
        0x7F800001,  // signalling NaN
        0xFFC12345,  // negative NaN with payload
        0x00000001,  // smallest subnormal
        0x7F7FFFFF,  // largest finite
    };
    for (auto pattern : patterns) {
        SCOPED_TRACE(pattern);
        Bytes out;
        appendF32(out, std::bit_cast<float>(pattern));
        ASSERT_EQ(out,
                  (Bytes{static_cast<std::uint8_t>(pattern >> 24), static_cast<std::uint8_t>(pattern >> 16),
                         static_cast<std::uint8_t>(pattern >> 8), static_cast<std::uint8_t>(pattern)}));
        ByteReader reader(out);
        // Compared as bits, because a NaN is unequal to itself and -0 equals +0, so comparing
        // floats would misjudge those patterns.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(reader.f32()), pattern);
    }
}

TEST(ByteWriter, LengthBeyond32BitsIsRefused)
{
    // The largest 32-bit value passes unchanged; the next one up would become 0 if it were cut to
    // 32 bits.
    EXPECT_EQ(checkedLength32(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_THROW(checkedLength32(std::size_t{1} << 32), std::length_error);
}

}  // namespace
}  // namespace corvane
