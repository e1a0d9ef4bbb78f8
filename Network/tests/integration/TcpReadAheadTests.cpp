// The connection reads ahead of its receives and serves later ones from what it holds: these pin
// that frames still arrive whole and in order at every size, that an end or a cancel is not hidden by
// held bytes, and that a caller completing inline cannot pile up stack.

#include "Network/BinaryFraming.h"
#include "Network/ControlFraming.h"
#include "Network/FileFrame.h"
#include "Network/IoPool.h"
#include "Network/TCPTransportConnection.h"
#include "Network/TCPTransportListener.h"
#include "Network/TransportError.h"
#include "Network/tests/integration/TcpTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <random>

namespace corvane {
namespace {

using namespace corvane::testing;
using ConnectionPtr = std::shared_ptr<TCPTransportConnection>;

constexpr std::size_t kBuffer = TCPTransportConnection::kReadBufferSize;

Bytes pattern(std::size_t size, std::size_t seed)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + i / 251) & 0xff);
    return data;
}

bool isClosedError(const ErrorPtr& error)
{
    return holds<TransportError>(error) && describe(error) == "connection closed";
}

// Writes in pieces of seeded random length, so frames straddle the host's reads at every offset.
void writeInPieces(Client& client, const Bytes& bytes, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> piece(1, 3 * kBuffer / 2);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto n = std::min(piece(random), bytes.size() - at);
        client.write(ByteView(bytes).subspan(at, n));
        at += n;
    }
}

class TcpReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener_ =
            std::make_shared<TCPTransportListener>(pool_.context(), LogicalChannel::file, 0, "127.0.0.1");
        listener_->setOnConnection([this](TransportConnectionPtr connection) {
            accepted_.push(std::dynamic_pointer_cast<TCPTransportConnection>(connection));
        });
        listener_->start();
    }

    void TearDown() override
    {
        listener_->stop();
        pool_.stop();
    }

    ConnectionPtr accept()
    {
        auto popped = accepted_.pop();
        if (!popped || !*popped) {
            ADD_FAILURE() << "no connection accepted";
            return nullptr;
        }
        auto connection = *popped;
        connection->setOnClose([this](ErrorPtr error) { closes_.push(std::move(error)); });
        connection->start();
        connections_.push_back(connection);
        return connection;
    }

    IoPool pool_{2};
    std::shared_ptr<TCPTransportListener> listener_;
    Mailbox<ConnectionPtr> accepted_;
    Mailbox<ErrorPtr> closes_;
    std::vector<ConnectionPtr> connections_;
};

TEST_F(TcpReadAheadTest, FramesOfEverySizeArriveWholeAndInOrderThenTheEnd)
{
    // Around the read-ahead buffer and its large-read threshold, empty frames, and many chunk-sized
    // frames back to back, as an upload sends them.
    std::vector<std::size_t> sizes = {0,
                                      1,
                                      12,
                                      13,
                                      kBuffer / 2 - 1,
                                      kBuffer / 2,
                                      kBuffer / 2 + 1,
                                      kBuffer - 13,
                                      kBuffer,
                                      kBuffer + 1,
                                      3 * kBuffer,
                                      kMaxFilePayload,
                                      0,
                                      7};
    for (int i = 0; i < 40; ++i)
        sizes.push_back(65'536);
    Bytes stream;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto frame = FileFrameHeader::encode(rawValue(FileFrameType::chunk), 1, static_cast<std::uint32_t>(i),
                                             pattern(sizes[i], i));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }

    Client client("127.0.0.1", listener_->port());
    auto connection = accept();
    ASSERT_TRUE(connection);
    Mailbox<std::pair<FileFrameHeader, Bytes>> frames;
    Mailbox<ErrorPtr> ended;
    BinaryFraming::readLoop<FileFrameHeader>(
        connection, FileFrameHeader::kSize, [](ByteView bytes) { return FileFrameHeader::parse(bytes); },
        [](const FileFrameHeader& header) { return static_cast<std::int64_t>(header.length); },
        static_cast<std::int64_t>(kMaxFilePayload),
        [&frames](const FileFrameHeader& header, Bytes payload) {
            frames.push({header, std::move(payload)});
            return true;
        },
        [&ended](ErrorPtr error) { ended.push(std::move(error)); });

    auto writer = std::async(std::launch::async, [&] {
        writeInPieces(client, stream, 7);
        client.close();  // right behind the last frame: held bytes must still be delivered first
    });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto frame = frames.pop();
        ASSERT_TRUE(frame.has_value()) << "frame " << i;
        EXPECT_EQ(frame->first.chunkIndex, i);
        ASSERT_EQ(frame->second.size(), sizes[i]) << "frame " << i;
        EXPECT_TRUE(frame->second == pattern(sizes[i], i)) << "frame " << i;
    }
    writer.get();
    auto end = ended.pop();
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(isClosedError(*end)) << describe(*end);
    auto closed = closes_.pop();
    ASSERT_TRUE(closed.has_value());
    EXPECT_FALSE(*closed);
    EXPECT_EQ(frames.size(), 0u);
}

