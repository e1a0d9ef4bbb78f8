#include "App/Client/FrameAssembler.h"

#include "Network/ControlFraming.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

Bytes header(std::uint32_t length)
{
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

TEST(FrameAssemblerTest, CutsFramesWhateverTheChunking)
{
    Bytes stream = ControlFraming::encode(toBytes("{\"type\":\"A\"}"));
    auto empty = ControlFraming::encode({});
    auto second = ControlFraming::encode(toBytes("{\"type\":\"B\"}"));
    stream.insert(stream.end(), empty.begin(), empty.end());
    stream.insert(stream.end(), second.begin(), second.end());

    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        FrameAssembler frames;
        std::vector<std::string> payloads;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            frames.append(ByteView(stream).subspan(at, std::min(chunk, stream.size() - at)));
            while (auto payload = frames.next())
                payloads.push_back(toString(*payload));
        }
        EXPECT_EQ(payloads, (std::vector<std::string>{"{\"type\":\"A\"}", "", "{\"type\":\"B\"}"}))
            << "chunk " << chunk;
        EXPECT_EQ(frames.buffered(), 0u);
    }
}

TEST(FrameAssemblerTest, RefusesAnnouncementsAboveTheLimitBeforeAnyPayload)
{
    FrameAssembler atLimit;
    atLimit.append(header(ControlFraming::kMaxFrameLength));
    EXPECT_FALSE(atLimit.next());  // accepted: waits for the payload

    for (std::uint32_t length : {ControlFraming::kMaxFrameLength + 1, 0xffffffffu}) {
        FrameAssembler frames;
        frames.append(header(length));
        EXPECT_THROW(frames.next(), FrameTooLarge) << length;
    }
}

}  // namespace
}  // namespace corvane
