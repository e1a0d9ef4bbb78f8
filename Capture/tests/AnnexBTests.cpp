/*
 * Checks how H.264 packets become Annex B: rewriting length prefixes as start codes, splitting a
 * stream into units, and the writer that puts parameter sets in front of keyframes. Expected
 * access units are built with annexB() in its four-byte form, while inputs come from the same
 * helper, often with short start codes, or from lengthPrefixed(). A writer remembers parameter
 * sets and the length size between calls, so the order of calls on one writer is part of what is
 * tested.
 */
#include "Capture/AnnexB.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct LengthCase {
    // Becomes part of the generated test name, so it must be unique and purely alphanumeric.
    const char* name;
    Bytes block;
    Bytes expected;
};

class LengthPrefixedToAnnexB : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthPrefixedToAnnexB, Converts)
{
    EXPECT_EQ(lengthPrefixedToAnnexB(GetParam().block), GetParam().expected);
}

// A bad length ends the conversion but keeps the units before it: in LastLengthTooLong the second
// prefix claims 5 bytes with 1 left, so just 0xAA survives. HugeLength guards the bounds check
// against wrapping when 4 is added to 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, LengthPrefixedToAnnexB,
    ::testing::Values(LengthCase{"TwoUnits",
                                 {0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC},
                                 {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}},
                      LengthCase{
                          "LastLengthTooLong", {0, 0, 0, 1, 0xAA, 0, 0, 0, 5, 0xBB}, {0, 0, 0, 1, 0xAA}},
                      LengthCase{"ZeroLengthStops", {0, 0, 0, 0, 0, 0, 0, 1, 0xAA}, {}},
                      LengthCase{"ShortTail", {0, 0, 0, 1, 0xAA, 0, 0}, {0, 0, 0, 1, 0xAA}},
                      LengthCase{"Empty", {}, {}},
                      LengthCase{"HugeLength", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(SplitAnnexB, HandlesThreeAndFourByteStartCodesAndTrailingZeros)
{
    // The 0xFF before the first start code belongs to no unit. The extra zero of the four-byte
    // code must not stick to 0x67 1 2, and the final start code has nothing behind it, so there is
    // no fourth unit.
    const Bytes stream{0xFF, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 0, 0, 0, 0, 1};
    const auto units = splitAnnexB(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1, 2}));
    EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 3}));
    EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 4}));
}

const Bytes kSps{0x67, 0x4D, 0x00, 0x1F};
const Bytes kPps{0x68, 0xEE, 0x3C};
const Bytes kIdr{0x65, 0x88, 0x84};
const Bytes kSlice{0x41, 0x9A, 0x02};

Bytes annexB(std::initializer_list<Bytes> units, bool threeByte = false)
{
    Bytes out;
    for (const Bytes& unit : units) {
        if (threeByte)
            out.insert(out.end(), {0, 0, 1});
        else
            out.insert(out.end(), kAnnexBStartCode.begin(), kAnnexBStartCode.end());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes lengthPrefixed(std::initializer_list<Bytes> units, int lengthSize)
{
    Bytes out;
    for (const Bytes& unit : units) {
        // Big-endian, highest byte first: a 3-byte unit gets 0 0 0 3 with lengthSize 4, and just 3
        // with lengthSize 1.
        for (int i = lengthSize - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(unit.size() >> (8 * i)));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

TEST(AnnexBWriter, KeyframesCarryParameterSetsWhateverTheEncoderEmits)
{
    AnnexBWriter inBand;
    EXPECT_EQ(inBand.accessUnit(annexB({kSps, kPps, kIdr}, true), true), annexB({kSps, kPps, kIdr}));
    // A later keyframe without in-band sets gets the remembered ones.
    EXPECT_EQ(inBand.accessUnit(annexB({kIdr}, true), true), annexB({kSps, kPps, kIdr}));
    // Remembered sets go in front of keyframes; an ordinary slice passes without them.
    EXPECT_EQ(inBand.accessUnit(annexB({kSlice}), false), annexB({kSlice}));

    AnnexBWriter fromExtradata;
    ASSERT_TRUE(fromExtradata.setExtradata(annexB({kSps, kPps}, true)));
    EXPECT_EQ(fromExtradata.accessUnit(annexB({kIdr}), true), annexB({kSps, kPps, kIdr}));

    // Delimiters are dropped, sets are moved in front of the picture.
    AnnexBWriter reordered;
    EXPECT_EQ(reordered.accessUnit(annexB({{0x09, 0x10}, kIdr, kSps, kPps}), true),
              annexB({kSps, kPps, kIdr}));
}

TEST(AnnexBWriter, AvcConfigurationRecordSetsLengthSize)
{
    for (int lengthSize : {1, 2, 4}) {
        // The low two bits of the fifth byte hold the length size minus one (0xFC, 0xFD, 0xFF for
        // 1, 2, 4). The low five bits of 0xE1 count one SPS, and 0, 4 is its 16-bit length, which
        // must match kSps.
        Bytes avcc{1, 0x4D, 0x00, 0x1F, static_cast<std::uint8_t>(0xFC | (lengthSize - 1)), 0xE1, 0, 4};
        avcc.insert(avcc.end(), kSps.begin(), kSps.end());
        avcc.insert(avcc.end(), {1, 0, 3});
        avcc.insert(avcc.end(), kPps.begin(), kPps.end());
        AnnexBWriter writer;
        ASSERT_TRUE(writer.setExtradata(avcc)) << lengthSize;
        EXPECT_EQ(writer.accessUnit(lengthPrefixed({kIdr}, lengthSize), true), annexB({kSps, kPps, kIdr}));
        EXPECT_EQ(writer.accessUnit(lengthPrefixed({kSlice, kSlice}, lengthSize), false),
                  annexB({kSlice, kSlice}));

        // Every truncation of the record is refused or parsed within bounds.
        for (std::size_t size = 0; size < avcc.size(); ++size) {
            // A fresh writer for each size, so that nothing from an earlier attempt can count. The
            // full record has 18 bytes; sizes 0 to 17 must fail.
            AnnexBWriter truncated;
            EXPECT_FALSE(truncated.setExtradata(ByteView(avcc).first(size))) << size;
        }
    }
}

TEST(AnnexBWriter, RefusesUselessInput)
{
    AnnexBWriter writer;
    EXPECT_FALSE(writer.setExtradata(Bytes{}));
    EXPECT_FALSE(writer.setExtradata(Bytes{0x42, 1, 2}));
    EXPECT_FALSE(writer.setExtradata(annexB({kSps})));  // no PPS
    EXPECT_FALSE(writer.hasParameterSets());
    EXPECT_TRUE(writer.accessUnit(annexB({kSps, kPps}), true).empty());  // no picture
    EXPECT_TRUE(writer.accessUnit(Bytes{0, 0, 1}, false).empty());
    EXPECT_TRUE(writer.accessUnit(Bytes{}, true).empty());
    // Length-prefixed by default when the packet does not open with a start code.
    EXPECT_EQ(writer.accessUnit(lengthPrefixed({kSlice}, 4), false), annexB({kSlice}));
}

}  // namespace
}  // namespace corvane
