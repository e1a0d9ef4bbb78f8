/*
 * Drives one host mux with hand-made frames and checks what it sends back and what it reports. The
 * fixture joins the mux to a raw peer over an in-memory link; most tests complete the HELLO
 * exchange, let the peer open streams, and then look at data, credit, priority, closing and
 * keepalive. Events arrive in inboxes whose pop() gives an empty optional when nothing comes, so a
 * missing event fails the test and does not hang it. A PING serves as a fence: once its PONG is
 * back, the host has dealt with the frames sent before it.
 */
#include "Tunnel/tests/MuxTestSupport.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A host mux under test, its peer driven frame by frame.
class TunnelMuxTest : public ::testing::Test {
protected:
    void SetUp() override { build({}); }
    // Runs after a failed ASSERT too, and stops the pool while the mux and the peer still exist.
    void TearDown() override { pool_.stop(); }

    // Replaces both ends, so a test can call it again for other timings or a fresh link. It leaves
    // ready_ alone and therefore has to come before the first handshakeAndOpen().
    void build(TunnelMux::Timing timing)
    {
        auto keys = fixtureKeys();
        auto [hostLink, peerLink] = MemoryByteLink::makePair(
            pool_.context().get_executor(), {.seed = 3, .maxChunk = 4000}, {.seed = 4, .maxChunk = 999});
        host_ = std::make_unique<MuxEnd>(pool_.context().get_executor(), hostLink, keys.host,
                                         TunnelMux::Role::host, timing);
        peer_ = std::make_unique<RawPeer>(peerLink, keys.client);
    }

    // Handshake, then a stream opened by the peer.
    std::shared_ptr<TunnelStream> handshakeAndOpen(std::uint32_t streamId, std::uint16_t channel)
    {
        // The handshake happens once per test. Later calls only open another stream on the same
        // mux.
        if (!ready_) {
            host_->start();
            peer_->send(clientHello());
            auto started = host_->started.pop();
            // Two layers: the optional says that start reported back in time, and the null error
            // inside says that it succeeded.
            EXPECT_TRUE(started && !*started);
            ready_ = true;
        }
        peer_->send(MuxFrame::encodeOpen(streamId, channel));
        auto stream = host_->incoming.pop();
        EXPECT_TRUE(stream);
        // Null if the host announced no stream, which is why callers assert on the result before
        // using it.
        return stream ? *stream : nullptr;
    }

    // Every frame the host sent up to the PONG that answers a fresh PING.
    std::vector<Bytes> framesUntilPong()
    {
        // Frames that were already waiting are returned as well and are used up by this call. An
        // empty result means that the host had sent nothing but the PONG since the last read.
        peer_->send(MuxFrame::encodePing(0x1122334455667788));
        std::vector<Bytes> frames;
        for (;;) {
            auto record = peer_->records.pop();
            if (!record) {
                ADD_FAILURE() << "no PONG";
                return frames;
            }
            // The first byte of a record is its frame type.
            if ((*record)[0] == tunnel::kFramePong) return frames;
            frames.push_back(std::move(*record));
        }
    }

    // Declared first and so destroyed last; both ends run on its executor.
    IoPool pool_{2};
    std::unique_ptr<MuxEnd> host_;
    std::unique_ptr<RawPeer> peer_;
    bool ready_ = false;
};

TEST_F(TunnelMuxTest, HelloCompletesStartAndCarriesTheRole)
{
    host_->start();
    auto hello = peer_->records.pop();
    ASSERT_TRUE(hello);
    // A type byte, four bytes of stream id 0, then a two-byte payload. The host sends this without
    // waiting for the peer's HELLO.
    EXPECT_EQ(*hello, (Bytes{7, 0, 0, 0, 0, 2, 1}));
    peer_->send(clientHello());
    auto started = host_->started.pop();
    ASSERT_TRUE(started);
    EXPECT_FALSE(*started) << describeOrNone(*started);
    // A later start completes at once and sends no second HELLO.
    host_->start();
    ASSERT_TRUE(host_->started.pop());
    // A second HELLO would turn up among the frames before the PONG.
    EXPECT_TRUE(framesUntilPong().empty());
    EXPECT_EQ(host_->mux->framer()->link()->isRelay(), false);
}

