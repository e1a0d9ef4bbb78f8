/*
 * Connects two real mux ends over an in-memory link and checks bulk transfer, handshake failures,
 * damaged records, link errors and shutdown. The fixture builds both ends and starts them
 * together; the client opens streams and the host's matching ones come out of its incoming inbox.
 * Large transfers are compared by SHA-256: a reader pulls an agreed number of bytes in random
 * pieces and delivers the digest through a future. The closing tests follow one event through the
 * mux, its streams and the other end, and check which error each of them sees.
 */
#include "Tunnel/tests/MuxTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace corvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Reads `total` bytes in reads of varying size and hashes them.
class HashingReader : public std::enable_shared_from_this<HashingReader> {
public:
    // The seed fixes the series of read sizes, so readers with different seeds cut their streams
    // at different places.
    HashingReader(std::shared_ptr<TunnelStream> stream, std::size_t total, std::uint64_t seed)
        : stream_(std::move(stream)), left_(total), random_(seed)
    {
    }
    void start() { next(); }
    // A future can be taken from a promise once, so this may be called a single time per reader.
    std::future<std::string> result() { return done_.get_future(); }

private:
    // Issues one receive, and its callback issues the next. With one receive outstanding at a
    // time, the members need no lock.
    void next()
    {
        if (left_ == 0) {
            done_.set_value(crypto::hexEncode(hash_.finalize()));
            return;
        }
        std::uniform_int_distribution<std::size_t> size(1, 70000);
        // Never asks for more than is left, since the sender stops at the total and the receive
        // would wait forever. With 500 bytes left and 60000 drawn, it asks for 500.
        const std::size_t n = std::min(left_, size(random_));
        // The callback holds a shared pointer to the reader, so the test can drop its own while
        // reads are still running. The reader must therefore be created with make_shared.
        stream_->receive(n, [self = shared_from_this(), n](ErrorPtr error, Bytes bytes) {
            if (error) {
                // The text can't equal a hex digest, so the comparison in the test fails and
                // prints the reason.
                self->done_.set_value("error: " + describe(error));
                return;
            }
            self->hash_.update(bytes);
            self->left_ -= n;
            self->next();
        });
    }

    std::shared_ptr<TunnelStream> stream_;
    std::size_t left_;
    std::mt19937_64 random_;
    crypto::Sha256 hash_;
    std::promise<std::string> done_;
};

// The same seed gives the same bytes. Each byte is the low eight bits of one generator output.
Bytes pattern(std::size_t size, std::uint64_t seed)
{
    Bytes bytes(size);
    std::mt19937_64 random(seed);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Both ends are real here, so frames, credit and handshake are produced by the code under test on
// either side.
class TunnelMuxPairTest : public ::testing::Test {
protected:
    void TearDown() override { pool_.stop(); }

    // Keys and client role are parameters so that a test can set up a pair that must fail. It may
    // be called again to replace both ends.
    void build(TunnelKeys clientKeys, TunnelKeys hostKeys,
               TunnelMux::Role clientRole = TunnelMux::Role::client,
               MemoryByteLink::Options clientLink = {.seed = 11, .maxChunk = 3000},
               MemoryByteLink::Options hostLink = {.seed = 12, .maxChunk = 5000})
    {
        auto [a, b] = MemoryByteLink::makePair(pool_.context().get_executor(), clientLink, hostLink);
        // Kept so that a test can alter records on their way from client to host.
        clientLink_ = a;
        client_ =
            std::make_unique<MuxEnd>(pool_.context().get_executor(), a, std::move(clientKeys), clientRole);
        host_ = std::make_unique<MuxEnd>(pool_.context().get_executor(), b, std::move(hostKeys),
                                         TunnelMux::Role::host);
    }
    void buildGood(MemoryByteLink::Options clientLink = {.seed = 11, .maxChunk = 3000})
    {
        auto keys = fixtureKeys();
        build(keys.client, keys.host, TunnelMux::Role::client, clientLink);
    }
    void startBoth()
    {
        // Both ends are started before either is waited for, because each start completes only
        // when the other's HELLO has arrived.
        client_->start();
        host_->start();
        for (auto* end : {client_.get(), host_.get()}) {
            auto started = end->started.pop();
            ASSERT_TRUE(started);
            ASSERT_FALSE(*started) << describeOrNone(*started);
        }
    }

    // Four threads let the two ends run at the same time. Declared first, the pool outlives both
    // of them.
    IoPool pool_{4};
    MemoryByteLink::Ptr clientLink_;
    std::unique_ptr<MuxEnd> client_;
    std::unique_ptr<MuxEnd> host_;
};

TEST_F(TunnelMuxPairTest, ThreeStreamsAtOnceArriveIntact)
{
    buildGood();
    startBoth();
    // 16777216 / 3 is 5592405, which is not a multiple of the 65536-byte pieces: 85 full ones are
    // followed by one of 21845.
    constexpr std::size_t kUpload = 16 * 1024 * 1024 / 3;
    constexpr std::size_t kDownload = 1024 * 1024;
    const std::uint16_t channels[] = {tunnel::kControlChannel, tunnel::kMediaChannel, tunnel::kFileChannel};

    std::vector<std::shared_ptr<TunnelStream>> clientStreams;
    std::vector<std::future<std::string>> uploads;
    std::vector<std::future<std::string>> downloads;
    std::vector<std::string> expectedUp;
    std::vector<std::string> expectedDown;
    for (std::size_t i = 0; i < 3; ++i) {
        clientStreams.push_back(client_->mux->openStream(channels[i]));
        // Waiting here before the next stream is opened pairs each accepted stream with the right
        // client stream.
        auto accepted = host_->incoming.pop();
        ASSERT_TRUE(accepted);
        ASSERT_EQ((*accepted)->channel(), channels[i]);

        // Each direction of each stream has its own seed, so bytes delivered to the wrong stream
        // would change a digest.
        auto up = pattern(kUpload, i);
        auto down = pattern(kDownload, 100 + i);
        expectedUp.push_back(crypto::hexEncode(crypto::sha256(up)));
        expectedDown.push_back(crypto::hexEncode(crypto::sha256(down)));

        auto hostReader = std::make_shared<HashingReader>(*accepted, kUpload, i);
        uploads.push_back(hostReader->result());
        // The readers start before the sends because credit comes back only as data is read.
        hostReader->start();
        auto clientReader = std::make_shared<HashingReader>(clientStreams[i], kDownload, 50 + i);
        downloads.push_back(clientReader->result());
        clientReader->start();

        for (std::size_t at = 0; at < up.size(); at += 65536)
            clientStreams[i]->send(
                Bytes(up.begin() + static_cast<std::ptrdiff_t>(at),
                      up.begin() + static_cast<std::ptrdiff_t>(std::min(up.size(), at + 65536))));
        (*accepted)->send(std::move(down));
    }
    // Results are collected after all three streams have been set going, so the transfers overlap.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(uploads[i].wait_for(60s), std::future_status::ready);
        EXPECT_EQ(uploads[i].get(), expectedUp[i]);
        ASSERT_EQ(downloads[i].wait_for(60s), std::future_status::ready);
        EXPECT_EQ(downloads[i].get(), expectedDown[i]);
    }
}

