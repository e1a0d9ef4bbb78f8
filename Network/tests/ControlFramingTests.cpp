/*
 * Checks the control framing in both directions: encode puts a four-byte big-endian length before
 * the payload, and readLoop turns received bytes back into payloads for a frame callback. Recorder
 * or local lambdas collect frames and ends, while the connection in use decides when, and on which
 * thread, a receive completes. The tests expect one end for a refused length, a transport failure
 * or a closed peer, and none when a frame is declined or the owner drops the connection. Of these,
 * the refused length is the case where the loop itself cancels the connection.
 */
#include "Network/ControlFraming.h"
#include "Network/TransportError.h"
#include "fakes/FakeTransportConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using testing::FakeTransportConnection;

// Builds a length header with no payload behind it, so a test can announce bytes that it never
// delivers. For 0x010203 it gives 00 01 02 03.
Bytes header(std::uint32_t length)
{
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Uses the encoder under test, so the read-loop tests rest on the encoding test below.
Bytes frame(std::string_view payload)
{
    return ControlFraming::encode(asBytes(payload));
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(ControlFramingEncodeTest, HeaderIsBigEndianLength)
{
    EXPECT_EQ(frame(""), header(0));
    EXPECT_EQ(frame("{}"), concat({Bytes{0, 0, 0, 2}, toBytes("{}")}));
    // The length is 66,051, chosen with four different header bytes so that a swapped or dropped
    // one shows up.
    const std::string big(0x01'02'03, 'a');
    const auto encoded = frame(big);
    ASSERT_EQ(encoded.size(), ControlFraming::kHeaderLength + big.size());
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), (Bytes{0x00, 0x01, 0x02, 0x03}));
}

// Records what the loop hands out; keepReading decides onFrame's answer.
struct Recorder {
    std::vector<std::string> frames;
    std::vector<ErrorPtr> ends;
    std::function<bool(const std::string&)> keepReading = [](const std::string&) { return true; };

    // The callbacks capture this, so the Recorder must stay where it is for as long as the loop
    // can call them.
    void start(const TransportConnectionPtr& connection)
    {
        ControlFraming::readLoop(
            connection,
            [this](Bytes payload) {
                frames.push_back(toString(payload));
                return keepReading(frames.back());
            },
            [this](ErrorPtr error) { ends.push_back(error); });
    }
};

class ControlFramingReadLoopTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTransportConnection> connection = std::make_shared<FakeTransportConnection>();
    Recorder recorder;
};

TEST_F(ControlFramingReadLoopTest, DeliversFramesInOrderWhateverTheReadBoundaries)
{
    recorder.start(connection);
    EXPECT_EQ(connection->pendingReceiveCount(), ControlFraming::kHeaderLength);

    // Two frames (one of them empty) in one read, then one frame split byte by byte.
    connection->deliver(concat({frame(R"({"type":"A"})"), frame(""), frame(R"({"type":"B"})")}));
    const auto split = frame(R"({"type":"SPLIT","data":{"x":1}})");
    for (std::size_t i = 0; i < split.size(); ++i) {
        // Tested before each byte goes in, so the split frame must not appear ahead of its last
        // byte.
        EXPECT_EQ(recorder.frames.size(), 3u);
        connection->deliver(ByteView(&split[i], 1));
    }
    EXPECT_EQ(recorder.frames, (std::vector<std::string>{R"({"type":"A"})", "", R"({"type":"B"})",
                                                         R"({"type":"SPLIT","data":{"x":1}})"}));
    EXPECT_TRUE(recorder.ends.empty());
    EXPECT_TRUE(connection->hasPendingReceive());
    EXPECT_EQ(connection->cancelCount, 0);
}

TEST_F(ControlFramingReadLoopTest, MaximumLengthIsAcceptedAndOneMoreIsRefused)
{
    recorder.start(connection);
    connection->deliver(header(ControlFraming::kMaxFrameLength));
    // The accepted header leads to one request for the full 32 MiB payload; none of it has to
    // arrive for this check.
    EXPECT_EQ(connection->pendingReceiveCount(), 33'554'432u);
    EXPECT_TRUE(recorder.ends.empty());

    auto other = std::make_shared<FakeTransportConnection>();
    Recorder refused;
    refused.start(other);
    // The valid frame behind the refused header must not be picked up as a fresh start.
    other->deliver(concat({header(ControlFraming::kMaxFrameLength + 1), frame("{}")}));
    ASSERT_EQ(refused.ends.size(), 1u);
    EXPECT_TRUE(holds<TransportError>(refused.ends[0]));
    EXPECT_EQ(describe(refused.ends[0]), "frame too large: -1 bytes");
    try {
        std::rethrow_exception(refused.ends[0]);
    } catch (const TransportError& error) {
        EXPECT_EQ(error, TransportError::frameTooLarge(-1));
    }
    EXPECT_EQ(other->cancelCount, 1);
    EXPECT_TRUE(refused.frames.empty());
    EXPECT_FALSE(other->hasPendingReceive());
}