TEST_F(TunnelMuxTest, BadHelloEndsWithHandshakeFailed)
{
    const Bytes cases[] = {
        MuxFrame::encodeHello(tunnel::kRoleHost),                              // our own role
        MuxFrame::encode(tunnel::kFrameHello, 0, Bytes{tunnel::kRoleClient}),  // too short
    };
    for (const auto& hello : cases) {
        // A failed handshake ends the mux for good, so each case needs a new pair.
        build({});
        host_->start();
        peer_->send(hello);
        auto started = host_->started.pop();
        ASSERT_TRUE(started);
        EXPECT_TRUE(isTunnelError(*started, TunnelError::handshakeFailed())) << describeOrNone(*started);
        // The failure is reported twice, to whoever waits for the start and to the close handler,
        // with the same error.
        auto closed = host_->closes.pop();
        ASSERT_TRUE(closed);
        EXPECT_TRUE(isTunnelError(*closed, TunnelError::handshakeFailed()));
    }
}

TEST_F(TunnelMuxTest, NoHelloBeforeTheTimeoutFailsTheHandshake)
{
    // The limit is an argument of start() and not part of Timing. The peer stays silent, so the
    // limit is what ends the wait.
    host_->start(50ms);
    auto started = host_->started.pop();
    ASSERT_TRUE(started);
    EXPECT_TRUE(isTunnelError(*started, TunnelError::handshakeFailed()));
    EXPECT_TRUE(peer_->closes.pop());  // the link was closed
}

TEST_F(TunnelMuxTest, OpenIsIgnoredBeforeHelloWhenShortOrDuplicate)
{
    host_->start();
    peer_->send(MuxFrame::encodeOpen(1, tunnel::kControlChannel));  // before the peer's HELLO
    peer_->send(clientHello());
    ASSERT_TRUE(host_->started.pop());
    peer_->send(MuxFrame::encode(tunnel::kFrameOpen, 3, Bytes{0x22}));  // payload < 2
    peer_->send(MuxFrame::encodeOpen(5, 4242));                         // channels pass unchecked
    peer_->send(MuxFrame::encodeOpen(5, tunnel::kControlChannel));      // duplicate
    peer_->send(Bytes{9, 0, 0, 0, 1, 1});                               // unknown type
    peer_->send(dataFrame(77, toBytes("nobody")));                      // unknown stream
    // The frames themselves are of no interest here. The wait makes sure the host has handled all
    // of the above before its streams are counted.
    framesUntilPong();
    ASSERT_EQ(host_->incoming.size(), 1u);
    auto stream = host_->incoming.pop();
    EXPECT_EQ((*stream)->streamId(), 5u);
    // Channel 4242 belongs to the first OPEN for stream 5, so the duplicate neither replaced the
    // stream nor changed its channel.
    EXPECT_EQ((*stream)->channel(), 4242);
    EXPECT_EQ((*stream)->remoteDescription(), "memory #5");
}

TEST_F(TunnelMuxTest, DataReachesTheStreamAndRepliesGoOutAsData)
{
    auto stream = handshakeAndOpen(1, tunnel::kControlChannel);
    ASSERT_TRUE(stream);
    peer_->send(dataFrame(1, toBytes("hello ")));
    peer_->send(dataFrame(1, toBytes("world")));
    // Asks for 6 + 5 = 11 bytes, so one receive has to join the payloads of two frames.
    auto received = receiveNow(*stream, 11);
    ASSERT_TRUE(received);
    EXPECT_EQ(toString(received->bytes), "hello world");

    Bytes big(40000, 0x61);
    auto sent = sendNow(*stream, big);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);
    Bytes collected;
    // One send may leave as several frames. Their payloads are joined in order of arrival and must
    // give back the original bytes.
    while (collected.size() < big.size()) {
        auto frame = peer_->next(tunnel::kFrameData);
        ASSERT_TRUE(frame);
        ASSERT_LE(frame->size(), tunnel::kMuxHeaderSize + tunnel::kMaxDataPayload);
        EXPECT_EQ(MuxFrame::parse(*frame)->streamId, 1u);
        // Skips the five header bytes, one for the type and four for the stream id.
        collected.insert(collected.end(), frame->begin() + 5, frame->end());
    }
    EXPECT_EQ(collected, big);
}

