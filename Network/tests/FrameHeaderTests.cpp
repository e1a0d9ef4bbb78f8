#include "Network/ByteReader.h"
#include "Network/FileFrame.h"
#include "Network/MediaFrame.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane {
namespace {

TEST(MediaFrameHeader, EncodesAndParsesTheWireLayout)
{
    const Bytes payload{0xAA, 0xBB};
    auto frame = MediaFrameHeader::encode(rawValue(MediaFrameType::video), 258, payload);
    EXPECT_EQ(frame, (Bytes{0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x02, 0xAA, 0xBB}));

    auto header = MediaFrameHeader::parse(ByteView(frame).first(MediaFrameHeader::kSize));
    EXPECT_EQ(header, (MediaFrameHeader{1, 2, 258}));
}

TEST(MediaFrameHeader, FullWidthFieldsRoundTripAndExtraBytesAreIgnored)
{
    auto frame = MediaFrameHeader::encode(0xFF, 0xFFFFFFFF, Bytes(3, 0x5A));
    auto header = MediaFrameHeader::parse(frame);
    EXPECT_EQ(header, (MediaFrameHeader{0xFF, 3, 0xFFFFFFFF}));

    auto empty = MediaFrameHeader::encode(rawValue(MediaFrameType::ping), 7, {});
    EXPECT_EQ(empty.size(), MediaFrameHeader::kSize);
    EXPECT_EQ(MediaFrameHeader::parse(empty), (MediaFrameHeader{7, 0, 7}));
}

TEST(FileFrameHeader, EncodesAndParsesTheWireLayout)
{
    const Bytes payload{1, 2, 3, 4, 5};
    auto frame = FileFrameHeader::encode(rawValue(FileFrameType::chunk), 7, 3, payload);
    Bytes expected{0x12, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(frame, expected);

    auto header = FileFrameHeader::parse(frame);
    EXPECT_EQ(header, (FileFrameHeader{18, 7, 5, 3}));
}

TEST(FileFrameHeader, HeaderAloneMatchesTheFullFrame)
{
    const Bytes payload(70'000, 0xAB);
    const auto frame = FileFrameHeader::encode(0xF1, 0x01020304, 0xA1B2C3D4, payload);
    const auto header = FileFrameHeader::encodeHeader(0xF1, 0x01020304, 0xA1B2C3D4, 70'000);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), frame.begin()));
    EXPECT_EQ(FileFrameHeader::parse(header), (FileFrameHeader{0xF1, 0x01020304, 70'000, 0xA1B2C3D4}));
}

TEST(FrameHeaders, ShortHeadersThrowOutOfBounds)
{
    for (std::size_t size = 0; size < FileFrameHeader::kSize; ++size) {
        SCOPED_TRACE(size);
        const Bytes bytes(size, 0x01);
        if (size < MediaFrameHeader::kSize)
            EXPECT_THROW(MediaFrameHeader::parse(bytes), ByteReaderError);
        else
            EXPECT_NO_THROW(MediaFrameHeader::parse(bytes));
        EXPECT_THROW(FileFrameHeader::parse(bytes), ByteReaderError);
    }
}

TEST(FrameTypes, CodesMatchTheWire)
{
    EXPECT_EQ(rawValue(MediaFrameType::json), 0);
    EXPECT_EQ(rawValue(MediaFrameType::keyframeRequest), 6);
    EXPECT_EQ(rawValue(MediaFrameType::close), 8);
    EXPECT_EQ(rawValue(FileFrameType::uploadBegin), 16);
    EXPECT_EQ(rawValue(FileFrameType::abort), 20);
}

}  // namespace
}  // namespace corvane