TEST_F(TunnelMuxPairTest, HandshakeFailuresEndBothSides)
{
    struct Case {
        const char* name;
        KeyPair keys;
        TunnelMux::Role clientRole;
    };
    // In the first case both ends announce the host role. In the second the keys differ, so
    // neither end can open the other's records.
    const Case cases[] = {
        {"two hosts", fixtureKeys(), TunnelMux::Role::host},
        {"wrong password", fixtureKeys("000000"), TunnelMux::Role::client},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.keys.client, c.keys.host, c.clientRole);
        client_->start();
        host_->start();
        // The end that fails first closes the link, so the other may see the link's end before it
        // reads the record that would fail for it too; at least one end must name the cause.
        int failedHandshakes = 0;
        for (auto* end : {client_.get(), host_.get()}) {
            auto started = end->started.pop();
            ASSERT_TRUE(started);
            bool handshake = isTunnelError(*started, TunnelError::handshakeFailed());
            EXPECT_TRUE(handshake || isTunnelError(*started, TunnelError::closed()))
                << describeOrNone(*started);
            failedHandshakes += handshake ? 1 : 0;
            // The close handler has to fire even though the start never succeeded.
            auto closed = end->closes.pop();
            ASSERT_TRUE(closed);
        }
        EXPECT_GE(failedHandshakes, 1);
    }
}

TEST_F(TunnelMuxPairTest, TamperedRecordEndsTheTunnelAndNothingAfterItArrives)
{
    buildGood();
    startBoth();
    auto stream = client_->mux->openStream(tunnel::kMediaChannel);
    auto accepted = host_->incoming.pop();
    ASSERT_TRUE(accepted);
    ASSERT_FALSE(sendNow(*stream, toBytes("before")).value());
    // A full round trip first, so that the later failure is due to the altered record alone.
    auto before = receiveNow(**accepted, 6);
    ASSERT_TRUE(before);
    EXPECT_EQ(toString(before->bytes), "before");

    std::atomic<bool> armed{true};
    clientLink_->setTamper([&](Bytes& data, std::size_t) {
        // The exchange clears the flag, so one record is altered and the following ones pass as
        // they are. A single flipped bit in the middle is enough to make it invalid.
        if (armed.exchange(false)) data[data.size() / 2] ^= 0x40;
    });
    stream->send(toBytes("tampered"));
    stream->send(toBytes("after"));
    auto closed = host_->closes.pop();
    ASSERT_TRUE(closed);
    // A record that can't be authenticated is reported as a failed handshake even when the
    // handshake finished long ago.
    EXPECT_TRUE(isTunnelError(*closed, TunnelError::handshakeFailed())) << describeOrNone(*closed);
    // Asking for a single byte would succeed if any part of "tampered" or "after" had been
    // delivered.
    auto after = receiveNow(**accepted, 1);
    ASSERT_TRUE(after);
    EXPECT_TRUE(isTunnelError(after->error, TunnelError::handshakeFailed())) << describeOrNone(after->error);
}