TEST_F(TunnelMuxTest, ExactlyOneCreditAfterTheReadThatReachesOneMebibyte)
{
    auto stream = handshakeAndOpen(1, tunnel::kMediaChannel);
    ASSERT_TRUE(stream);
    // All the data is sent before the first read, so a mux that granted credit on arrival would be
    // caught by the first check below.
    for (std::size_t sent = 0; sent < tunnel::kCreditUpdateThreshold; sent += tunnel::kMaxDataPayload)
        peer_->send(dataFrame(1, Bytes(tunnel::kMaxDataPayload, 0x33)));
    const std::size_t reads = tunnel::kCreditUpdateThreshold / 4096;
    // Stops one read short of the threshold. If the threshold is one mebibyte, that is 256 reads
    // of 4096 bytes, with 255 of them made here.
    for (std::size_t i = 0; i + 1 < reads; ++i)
        ASSERT_TRUE(receiveNow(*stream, 4096));
    for (const auto& frame : framesUntilPong())
        EXPECT_NE(frame[0], tunnel::kFrameCredit);

    // This read brings the total to exactly the threshold, which must release a single CREDIT for
    // the whole amount.
    ASSERT_TRUE(receiveNow(*stream, 4096));
    auto credit = peer_->next(tunnel::kFrameCredit);
    ASSERT_TRUE(credit);
    EXPECT_EQ(*credit, MuxFrame::encodeCredit(1, tunnel::kCreditUpdateThreshold));
    for (const auto& frame : framesUntilPong())
        EXPECT_NE(frame[0], tunnel::kFrameCredit);
}

TEST_F(TunnelMuxTest, ControlAndMediaOvertakeFileTraffic)
{
    auto file = handshakeAndOpen(1, tunnel::kFileChannel);
    auto control = handshakeAndOpen(3, tunnel::kControlChannel);
    ASSERT_TRUE(file && control);
    // The peer grants no credit in this test, so each stream's data has to fit into its initial
    // credit.
    constexpr std::size_t kBytes = 256 * 1024;
    // Queue both in one turn of the mux strand, so the scheduler sees them side by side.
    boost::asio::post(pool_.context(), [&] {
        // File data is queued first, so control can only get ahead through its priority and not
        // through queue order.
        file->send(Bytes(kBytes, 0xf1));
        control->send(Bytes(kBytes, 0xc1));
    });
    std::size_t fileBytes = 0;
    std::size_t controlBytes = 0;
    while (fileBytes < kBytes || controlBytes < kBytes) {
        auto frame = peer_->next(tunnel::kFrameData);
        ASSERT_TRUE(frame);
        const auto id = MuxFrame::parse(*frame)->streamId;
        const std::size_t n = frame->size() - tunnel::kMuxHeaderSize;
        // Stream 3 is control; the other open stream, 1, carries the file data. A few file frames
        // may leave before control starts, hence the zero allowed in the check below.
        if (id == 3) {
            controlBytes += n;
        } else {
            // Once the control stream is under way, file frames wait until it is done.
            EXPECT_TRUE(controlBytes == 0 || controlBytes == kBytes) << controlBytes;
            fileBytes += n;
        }
    }
}

