// Drives a media connection handler with arbitrary frames (a valid hello first when the first byte
// asks for it, so input, keyframe and ping frames are reached) over a fake connection, a fake
// streamer and a fake input platform, and checks that once the connection has ended nothing is
// left pressed and the session holds no media connection.
#include "Network/MediaFrame.h"
#include "Protocol/Json.h"
#include "Services/MediaConnectionHandler.h"
#include "fakes/FakeInputPlatform.h"
#include "fakes/FakeMediaStreamer.h"
#include "fakes/FakeTransportConnection.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace corvane;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

void drain(boost::asio::io_context& io, testing::FakeTransportConnection& connection)
{
    for (int i = 0; i < 8; ++i) {
        connection.run();
        io.restart();
        io.poll();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    boost::asio::io_context io;
    auto sessions = std::make_shared<SessionManager>([] { return std::nullopt; });
    auto session =
        sessions->create("fuzz", "fuzz", "127.0.0.1:1", std::make_shared<testing::FakeTransportConnection>());
    auto platform = std::make_shared<testing::FakeInputPlatform>();
    testing::FakeStreamerFactory streamers;

    auto context = std::make_shared<MediaContext>();
    context->sessions = sessions;
    context->executor = io.get_executor();
    context->makeStreamer = streamers.factory();
    context->input = platform;
    context->limits = {std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                       std::chrono::milliseconds(0)};

    auto connection = std::make_shared<testing::FakeTransportConnection>();
    {
        auto handler = std::make_shared<MediaConnectionHandler>(connection, context, 1);
        handler->start();
        if (data[0] & 1) {
            nlohmann::json hello{{"sessionToken", session->token}, {"windowId", data[0]}};
            connection->deliver(MediaFrameHeader::encode(0, 0, JSON::encode(hello)));
            drain(io, *connection);
        }
        // Feed in a few pieces, with captured frames in between, so frames split across receives.
        const std::size_t pieces = 1 + (data[0] >> 5);
        std::size_t at = 1;
        for (std::size_t p = 0; p < pieces && at <= size; ++p) {
            const std::size_t end = p + 1 == pieces ? size : std::min(size, at + (size - 1) / pieces);
            connection->deliver(ByteView(data + at, end - at));
            drain(io, *connection);
            for (auto& streamer : streamers.made)
                streamer->emit(Bytes{0, 0, 0, 1, 0x65}, p == 0, 0);
            at = end;
        }
        connection->endInput();
        drain(io, *connection);
        check(connection->closed());
        check(handler->isFinished());
        check(handler->framesInFlight() == 0);
    }
    drain(io, *connection);
    check(platform->buttonsHeld() == 0);
    check(platform->keysHeld() == 0);
    auto summaries = sessions->summaries();
    check(summaries.size() == 1 && summaries.front().streams == 0);
    return 0;
}
