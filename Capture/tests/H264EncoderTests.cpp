/*
 * Runs the software H.264 encoder on small synthetic images and checks the stream it emits and,
 * through libavcodec's decoder, the pictures inside. open() creates the encoder and hooks its
 * callback, encode() draws and submits one image, and the callback appends a copy of the result to
 * out. The tests read out straight after encoding, without a flush or a wait, so they depend on
 * units arriving without delay.
 */
#include "Capture/AnnexB.h"
#include "Capture/H264Encoder.h"
#include "H264Decoder.h"
#include "Protocol/HostError.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

struct Encoded {
    Bytes data;
    bool isKey = false;
    std::int64_t pts = 0;
};

// Lists the unit types in stream order. Reading nal[0] requires that splitAnnexB() yields no empty
// unit.
std::vector<std::uint8_t> nalTypes(const Bytes& unit)
{
    std::vector<std::uint8_t> types;
    for (ByteView nal : splitAnnexB(unit))
        types.push_back(nal[0] & h264::kNalTypeMask);
    return types;
}

// Every unit sits behind a 4-byte start code.
bool allFourByteStartCodes(const Bytes& unit)
{
    std::size_t offset = 0;
    for (ByteView nal : splitAnnexB(unit)) {
        const std::size_t at = static_cast<std::size_t>(nal.data() - unit.data());
        // The distance is tested first, so that stepping back 4 bytes can reach neither before the
        // buffer nor into the previous unit. Two 3-byte units start at 4 and 11, and offset ends
        // at 14, the full size.
        if (at < offset + 4 ||
            !std::equal(kAnnexBStartCode.begin(), kAnnexBStartCode.end(), unit.begin() + at - 4))
            return false;
        offset = at + nal.size();
    }
    return offset == unit.size();
}

class H264EncoderTest : public ::testing::Test {
protected:
    // May be called again within a test: it replaces the encoder but leaves out as it was, so
    // earlier units still count.
    void open(int width, int height)
    {
        encoder = std::make_unique<H264Encoder>(H264Encoder::Config{width, height, 30, 2000},
                                                H264Encoder::Backend::software);
        encoder->onEncoded = [this](ByteView data, bool isKey, std::int64_t pts) {
            out.push_back({Bytes(data.begin(), data.end()), isKey, pts});
        };
    }

    // A moving gradient, so that frames differ.
    void encode(int width, int height, std::int64_t pts)
    {
        // Four bytes per pixel and no row padding, hence the stride of width * 4. The time shifts
        // the gradient by pts / 10, so 33 ms adds 3 to every channel, modulo 256.
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    pixels[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
                        static_cast<std::uint8_t>(x * 3 + y + pts / 10 + c * 40);
        encoder->encode({pixels.data(), width, height, width * 4}, pts);
    }

    std::unique_ptr<H264Encoder> encoder;
    std::vector<Encoded> out;
    Bytes pixels;
    testing::H264Decoder decoder;
};

TEST_F(H264EncoderTest, FirstFrameIsMainProfileKeyframeWithParameterSets)
{
    open(64, 48);
    EXPECT_EQ(encoder->codecName(), encoder::kSoftwareCodec);
    for (int i = 0; i < 3; ++i)
        encode(64, 48, i * 33);
    ASSERT_EQ(out.size(), 3u);  // no lookahead: one unit per frame, at once

    EXPECT_TRUE(out[0].isKey);
    const auto types = nalTypes(out[0].data);
    // A lower bound, since an encoder may put further units between the parameter sets and the
    // picture; the IDR slice is therefore looked up at the back.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], h264::kNalSps);
    EXPECT_EQ(types[1], h264::kNalPps);
    EXPECT_EQ(types.back(), h264::kNalIdrSlice);
    EXPECT_TRUE(std::equal(kAnnexBStartCode.begin(), kAnnexBStartCode.end(), out[0].data.begin()));
    for (const Encoded& unit : out)
        EXPECT_TRUE(allFourByteStartCodes(unit.data));

    EXPECT_FALSE(out[1].isKey);
    // Exactly one non-IDR slice: parameter sets are not repeated on ordinary frames.
    EXPECT_EQ(nalTypes(out[1].data), std::vector<std::uint8_t>{1});
    EXPECT_EQ(out[2].pts, 66);

    // Decoded in order with one decoder, because the later frames refer to the earlier ones.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto picture = decoder.decode(out[i].data);
        ASSERT_TRUE(picture) << i;
        EXPECT_EQ(picture->width, 64);
        EXPECT_EQ(picture->height, 48);
        EXPECT_EQ(picture->profile, FF_PROFILE_H264_MAIN);
    }
}