TEST_F(TunnelMuxPairTest, LinkFailureEndsTheMuxAndItsStreamsWithTheLinkError)
{
    // The client's link is set to fail at its fifth operation, late enough for the handshake to
    // complete.
    buildGood({.seed = 1, .maxChunk = 0, .failOperation = 5});
    startBoth();  // HELLO is the client's first send
    auto stream = client_->mux->openStream(tunnel::kControlChannel);
    Inbox<ErrorPtr> streamCloses;
    stream->setOnClose([&](ErrorPtr error) { streamCloses.push(error); });
    // Ten separate sends take the link past the operation that fails.
    for (int i = 0; i < 10; ++i)
        stream->send(Bytes(100, 1));
    auto closed = client_->closes.pop();
    ASSERT_TRUE(closed);
    // The link's own error is passed on unchanged to the mux, the stream and the host's end, and
    // is not replaced by closed.
    EXPECT_TRUE(holds<std::system_error>(*closed)) << describeOrNone(*closed);
    auto streamClosed = streamCloses.pop();
    ASSERT_TRUE(streamClosed);
    EXPECT_TRUE(holds<std::system_error>(*streamClosed));
    auto hostClosed = host_->closes.pop();
    ASSERT_TRUE(hostClosed);
    EXPECT_TRUE(holds<std::system_error>(*hostClosed));
}

TEST_F(TunnelMuxPairTest, CloseEndsStreamsAndPendingWorkOnBothSides)
{
    buildGood();
    startBoth();
    auto stream = client_->mux->openStream(tunnel::kFileChannel);
    auto accepted = host_->incoming.pop();
    ASSERT_TRUE(accepted);
    Inbox<ErrorPtr> hostStreamCloses;
    (*accepted)->setOnClose([&](ErrorPtr error) { hostStreamCloses.push(error); });

    client_->mux->close();
    auto closed = client_->closes.pop();
    ASSERT_TRUE(closed);
    // The end that called close() gets a null error. The other end and its stream, which did not
    // ask for it, get closed.
    EXPECT_FALSE(*closed);
    // The stream object outlives its mux, and a send on it must complete with an error and not
    // hang.
    auto sent = sendNow(*stream, toBytes("late"));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(isTunnelError(*sent, TunnelError::closed()));
    auto hostClosed = host_->closes.pop();
    ASSERT_TRUE(hostClosed);
    EXPECT_TRUE(isTunnelError(*hostClosed, TunnelError::closed()));
    auto hostStream = hostStreamCloses.pop();
    ASSERT_TRUE(hostStream);
    EXPECT_TRUE(isTunnelError(*hostStream, TunnelError::closed()));
    client_->start();  // too late: the waiter hears `closed`
    auto started = client_->started.pop();
    ASSERT_TRUE(started && isTunnelError(*started, TunnelError::closed()));
}

TEST_F(TunnelMuxPairTest, DroppedMuxStillEndsItsStreams)
{
    buildGood();
    startBoth();
    auto stream = client_->mux->openStream(tunnel::kControlChannel);
    auto accepted = host_->incoming.pop();
    ASSERT_TRUE(accepted);
    Inbox<ErrorPtr> closes;
    (*accepted)->setOnClose([&](ErrorPtr error) { closes.push(error); });
    // The accepted stream is still held by the test, so it has to be told that its mux is gone.
    host_.reset();  // the owner lets go without close()
    auto closed = closes.pop();
    ASSERT_TRUE(closed);
    auto sent = sendNow(**accepted, toBytes("x"));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(isTunnelError(*sent, TunnelError::closed()));
    (*accepted)->cancel();
    // The end was already reported once, so the cancel must not report it again.
    EXPECT_FALSE(closes.pop(20ms));
}

TEST_F(TunnelMuxPairTest, OnlyTheClientOpensStreams)
{
    buildGood();
    startBoth();
    // Stream ids are handed out by the client alone. On the host the call is a programming error
    // and throws at once.
    EXPECT_THROW(host_->mux->openStream(tunnel::kControlChannel), std::logic_error);
    auto stream = client_->mux->openStream(tunnel::kControlChannel);
    EXPECT_EQ(stream->streamId(), 1u);
    // Ids go up in steps of two, from 1 to 3.
    EXPECT_EQ(client_->mux->openStream(tunnel::kMediaChannel)->streamId(), 3u);
    ASSERT_TRUE(host_->incoming.pop());
    ASSERT_TRUE(host_->incoming.pop());
    // A stream the client opened itself is not announced to it as an incoming one.
    EXPECT_EQ(client_->incoming.size(), 0u);
}

}  // namespace
}  // namespace corvane