TEST_F(ControlFramingReadLoopTest, LargestHeaderValueIsRefused)
{
    recorder.start(connection);
    // Read as a signed 32-bit number this would be -1 and could slip under an upper limit, so the
    // length has to be treated as unsigned.
    connection->deliver(Bytes{0xff, 0xff, 0xff, 0xff});
    ASSERT_EQ(recorder.ends.size(), 1u);
    EXPECT_EQ(connection->cancelCount, 1);
}

TEST_F(ControlFramingReadLoopTest, DecliningAFrameStopsWithoutEnd)
{
    recorder.keepReading = [](const std::string& payload) { return payload != "stop"; };
    recorder.start(connection);
    // All three frames arrive in one delivery, so "never" is already available when "stop" is
    // declined.
    connection->deliver(concat({frame("go"), frame("stop"), frame("never")}));
    EXPECT_EQ(recorder.frames, (std::vector<std::string>{"go", "stop"}));
    // Declining a frame produces no end callback; the handler that returned false already knows
    // that reading has stopped.
    EXPECT_TRUE(recorder.ends.empty());
    EXPECT_FALSE(connection->hasPendingReceive());
    EXPECT_EQ(connection->cancelCount, 0);
}

TEST_F(ControlFramingReadLoopTest, TransportFailureEndsOnceWithoutCancelling)
{
    struct Case {
        const char* name;
        Bytes before;  // bytes delivered before the failure
    };
    // The failure strikes with half a header read, with 3 of 10 payload bytes read, and while the
    // loop waits for a new header.
    for (const auto& c :
         {Case{"inHeader", Bytes{0, 0}}, Case{"inPayload", concat({header(10), toBytes("abc")})},
          Case{"betweenFrames", frame("x")}}) {
        auto failing = std::make_shared<FakeTransportConnection>();
        Recorder r;
        r.start(failing);
        failing->deliver(c.before);
        auto failure = std::make_exception_ptr(std::runtime_error("reset by peer"));
        failing->failInput(failure);
        failing->run();
        ASSERT_EQ(r.ends.size(), 1u) << c.name;
        // Equal exception pointers mean the very same exception object was passed on, not a copy
        // or a wrapper.
        EXPECT_EQ(r.ends[0], failure) << c.name;
        // After a transport failure the loop leaves it to the owner to cancel the connection.
        EXPECT_EQ(failing->cancelCount, 0) << c.name;
        EXPECT_FALSE(failing->hasPendingReceive()) << c.name;
    }
}

TEST_F(ControlFramingReadLoopTest, PeerClosingMidFrameReportsClosed)
{
    recorder.start(connection);
    // The second header announces 8 bytes and only 4 follow, so that partial payload must not be
    // handed out.
    connection->deliver(concat({frame("whole"), header(8), toBytes("part")}));
    connection->endInput();
    connection->run();
    EXPECT_EQ(recorder.frames, std::vector<std::string>{"whole"});
    ASSERT_EQ(recorder.ends.size(), 1u);
    EXPECT_EQ(describe(recorder.ends[0]), "connection closed");
}

TEST_F(ControlFramingReadLoopTest, HoldsTheConnectionOnlyWeakly)
{
    recorder.start(connection);
    connection->deliver(frame("one"));
    // The connection stores the loop's pending handler, so a strong reference held by the loop
    // would form a cycle and this pointer would not expire.
    std::weak_ptr<FakeTransportConnection> weak = connection;
    connection.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(recorder.ends.empty());
}

// Completes every receive inside receive() from a buffer, as a connection with data already
// queued may do; a loop that recursed per frame would overflow the stack here.
class SynchronousConnection : public TransportConnection {
public:
    explicit SynchronousConnection(Bytes input) : input_(input.begin(), input.end()) {}
    const std::string& id() const override { return id_; }
    const std::string& remoteDescription() const override { return id_; }
    void setOnClose(CloseHandler) override {}
    void start() override {}
    void receive(std::size_t count, ReceiveHandler completion) override
    {
        // A request for zero bytes still succeeds with an empty block when the input is used up,
        // since 0 < 0 is false.
        if (input_.size() < count) {
            completion(std::make_exception_ptr(TransportError::closed()), {});
            return;
        }
        Bytes block(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(count));
        // The bytes are removed before the handler runs, because it may call receive() from inside
        // and must then find the next ones.
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(count));
        completion(nullptr, std::move(block));
    }
    void cancel() override {}

protected:
    void doSend(Bytes, SendHandler) override {}

private:
    std::string id_ = "sync";
    // A deque makes taking bytes off the front cheap; a vector would shift all the remaining input
    // on each read.
    std::deque<std::uint8_t> input_;
};