TEST_F(TcpReadAheadTest, ControlFramesFromOneWriteArriveOneByOneInOrder)
{
    constexpr std::size_t kFrames = 20'000;  // far more than one read holds, all tiny
    Bytes stream;
    for (std::size_t i = 0; i < kFrames; ++i) {
        auto frame = ControlFraming::encode(asBytes(std::to_string(i)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Client client("127.0.0.1", listener_->port());
    auto connection = accept();
    ASSERT_TRUE(connection);
    auto done = std::make_shared<std::promise<std::size_t>>();
    auto next = std::make_shared<std::size_t>(0);
    ControlFraming::readLoop(
        connection,
        [done, next](Bytes payload) {
            if (toString(payload) != std::to_string(*next)) {
                done->set_value(*next);
                return false;
            }
            if (++*next == kFrames) done->set_value(*next);
            return *next < kFrames;
        },
        [](ErrorPtr error) { ADD_FAILURE() << describe(error); });
    client.write(stream);
    auto result = done->get_future();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(result.get(), kFrames);  // the index of the first frame out of place, if any
}

TEST_F(TcpReadAheadTest, CancelEndsTheStreamEvenWithBytesHeld)
{
    Client client("127.0.0.1", listener_->port());
    auto connection = accept();
    ASSERT_TRUE(connection);
    const auto sent = pattern(4096, 3);
    client.write(sent);
    ASSERT_TRUE(receive(connection, 1).data == Bytes(sent.begin(), sent.begin() + 1));

    // Cancelled from a completion, as a handler refusing a frame does; the rest of the 4096 bytes is
    // held by then, yet the next receive, asked on the same stack, must not see it.
    Mailbox<Received> first, afterCancel;
    std::weak_ptr<TCPTransportConnection> weak = connection;
    connection->receive(10, [&first, &afterCancel, weak](ErrorPtr error, Bytes data) {
        first.push({error, std::move(data)});
        auto self = weak.lock();
        if (!self) return;
        self->cancel();
        self->receive(10, [&afterCancel](ErrorPtr error, Bytes data) {
            afterCancel.push({std::move(error), std::move(data)});
        });
    });
    auto got = first.pop();
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->error) << describe(got->error);
    EXPECT_TRUE(got->data == Bytes(sent.begin() + 1, sent.begin() + 11));
    auto late = afterCancel.pop();
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(isClosedError(late->error)) << describe(late->error);
    EXPECT_TRUE(late->data.empty());

    auto closed = closes_.pop();
    ASSERT_TRUE(closed.has_value());
    EXPECT_FALSE(*closed);
    EXPECT_TRUE(isClosedError(receive(connection, 10).error));
    EXPECT_TRUE(client.seesEnd());
}

TEST_F(TcpReadAheadTest, CallerAskingAgainFromItsCompletionDoesNotNestWithoutBound)
{
    // One byte per receive, each asked from the previous completion: served inline without a bound
    // this would nest once per byte and overflow the stack.
    constexpr std::size_t kBytes = 400'000;
    const auto sent = pattern(kBytes, 9);
    Client client("127.0.0.1", listener_->port());
    auto connection = accept();
    ASSERT_TRUE(connection);
    auto writer = std::async(std::launch::async, [&] { client.write(sent); });

    struct Reader {
        std::weak_ptr<TransportConnection> connection;
        Bytes got;
        std::promise<ErrorPtr> done;
        void next(const std::shared_ptr<Reader>& self)
        {
            auto live = connection.lock();
            if (!live) return done.set_value(std::make_exception_ptr(TransportError::closed()));
            live->receive(1, [self](ErrorPtr error, Bytes byte) {
                if (error) return self->done.set_value(error);
                self->got.push_back(byte.at(0));
                if (self->got.size() == kBytes) return self->done.set_value(nullptr);
                self->next(self);
            });
        }
    };
    auto reader = std::make_shared<Reader>();
    reader->connection = connection;
    auto result = reader->done.get_future();
    reader->next(reader);
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    auto error = result.get();
    EXPECT_FALSE(error) << describe(error);
    writer.get();
    EXPECT_TRUE(reader->got == sent);
}

}  // namespace
}  // namespace corvane
