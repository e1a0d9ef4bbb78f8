/*
 * Runs BinaryFraming::readLoop with media and file headers over test connections and checks what
 * reaches its frame and end callbacks. Tests on the fake connection start the loop, push bytes by
 * hand and then look at the recorded frames and ends, the pending receive and the cancel count. In
 * these cases the loop itself cancels the connection for an unparsable header, a length out of
 * range or a throwing handler, but not for a refused frame or a failed receive. Two further
 * connections complete receives inline or on a worker thread, to show that the loop neither
 * recurses per frame nor loses order.
 */
#include "Network/BinaryFraming.h"
#include "Network/ByteReader.h"
#include "Network/FileFrame.h"
#include "Network/MediaFrame.h"
#include "fakes/FakeTransportConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using testing::FakeTransportConnection;

// Rethrows the stored exception to test its type and copies a match into storage, so the returned
// pointer does not depend on the exception object staying alive. Gives null for an empty pointer
// or another type.
template <class E>
const E* errorAs(const ErrorPtr& error, E& storage)
{
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        storage = e;
        return &storage;
    } catch (...) {
        return nullptr;
    }
}

// The callbacks capture this and write to these members, so the loop must not deliver anything
// once the fixture is gone.
class MediaReadLoop : public ::testing::Test {
protected:
    void start(std::function<std::int64_t(const MediaFrameHeader&)> payloadLength = {})
    {
        // Without an argument the header's own length field is used. A test passes a function to
        // feed the loop a length of its choosing, such as -1.
        if (!payloadLength)
            payloadLength = [](const MediaFrameHeader& header) { return std::int64_t{header.length}; };
        BinaryFraming::readLoop<MediaFrameHeader>(
            connection, MediaFrameHeader::kSize, MediaFrameHeader::parse, std::move(payloadLength),
            static_cast<std::int64_t>(kMaxMediaPayload),
            [this](const MediaFrameHeader& header, Bytes payload) {
                frames.emplace_back(header, std::move(payload));
                if (throwFromFrame) throw std::runtime_error("handler failed");
                return keepReading;
            },
            [this](ErrorPtr error) { ends.push_back(std::move(error)); });
    }

    std::shared_ptr<FakeTransportConnection> connection = std::make_shared<FakeTransportConnection>();
    std::vector<std::pair<MediaFrameHeader, Bytes>> frames;
    std::vector<ErrorPtr> ends;
    bool keepReading = true;
    bool throwFromFrame = false;
};

TEST_F(MediaReadLoop, DeliversFramesInOrderHoweverTheBytesArrive)
{
    start();
    EXPECT_EQ(connection->pendingReceiveCount(), MediaFrameHeader::kSize);

    auto first = MediaFrameHeader::encode(1, 10, Bytes{0xAA, 0xBB});
    auto empty = MediaFrameHeader::encode(6, 11, {});
    auto third = MediaFrameHeader::encode(7, 12, Bytes{1, 2, 3});
    // Two frames in one delivery and a third split into single bytes cover a read that spans
    // frames as well as a frame that spans reads.
    Bytes together = first;
    together.insert(together.end(), empty.begin(), empty.end());
    connection->deliver(together);
    for (auto byte : third)
        connection->deliver(Bytes{byte});

    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].first, (MediaFrameHeader{1, 2, 10}));
    EXPECT_EQ(frames[0].second, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(frames[1].first, (MediaFrameHeader{6, 0, 11}));
    EXPECT_TRUE(frames[1].second.empty());
    EXPECT_EQ(frames[2].first, (MediaFrameHeader{7, 3, 12}));
    EXPECT_EQ(frames[2].second, (Bytes{1, 2, 3}));
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(connection->pendingReceiveCount(), MediaFrameHeader::kSize);
}