TEST_F(TunnelMuxTest, StreamOutOfCreditWaitsWhileOthersContinue)
{
    auto media = handshakeAndOpen(1, tunnel::kMediaChannel);
    auto control = handshakeAndOpen(3, tunnel::kControlChannel);
    ASSERT_TRUE(media && control);
    auto mediaDone = std::make_shared<std::promise<ErrorPtr>>();
    auto mediaFuture = mediaDone->get_future();
    // Exceeds the initial credit by 100000 bytes, which must stay queued until the peer grants
    // more.
    const std::size_t total = tunnel::kInitialStreamCredit + 100000;
    // The callback shares ownership of the promise, so it stays valid even if the test returns
    // early.
    media->send(Bytes(total, 0x6d), [mediaDone](ErrorPtr error) { mediaDone->set_value(error); });
    // Sent while media has more queued than it may send; completion shows that one blocked stream
    // does not hold up the others.
    auto controlSent = sendNow(*control, Bytes(50000, 0x63));
    ASSERT_TRUE(controlSent);

    std::size_t mediaBytes = 0;
    std::size_t controlBytes = 0;
    auto count = [&](const Bytes& frame) {
        if (frame[0] != tunnel::kFrameData) return;
        (MuxFrame::parse(frame)->streamId == 1 ? mediaBytes : controlBytes) += frame.size() - 5;
    };
    while (controlBytes < 50000 || mediaBytes < tunnel::kInitialStreamCredit) {
        auto frame = peer_->next(tunnel::kFrameData);
        ASSERT_TRUE(frame);
        count(*frame);
    }
    // Counts whatever else left before the PONG, so media bytes beyond the credit would show in
    // the next check.
    for (const auto& frame : framesUntilPong())
        count(frame);
    EXPECT_EQ(mediaBytes, tunnel::kInitialStreamCredit);
    // A send completes once all its bytes have gone out, so with 100000 still waiting the future
    // must not be ready.
    EXPECT_EQ(mediaFuture.wait_for(0s), std::future_status::timeout);

    // Grants exactly the missing amount, after which the send can finish.
    peer_->send(MuxFrame::encodeCredit(1, 100000));
    while (mediaBytes < total) {
        auto frame = peer_->next(tunnel::kFrameData);
        ASSERT_TRUE(frame);
        count(*frame);
    }
    EXPECT_EQ(mediaBytes, total);
    auto result = waitFor(mediaFuture);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
}

TEST_F(TunnelMuxTest, PeerCloseEndsTheStreamAfterBufferedBytes)
{
    auto stream = handshakeAndOpen(1, tunnel::kFileChannel);
    ASSERT_TRUE(stream);
    Inbox<ErrorPtr> closes;
    stream->setOnClose([&](ErrorPtr error) { closes.push(error); });
    peer_->send(dataFrame(1, toBytes("abcdef")));
    peer_->send(MuxFrame::encode(tunnel::kFrameClose, 1));
    auto closed = closes.pop();
    ASSERT_TRUE(closed);
    // A null error means an orderly end, here at the peer's request.
    EXPECT_FALSE(*closed);

    auto first = receiveNow(*stream, 4);
    ASSERT_TRUE(first);
    EXPECT_EQ(toString(first->bytes), "abcd");
    // Four bytes are asked for and two remain, so the receive fails with closed and does not hand
    // over a short result.
    auto rest = receiveNow(*stream, 4);  // only two left
    ASSERT_TRUE(rest);
    EXPECT_TRUE(isTunnelError(rest->error, TunnelError::closed()));
    // Nothing is needed for zero bytes, so this succeeds even on a stream that has ended.
    auto empty = receiveNow(*stream, 0);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->error);
    auto sent = sendNow(*stream, toBytes("late"));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(isTunnelError(*sent, TunnelError::closed()));
}

TEST_F(TunnelMuxTest, StreamCallsThatWouldOtherwiseNeverComplete)
{
    auto stream = handshakeAndOpen(1, tunnel::kControlChannel);
    ASSERT_TRUE(stream);
    // An empty send completes (after what was queued before it).
    auto empty = sendNow(*stream, {});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    // A second receive while one is pending is refused; the first still completes.
    auto first = std::make_shared<std::promise<ReceiveResult>>();
    auto firstFuture = first->get_future();
    // Three bytes are requested before any have arrived, which leaves this receive pending.
    stream->receive(3, [first](ErrorPtr error, Bytes bytes) { first->set_value({error, std::move(bytes)}); });
    auto second = receiveNow(*stream, 3);
    ASSERT_TRUE(second);
    EXPECT_TRUE(holds<std::logic_error>(second->error));
    peer_->send(dataFrame(1, toBytes("abc")));
    auto firstResult = waitFor(firstFuture);
    ASSERT_TRUE(firstResult);
    EXPECT_EQ(toString(firstResult->bytes), "abc");
    // A stream that ended before its owner set onClose still reports its end.
    peer_->send(MuxFrame::encode(tunnel::kFrameClose, 1));
    // The failed receive proves that the stream has already ended, so the handler below is
    // certainly set too late to see it happen.
    auto ended = receiveNow(*stream, 1);
    ASSERT_TRUE(ended && ended->error);
    Inbox<ErrorPtr> closes;
    stream->setOnClose([&](ErrorPtr error) { closes.push(error); });
    auto closed = closes.pop();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(*closed);
}