TEST(ControlFramingSynchronousTest, ManySynchronousFramesDoNotRecurse)
{
    constexpr std::size_t kFrames = 200'000;
    Bytes input;
    for (std::size_t i = 0; i < kFrames; ++i) {
        const auto f = frame(i % 2 ? "" : "x");
        input.insert(input.end(), f.begin(), f.end());
    }
    auto connection = std::make_shared<SynchronousConnection>(std::move(input));
    std::size_t frames = 0;
    std::vector<ErrorPtr> ends;
    ControlFraming::readLoop(
        connection, [&](Bytes) { return ++frames, true; }, [&](ErrorPtr error) { ends.push_back(error); });
    // Each receive completes inside receive(), so the loop has run to its end by the time readLoop
    // returns.
    EXPECT_EQ(frames, kFrames);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(holds<TransportError>(ends[0]));
}

TEST(ControlFramingSynchronousTest, OwnerDroppingTheConnectionStopsTheLoop)
{
    auto connection = std::make_shared<SynchronousConnection>(concat({frame("a"), frame("b"), frame("c")}));
    std::vector<std::string> frames;
    bool ended = false;
    ControlFraming::readLoop(
        connection,
        [&](Bytes payload) {
            frames.push_back(toString(payload));
            // Drops the test's own reference from inside the callback. Frames b and c are already
            // buffered, yet returning true must not bring them in.
            connection.reset();
            return true;
        },
        [&](ErrorPtr) { ended = true; });
    EXPECT_EQ(frames, std::vector<std::string>{"a"});
    EXPECT_FALSE(ended);
}

// Completes each receive on a worker thread, sometimes before receive() has returned, to exercise
// the handoff between the requesting thread and the completing one (run under ThreadSanitizer).
class ThreadedConnection : public TransportConnection {
public:
    explicit ThreadedConnection(Bytes input) : input_(std::move(input)), worker_([this] { work(); }) {}
    ~ThreadedConnection() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Wakes all waiters, because the worker and a waiting receive() sleep on the same
        // condition variable.
        wake_.notify_all();
        worker_.join();
    }
    const std::string& id() const override { return id_; }
    const std::string& remoteDescription() const override { return id_; }
    void setOnClose(CloseHandler) override {}
    void start() override {}
    void receive(std::size_t count, ReceiveHandler completion) override
    {
        std::unique_lock lock(mutex_);
        // The worker cannot wait for itself; from the test thread, every other receive waits.
        const bool waitForCompletion = (calls_++ % 2) == 0 && std::this_thread::get_id() != worker_.get_id();
        // There is a single slot, so a new request must not arrive before the worker has taken the
        // previous one.
        pending_ = {count, std::move(completion)};
        wake_.notify_all();
        // Returns once the slot is seen empty, which means the worker took the request, not that
        // its handler has finished.
        if (waitForCompletion) wake_.wait(lock, [this] { return !pending_ || stopping_; });
    }
    void cancel() override {}

protected:
    void doSend(Bytes, SendHandler) override {}

private:
    struct Pending {
        std::size_t count;
        ReceiveHandler handler;
    };

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ || stopping_; });
            // Stopping wins over a pending request, whose handler is then destroyed without being
            // called.
            if (stopping_) return;
            auto next = std::move(*pending_);
            // Emptied before the handler runs, so that the handler can put its next request here.
            pending_.reset();
            ErrorPtr error;
            Bytes block;
            if (offset_ + next.count <= input_.size()) {
                block.assign(input_.begin() + static_cast<std::ptrdiff_t>(offset_),
                             input_.begin() + static_cast<std::ptrdiff_t>(offset_ + next.count));
                offset_ += next.count;
            } else {
                error = std::make_exception_ptr(TransportError::closed());
            }
            // The handler calls receive() on this thread, which would deadlock if the mutex were
            // still held.
            lock.unlock();
            wake_.notify_all();
            next.handler(error, std::move(block));
            lock.lock();
        }
    }

    std::string id_ = "threaded";
    Bytes input_;
    std::size_t offset_ = 0;
    std::size_t calls_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Pending> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

TEST(ControlFramingThreadedTest, CompletionsFromAnotherThreadKeepOrder)
{
    constexpr int kFrames = 500;
    Bytes input;
    for (int i = 0; i < kFrames; ++i) {
        const auto f = frame(std::to_string(i));
        input.insert(input.end(), f.begin(), f.end());
    }
    auto connection = std::make_shared<ThreadedConnection>(std::move(input));
    // Guards frames and ended, which the loop's callbacks may write on the worker thread while the
    // test waits.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> frames;
    bool ended = false;
    ControlFraming::readLoop(
        connection,
        [&](Bytes payload) {
            std::lock_guard lock(mutex);
            frames.push_back(toString(payload));
            return true;
        },
        [&](ErrorPtr) {
            std::lock_guard lock(mutex);
            ended = true;
            // Notifies with the lock held, so the waiting test cannot move on until this callback
            // has released the mutex.
            done.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return ended; });
    }
    connection.reset();  // joins the worker before the captured locals go
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(frames[static_cast<std::size_t>(i)], std::to_string(i));
}

}  // namespace
}  // namespace corvane