TEST_F(MediaReadLoop, PayloadLimitIsInclusive)
{
    start();
    Bytes payload(kMaxMediaPayload, 0x42);
    connection->deliver(MediaFrameHeader::encode(1, 0, payload));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].second.size(), kMaxMediaPayload);
    EXPECT_TRUE(ends.empty());

    // One type byte, then the length 0x00100001, then a four-byte field. No payload follows, so
    // the refusal has to come from the header alone.
    connection->deliver(Bytes{0x01, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});  // 1,048,577
    EXPECT_EQ(frames.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    // errorAs needs an object to overwrite; starting from another kind shows that the copy took
    // place.
    TransportError error = TransportError::closed();
    ASSERT_TRUE(errorAs(ends[0], error));
    EXPECT_EQ(error, TransportError::frameTooLarge(1'048'577));
    EXPECT_STREQ(error.what(), "frame too large: 1048577 bytes");
    EXPECT_EQ(connection->cancelCount, 1);
    EXPECT_FALSE(connection->hasPendingReceive());
}

TEST_F(MediaReadLoop, NegativeLengthIsTooLarge)
{
    // The callback supplies the -1, not the bytes. It would pass a check against the upper limit
    // alone, so the loop has to test the lower bound too.
    start([](const MediaFrameHeader&) { return std::int64_t{-1}; });
    connection->deliver(MediaFrameHeader::encode(1, 0, {}));
    ASSERT_EQ(ends.size(), 1u);
    TransportError error = TransportError::closed();
    ASSERT_TRUE(errorAs(ends[0], error));
    EXPECT_EQ(error, TransportError::frameTooLarge(-1));
    EXPECT_EQ(connection->cancelCount, 1);
    EXPECT_TRUE(frames.empty());
}

TEST_F(MediaReadLoop, RefusalEndsOnceWithoutErrorAndStopsReading)
{
    keepReading = false;
    start();
    auto frame = MediaFrameHeader::encode(0, 0, toBytes("{}"));
    // The second frame is already buffered when the first is refused, and must stay undelivered.
    Bytes twice = frame;
    twice.insert(twice.end(), frame.begin(), frame.end());
    connection->deliver(twice);
    int receivesAtEnd = connection->receiveCalls;
    connection->deliver(frame);

    EXPECT_EQ(frames.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    // A refusal is reported as an end with a null error, whereas the control loop calls no end
    // handler when a frame is declined.
    EXPECT_EQ(ends[0], nullptr);
    EXPECT_FALSE(connection->hasPendingReceive());
    EXPECT_EQ(connection->receiveCalls, receivesAtEnd);
    EXPECT_EQ(connection->cancelCount, 0);  // the owner's onEnd decides
}

TEST_F(MediaReadLoop, ReceiveFailureIsReportedAndLeftToTheOwner)
{
    start();
    connection->deliver(Bytes{0x01, 0x00});
    auto failure = std::make_exception_ptr(std::runtime_error("reset by peer"));
    connection->failInput(failure);
    connection->run();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], failure);
    EXPECT_EQ(connection->cancelCount, 0);
    EXPECT_TRUE(frames.empty());
}

TEST_F(MediaReadLoop, PeerClosingMidPayloadEndsWithClosed)
{
    start();
    // The header announces 5 payload bytes, but only one arrives before the input ends.
    connection->deliver(Bytes{0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01});
    connection->endInput();
    connection->run();
    ASSERT_EQ(ends.size(), 1u);
    TransportError error = TransportError::frameTooLarge(0);
    ASSERT_TRUE(errorAs(ends[0], error));
    EXPECT_EQ(error.kind(), TransportError::Kind::closed);
    EXPECT_TRUE(frames.empty());
}