TEST_F(TunnelMuxTest, CancelSendsCloseAndEndsTheStreamInOrder)
{
    auto stream = handshakeAndOpen(1, tunnel::kControlChannel);
    ASSERT_TRUE(stream);
    Inbox<ErrorPtr> closes;
    stream->setOnClose([&](ErrorPtr error) { closes.push(error); });
    auto pending = std::make_shared<std::promise<ReceiveResult>>();
    auto pendingFuture = pending->get_future();
    // No data is ever sent for this receive; only the cancel can complete it.
    stream->receive(10, [pending](ErrorPtr error, Bytes bytes) {
        pending->set_value({error, std::move(bytes)});
    });
    stream->cancel();
    auto close = peer_->next(tunnel::kFrameClose);
    ASSERT_TRUE(close);
    // Frame type 3 followed by stream id 1, with no payload.
    EXPECT_EQ(*close, (Bytes{3, 0, 0, 0, 1}));
    auto result = waitFor(pendingFuture);
    ASSERT_TRUE(result);
    EXPECT_TRUE(isTunnelError(result->error, TunnelError::closed()));
    auto closed = closes.pop();
    ASSERT_TRUE(closed);
    // The pending receive gets a closed error, but the close handler gets null because the stream
    // was ended on purpose.
    EXPECT_FALSE(*closed);
    stream->cancel();  // once only
    EXPECT_FALSE(closes.pop(50ms));
}

TEST_F(TunnelMuxTest, PeerIgnoringCreditLosesTheStream)
{
    auto stream = handshakeAndOpen(1, tunnel::kMediaChannel);
    ASSERT_TRUE(stream);
    Inbox<ErrorPtr> closes;
    stream->setOnClose([&](ErrorPtr error) { closes.push(error); });
    // The loop runs until more than the initial credit has been sent. Nothing reads the stream, so
    // no new credit is due and the last frame breaks the limit.
    for (std::size_t sent = 0; sent <= tunnel::kInitialStreamCredit; sent += tunnel::kMaxDataPayload)
        peer_->send(dataFrame(1, Bytes(tunnel::kMaxDataPayload, 0)));
    auto closed = closes.pop();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(isTunnelError(*closed, TunnelError::protocolError("credit"))) << describeOrNone(*closed);
    // The peer is told by a CLOSE frame that its stream is gone.
    EXPECT_TRUE(peer_->next(tunnel::kFrameClose));
}

TEST_F(TunnelMuxTest, PingIsAnsweredWithTheSamePayload)
{
    host_->start();
    peer_->send(clientHello());
    ASSERT_TRUE(host_->started.pop());
    // Ten bytes, unlike the mux's own PING size, so the answer has to copy the payload as it came.
    peer_->send(MuxFrame::encode(tunnel::kFramePing, 0, toBytes("any length")));
    auto pong = peer_->next(tunnel::kFramePong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, MuxFrame::encode(tunnel::kFramePong, 0, toBytes("any length")));
}

TEST_F(TunnelMuxTest, SilenceEndsWithTimeoutEvenWithShortRecords)
{
    // Short timings, set before the mux starts: a PING after 20 ms and the end after 150 ms of
    // silence.
    build({.keepaliveInterval = 20ms, .idleTimeout = 150ms});
    host_->start();
    peer_->send(clientHello());
    ASSERT_TRUE(host_->started.pop());
    auto ping = peer_->next(tunnel::kFramePing);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->size(), tunnel::kMuxHeaderSize + tunnel::kPingPayloadSize);
    // Records under 5 bytes are no proof of life.
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        while (!stop) {
            // Four bytes, less than a frame header, sent about every 10 ms. If they counted as
            // traffic, the 150 ms limit would never be reached.
            peer_->send(Bytes{5, 0, 0, 0});
            std::this_thread::sleep_for(10ms);
        }
    });
    auto closed = host_->closes.pop();
    // The thread is stopped and joined before the ASSERT, because returning with a joinable
    // std::thread would terminate the program.
    stop = true;
    chatter.join();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(isTunnelError(*closed, TunnelError::timeout())) << describeOrNone(*closed);
}

}  // namespace
}  // namespace corvane