TEST_F(H264EncoderTest, KeyframesOnRequestAndAtLeastEveryFourSeconds)
{
    open(32, 32);
    encode(32, 32, 0);
    encode(32, 32, 100);
    encoder->forceKeyframe();
    encode(32, 32, 200);
    encode(32, 32, 300);
    // Frames far apart (an idle window): the next one after 4 s is a keyframe.
    encode(32, 32, 4200);
    encode(32, 32, 4300);
    ASSERT_EQ(out.size(), 6u);
    std::vector<bool> keys;
    for (const Encoded& unit : out)
        keys.push_back(unit.isKey);
    // The request at 200 is used up by that frame, so 300 is ordinary again. 4200 is exactly 4000
    // ms after the keyframe at 200, which shows that the limit itself already counts.
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(nalTypes(out[2].data),
              (std::vector<std::uint8_t>{h264::kNalSps, h264::kNalPps, h264::kNalIdrSlice}));
}

TEST_F(H264EncoderTest, ReconfigureRebuildsAtTheNewSizeWithAKeyframe)
{
    open(64, 48);
    encode(64, 48, 0);
    encode(64, 48, 33);
    encoder->reconfigure(64, 48);  // same size: nothing happens
    encode(64, 48, 66);
    encoder->reconfigure(128, 96);
    EXPECT_EQ(encoder->config().width, 128);
    encode(200, 150, 99);  // scaled to the configured size
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(out[2].isKey);
    EXPECT_TRUE(out[3].isKey);
    for (const Encoded& unit : out)
        ASSERT_TRUE(decoder.decode(unit.data));
    // The keyframe carries its own parameter sets, so it can be decoded a second time, now to read
    // the picture size.
    const auto picture = decoder.decode(out[3].data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 128);
    EXPECT_EQ(picture->height, 96);
}

TEST_F(H264EncoderTest, InvalidSizesAndClosedSessions)
{
    // Each pair breaks a size rule: a side below 16, or an odd one.
    for (auto [w, h] : {std::pair{15, 16}, {16, 15}, {17, 16}, {0, 0}}) {
        try {
            H264Encoder bad({w, h, 30, 1000}, H264Encoder::Backend::software);
            ADD_FAILURE() << w << "x" << h;
        } catch (const HostError& error) {
            EXPECT_EQ(error.code(), ErrorCode::internal);
            // rfind() from position 0 tests for a prefix; the detail after the parenthesis is left
            // open.
            EXPECT_EQ(error.message().rfind("cannot create H.264 encoder (", 0), 0u);
        }
    }
    open(32, 32);
    // A refused size also costs the running session, so the valid image that follows produces
    // nothing.
    EXPECT_THROW(encoder->reconfigure(33, 32), HostError);
    encode(32, 32, 0);  // no session: dropped
    EXPECT_TRUE(out.empty());

    open(32, 32);
    encoder->encode({nullptr, 32, 32, 128}, 0);  // unusable image: dropped, keyframe kept for the next
    encode(32, 32, 10);
    encoder->invalidate();
    encode(32, 32, 20);
    // Of the three images only the one at 10 ms comes out: the null image is dropped without using
    // up the first keyframe, and after invalidate() nothing is encoded.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].isKey);
    EXPECT_TRUE(encoder->codecName().empty());
}

}  // namespace
}  // namespace corvane