TEST_F(MediaReadLoop, HandlerExceptionEndsTheConnection)
{
    throwFromFrame = true;
    start();
    connection->deliver(MediaFrameHeader::encode(2, 0, Bytes(14, 0)));
    EXPECT_EQ(frames.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    // The handler's exception becomes the error of the end callback instead of escaping through
    // deliver().
    EXPECT_EQ(describe(ends[0]), "handler failed");
    EXPECT_EQ(connection->cancelCount, 1);
    EXPECT_FALSE(connection->hasPendingReceive());
}

TEST_F(MediaReadLoop, DroppingTheConnectionFreesTheLoop)
{
    // Both callbacks hold a copy, so the count returns to 1 only when the loop has destroyed them.
    auto sentinel = std::make_shared<int>(0);
    BinaryFraming::readLoop<MediaFrameHeader>(
        connection, MediaFrameHeader::kSize, MediaFrameHeader::parse,
        [](const MediaFrameHeader& header) { return std::int64_t{header.length}; },
        static_cast<std::int64_t>(kMaxMediaPayload),
        [sentinel](const MediaFrameHeader&, Bytes) { return true; }, [sentinel](ErrorPtr) {});
    connection->deliver(Bytes{0x01, 0x02});
    // The pending receive handler lives in the connection. If the loop held a strong reference
    // back, the two would keep each other alive and this pointer would not expire.
    std::weak_ptr<FakeTransportConnection> weak = connection;
    connection.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(FileReadLoop, BadHeaderEndsWithOutOfBoundsAndCancels)
{
    // A header shorter than the parser needs is the loop's "parse failure" path.
    auto connection = std::make_shared<FakeTransportConnection>();
    std::vector<ErrorPtr> ends;
    int frames = 0;
    // Asking for MediaFrameHeader::kSize bytes while parsing a FileFrameHeader makes the parser
    // run out of input and throw.
    BinaryFraming::readLoop<FileFrameHeader>(
        connection, MediaFrameHeader::kSize, FileFrameHeader::parse,
        [](const FileFrameHeader& header) { return std::int64_t{header.length}; },
        static_cast<std::int64_t>(kMaxFilePayload),
        [&](const FileFrameHeader&, Bytes) { return ++frames, true; },
        [&](ErrorPtr error) { ends.push_back(std::move(error)); });
    connection->deliver(FileFrameHeader::encode(18, 1, 0, {}));
    EXPECT_EQ(frames, 0);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(holds<ByteReaderError>(ends[0]));
    EXPECT_EQ(connection->cancelCount, 1);
    EXPECT_FALSE(connection->hasPendingReceive());
}

// Completes every receive from inside receive() whenever the bytes are already there.
class InlineConnection : public FakeTransportConnection {
public:
    void receive(std::size_t count, ReceiveHandler completion) override
    {
        FakeTransportConnection::receive(count, std::move(completion));
        run();
    }
};

TEST(FileReadLoop, InlineCompletionsDoNotDeepenTheStack)
{
    // Large enough that a loop using more stack for each frame would overflow, so finishing shows
    // that it iterates.
    constexpr int kFrames = 200'000;
    auto connection = std::make_shared<InlineConnection>();
    Bytes input;
    for (int i = 0; i < kFrames; ++i) {
        auto frame = FileFrameHeader::encode(19, 1, static_cast<std::uint32_t>(i), {});
        input.insert(input.end(), frame.begin(), frame.end());
    }
    // All input and its end are queued before the loop starts, so the whole run happens inside
    // readLoop and the results can be checked right after it.
    connection->feed(input);
    connection->endInput();
    int frames = 0;
    bool inOrder = true;
    std::vector<ErrorPtr> ends;
    BinaryFraming::readLoop<FileFrameHeader>(
        connection, FileFrameHeader::kSize, FileFrameHeader::parse,
        [](const FileFrameHeader& header) { return std::int64_t{header.length}; },
        static_cast<std::int64_t>(kMaxFilePayload),
        [&](const FileFrameHeader& header, Bytes) {
            inOrder = inOrder && header.chunkIndex == static_cast<std::uint32_t>(frames);
            ++frames;
            return true;
        },
        [&](ErrorPtr error) { ends.push_back(std::move(error)); });
    EXPECT_EQ(frames, kFrames);
    EXPECT_TRUE(inOrder);
    ASSERT_EQ(ends.size(), 1u);
    // Running out of input between two frames still ends with an error, not with a null one.
    EXPECT_TRUE(holds<TransportError>(ends[0]));
}

// Completes receives on its own worker thread, as the TCP connection does on its strand.
class ThreadedConnection : public TransportConnection {
public:
    explicit ThreadedConnection(Bytes input) : input_(std::move(input)), worker_([this] { work(); }) {}

    ~ThreadedConnection() override
    {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so the worker cannot test its condition, miss the change and
            // then sleep through the notify.
            stopping_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }

    const std::string& id() const override { return id_; }
    const std::string& remoteDescription() const override { return id_; }
    void setOnClose(CloseHandler) override {}
    void start() override {}
    void cancel() override {}

    void receive(std::size_t count, ReceiveHandler completion) override
    {
        if (count == 0) return completion(nullptr, {});
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({count, std::move(completion)});
        }
        wake_.notify_one();
    }

protected:
    void doSend(Bytes, SendHandler) override {}

private:
    void work()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Looks at the queue rather than at stopping_, so requests already queued are still
            // completed before the thread exits.
            if (queue_.empty()) return;
            auto [count, completion] = std::move(queue_.front());
            queue_.pop_front();
            // The handler may call receive() again on this thread, which locks the same mutex and
            // would deadlock if it were still held.
            lock.unlock();
            // input_ and offset_ belong to this thread.
            if (count > input_.size() - offset_) {
                completion(std::make_exception_ptr(TransportError::closed()), {});
                continue;
            }
            Bytes block(input_.begin() + static_cast<std::ptrdiff_t>(offset_),
                        input_.begin() + static_cast<std::ptrdiff_t>(offset_ + count));
            // Moves only after the check above has passed, so offset_ stays within input_.size()
            // and the subtraction there cannot wrap.
            offset_ += count;
            completion(nullptr, std::move(block));
        }
    }

    std::string id_ = "threaded";
    Bytes input_;
    std::size_t offset_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::size_t, ReceiveHandler>> queue_;
    bool stopping_ = false;
    // Declared last, so the thread starts after the members that work() uses have been
    // constructed.
    std::thread worker_;
};

TEST(FileReadLoop, CompletionsOnAnotherThreadArriveInOrder)
{
    constexpr std::uint32_t kFrames = 2'000;
    Bytes input;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // Payload sizes cycle from 0 to 4 and each byte holds the low 8 bits of the index: chunk
        // 258 carries 3 bytes of value 2.
        auto frame = FileFrameHeader::encode(18, 1, i, Bytes(i % 5, static_cast<std::uint8_t>(i)));
        input.insert(input.end(), frame.begin(), frame.end());
    }
    auto connection = std::make_shared<ThreadedConnection>(std::move(input));
    std::vector<std::uint32_t> chunks;
    std::promise<ErrorPtr> ended;
    BinaryFraming::readLoop<FileFrameHeader>(
        connection, FileFrameHeader::kSize, FileFrameHeader::parse,
        [](const FileFrameHeader& header) { return std::int64_t{header.length}; },
        static_cast<std::int64_t>(kMaxFilePayload),
        [&](const FileFrameHeader& header, Bytes payload) {
            // A chunk with the wrong payload is left out, so the size check at the end covers
            // content as well.
            if (payload == Bytes(header.chunkIndex % 5, static_cast<std::uint8_t>(header.chunkIndex)))
                chunks.push_back(header.chunkIndex);
            return true;
        },
        [&](ErrorPtr error) { ended.set_value(std::move(error)); });
    auto end = ended.get_future();
    ASSERT_EQ(end.wait_for(std::chrono::minutes(2)), std::future_status::ready);  // hang guard only
    EXPECT_TRUE(holds<TransportError>(end.get()));
    // Taking the result from the future orders the worker's earlier writes before this read, so
    // chunks needs no lock.
    ASSERT_EQ(chunks.size(), kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(chunks[i], i);
}

}  // namespace
}  // namespace corvane
