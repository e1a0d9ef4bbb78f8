/*
 * Checks the framer that seals plaintexts into length-prefixed, authenticated records and opens
 * them again from a byte stream. Most tests seal with the client keys over a memory link, take the
 * bytes it wrote and inject them, whole, cut, damaged or out of order, into a host framer. Opened
 * records and close reports land in inboxes, where the test pops them. Sender and receiver each
 * count records and use the count as the nonce, so a stream only opens from its first record and
 * in order. A receiver that has reported its end is finished, which is why loops build a new one
 * for each case.
 */
#include "Network/IoPool.h"
#include "Tunnel/SecureFramer.h"
#include "Tunnel/TunnelConstants.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/tests/TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace corvane {
namespace {

using testing::hex;
using testing::Inbox;
using testing::MemoryByteLink;

// Records sealed by the OpenSSL command line (enc -chacha20 for the keystream, mac Poly1305 for the
// tag) under the fixture session's keys.
constexpr std::string_view kClientHelloRecord = "00000017782c6d3c4d68d3cb6786ccc7a3c24e4d507ad2a38c0086";
constexpr std::string_view kClientOpenRecord = "00000017e4adc7ff3c574027a645cffaccdd76d01ff6b09b5ec769";
// Also the first record of its sender, so nonce 0 again, but sealed under the host's sending key.
constexpr std::string_view kHostHelloRecord = "00000017256d11b21dc087a944176af468c3fd0cc3b216156f1bdb";

ErrorPtr tunnel(TunnelError error)
{
    return std::make_exception_ptr(std::move(error));
}

std::string describeOrNone(const ErrorPtr& error)
{
    return error ? describe(error) : std::string("none");
}

// Compares by value after rethrowing. A null pointer or another exception type gives false rather
// than escaping into the test.
bool sameError(const ErrorPtr& actual, const TunnelError& expected)
{
    if (!actual) return false;
    try {
        std::rethrow_exception(actual);
    } catch (const TunnelError& error) {
        return error == expected;
    } catch (...) {
        return false;
    }
}

class SecureFramerTest : public ::testing::Test {
protected:
    // Lives on the heap because the framer's handlers keep a raw pointer to it; its address must
    // stay fixed while callbacks can run.
    struct Receiver {
        MemoryByteLink::Ptr link;
        std::shared_ptr<SecureFramer> framer;
        Inbox<Bytes> records;
        Inbox<ErrorPtr> closes;
    };

    // A host-side framer on an unpaired link that the test feeds.
    std::unique_ptr<Receiver> makeReceiver(std::size_t maxChunk = 0,
                                           TunnelKeys keys = testing::fixtureKeys().host)
    {
        auto receiver = std::make_unique<Receiver>();
        receiver->link = std::make_shared<MemoryByteLink>(
            pool_.context().get_executor(), MemoryByteLink::Options{.seed = 7, .maxChunk = maxChunk});
        receiver->framer = SecureFramer::create(receiver->link, std::move(keys));
        auto* raw = receiver.get();
        receiver->framer->setOnRecord([raw](Bytes record) { raw->records.push(std::move(record)); });
        receiver->framer->setOnClose([raw](ErrorPtr error) { raw->closes.push(std::move(error)); });
        // Started only after both handlers are set, so that no record or close can arrive
        // unobserved.
        receiver->link->start();
        return receiver;
    }

    // What a client framer writes for these plaintexts, with each record's end offset.
    Bytes seal(const std::vector<Bytes>& plaintexts, std::vector<std::size_t>* ends = nullptr)
    {
        // This link is neither paired nor started; it only collects what the framer writes.
        // Reading sentBytes() right after send() relies on the framer writing to the link before
        // send() returns.
        auto link =
            std::make_shared<MemoryByteLink>(pool_.context().get_executor(), MemoryByteLink::Options{});
        auto framer = SecureFramer::create(link, testing::fixtureKeys().client);
        for (const auto& plaintext : plaintexts) {
            framer->send(plaintext, [] {});
            // Offsets are exclusive ends. A record takes 4 length bytes, the plaintext and a
            // 16-byte tag, so sample plaintexts of 0, 9, 18 and 27 bytes end at 20, 49, 87 and
            // 134.
            if (ends) ends->push_back(link->sentBytes().size());
        }
        return link->sentBytes();
    }

    static std::vector<Bytes> samplePlaintexts()
    {
        std::vector<Bytes> plaintexts;
        for (std::size_t i = 0; i < 12; ++i) {
            // Gives lengths 0, 9, 18, 27, 36, 5 and so on, so the samples include an empty record
            // and neighbours always differ in size.
            Bytes plaintext(i * 9 % 40);
            // The start value depends on i, so a record delivered in the wrong place would not
            // match.
            for (std::size_t j = 0; j < plaintext.size(); ++j)
                plaintext[j] = static_cast<std::uint8_t>(i * 31 + j);
            plaintexts.push_back(std::move(plaintext));
        }
        return plaintexts;
    }

    // Belongs to the fixture, so it outlives the links and framers that test bodies create on it.
    IoPool pool_{2};
};

TEST_F(SecureFramerTest, FirstRecordsOfASessionMatchKnownAnswers)
{
    auto keys = testing::fixtureKeys();
    auto clientLink =
        std::make_shared<MemoryByteLink>(pool_.context().get_executor(), MemoryByteLink::Options{});
    auto client = SecureFramer::create(clientLink, keys.client);
    // The stated length covers plaintext and tag: 7 + 16 = 23, or 0x17. The nonce is never sent;
    // it follows from the record's position.
    client->send(hex("07000000000101"), [] {});  // HELLO, client role, version 1: nonce 0
    client->send(hex("010000000122c4"), [] {});  // OPEN stream 1, channel 8900: nonce 1
    // Comparing everything written also shows that nothing precedes, separates or follows the two
    // records.
    EXPECT_EQ(crypto::hexEncode(clientLink->sentBytes()),
              std::string(kClientHelloRecord) + std::string(kClientOpenRecord));

    auto hostLink =
        std::make_shared<MemoryByteLink>(pool_.context().get_executor(), MemoryByteLink::Options{});
    auto host = SecureFramer::create(hostLink, keys.host);
    host->send(hex("07000000000201"), [] {});
    EXPECT_EQ(crypto::hexEncode(hostLink->sentBytes()), kHostHelloRecord);
}

TEST_F(SecureFramerTest, NonceIsFourZeroBytesAndBigEndianCounter)
{
    EXPECT_EQ(crypto::hexEncode(SecureFramer::nonce(0)), "000000000000000000000000");
    EXPECT_EQ(crypto::hexEncode(SecureFramer::nonce(1)), "000000000000000000000001");
    // Eight different bytes reveal the byte order; a small counter such as 1 would not show every
    // position.
    EXPECT_EQ(crypto::hexEncode(SecureFramer::nonce(0x0102030405060708)), "000000000102030405060708");
}

TEST_F(SecureFramerTest, RecordsArriveWholeHoweverTheLinkCutsTheStream)
{
    const auto plaintexts = samplePlaintexts();
    const auto stream = seal(plaintexts);
    // Pieces of at most 3 bytes split even the 4-byte length, so the framer has to collect that
    // across reads as well.
    for (std::size_t maxChunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{50}}) {
        SCOPED_TRACE(maxChunk);
        auto receiver = makeReceiver(maxChunk);
        // Several records in one write, and (with chunking) each record in many pieces.
        receiver->link->inject(Bytes(stream.begin(), stream.begin() + 100));
        // The cut at 100 falls inside the fourth record, which spans 87 to 134, so a partial
        // record must be kept until the rest arrives.
        receiver->link->inject(Bytes(stream.begin() + 100, stream.end()));
        for (const auto& expected : plaintexts) {
            auto record = receiver->records.pop();
            ASSERT_TRUE(record);
            EXPECT_EQ(*record, expected);
        }
        receiver->link->injectEnd(nullptr);
        auto closed = receiver->closes.pop();
        ASSERT_TRUE(closed);
        EXPECT_FALSE(*closed) << describeOrNone(*closed);  // an orderly link end reports no error
    }
}

TEST_F(SecureFramerTest, LengthOutsideBoundsEndsWithProtocolError)
{
    struct Case {
        std::uint32_t length;
        const char* text;
    };
    // Valid lengths run from 16, a bare tag, to 524304, the largest plaintext of 524288 plus the
    // tag. The first two cases lie one step outside; the other two are the extremes of the field,
    // and the last must be printed as unsigned.
    const Case cases[] = {
        {15, "record 15"}, {524305, "record 524305"}, {0, "record 0"}, {0xffffffff, "record 4294967295"}};
    const auto good = seal({toBytes("first")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto receiver = makeReceiver();
        Bytes bytes = good;
        // Appends the length in big-endian order, so 15 becomes 00 00 00 0f.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(c.length >> shift));
        // The filler is longer than the 15 bytes the first case announces, so that case cannot
        // pass for a record still waiting for data.
        bytes.resize(bytes.size() + 64, 0xab);
        receiver->link->inject(bytes);
        auto closed = receiver->closes.pop();
        ASSERT_TRUE(closed);
        EXPECT_TRUE(sameError(*closed, TunnelError::protocolError(c.text))) << describeOrNone(*closed);
        EXPECT_TRUE(receiver->link->isClosed());
        // A zero wait is enough because the close has been seen already: the good record ahead of
        // the bad length must have been delivered before it.
        EXPECT_EQ(receiver->records.pop(std::chrono::milliseconds(0)), toBytes("first"));
        EXPECT_EQ(receiver->records.size(), 0u);
    }
}

TEST_F(SecureFramerTest, EmptyAndLargestRecordsAreValid)
{
    const Bytes largest(tunnel::kMaxRecordPlaintext, 0x5a);
    const auto stream = seal({Bytes{}, largest});
    auto receiver = makeReceiver(70000);
    receiver->link->inject(stream);
    // An empty plaintext is a record of its own and must reach the handler, not be skipped.
    EXPECT_EQ(receiver->records.pop(), Bytes{});
    EXPECT_EQ(receiver->records.pop(), largest);
}

// Flip one byte at each offset of a recorded stream: every flip ends the framer, and nothing from
// the damaged record on is ever delivered.
TEST_F(SecureFramerTest, EveryFlippedByteEndsTheLinkAndDeliversNothingAfterIt)
{
    std::vector<std::size_t> ends;
    const auto plaintexts = samplePlaintexts();
    const auto stream = seal(plaintexts, &ends);
    ASSERT_GT(stream.size(), 300u);
    for (std::size_t offset = 0; offset < stream.size(); ++offset) {
        SCOPED_TRACE(offset);
        std::size_t damaged = 0;
        // Finds the record holding this offset. Ends are exclusive, so offset 19 is in record 0
        // and offset 20 in record 1. The loop stops in time because the last end equals the stream
        // size.
        while (ends[damaged] <= offset)
            ++damaged;
        const std::size_t recordStart = damaged == 0 ? 0 : ends[damaged - 1];
        const bool inLength = offset < recordStart + tunnel::kRecordLengthSize;

        Bytes tampered = stream;
        // Flips a single bit, whose position moves with the offset so that all eight are tried.
        tampered[offset] ^= static_cast<std::uint8_t>(1u << (offset % 8));
        auto receiver = makeReceiver(offset % 2 == 0 ? 0 : 17);
        receiver->link->inject(tampered);
        // A flipped length can make the framer wait for bytes that never come; ending the link
        // makes it report a close in that case too.
        receiver->link->injectEnd(nullptr);
        auto closed = receiver->closes.pop();
        ASSERT_TRUE(closed);
        // The first record's length of 16 shows the outcomes. Offset 0 makes it 16777232, which is
        // out of bounds. Offset 1 makes it 131088, which is allowed but longer than the stream, so
        // the link end closes it without an error. Offset 3 makes it 24, which swallows part of
        // the next record and fails authentication.
        if (inLength) {
            // A longer length may still be waiting for bytes when the link ends.
            EXPECT_TRUE(!*closed || holds<TunnelError>(*closed)) << describeOrNone(*closed);
        } else {
            EXPECT_TRUE(sameError(*closed, TunnelError::handshakeFailed())) << describeOrNone(*closed);
        }
        // The index of the damaged record equals the number of intact ones before it. This is an
        // ASSERT because the pops below would otherwise wait for records that are not there.
        ASSERT_EQ(receiver->records.size(), damaged);
        for (std::size_t i = 0; i < damaged; ++i)
            EXPECT_EQ(receiver->records.pop(), plaintexts[i]);
    }
}

TEST_F(SecureFramerTest, ReplayedOrReorderedRecordsFailAuthentication)
{
    std::vector<std::size_t> ends;
    const auto stream = seal({toBytes("zero"), toBytes("one"), toBytes("two")}, &ends);
    // Cuts out one sealed record together with its length field, so records can be injected in any
    // order.
    auto record = [&](std::size_t i) {
        const std::size_t start = i == 0 ? 0 : ends[i - 1];
        return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(start),
                     stream.begin() + static_cast<std::ptrdiff_t>(ends[i]));
    };
    struct Case {
        std::vector<std::size_t> sequence;
        std::size_t delivered;
    };
    // Record i was sealed with nonce i and opens only as the i-th one received. In 0, 1, 1, 2 the
    // repeated 1 meets nonce 2, so two records get through; in 1, 0, 2 the first already fails; in
    // 0, 2 the skipped record makes 2 meet nonce 1.
    const Case cases[] = {{{0, 1, 1, 2}, 2}, {{0, 0}, 1}, {{1, 0, 2}, 0}, {{0, 2}, 1}};
    for (const auto& c : cases) {
        auto receiver = makeReceiver();
        for (auto i : c.sequence)
            receiver->link->inject(record(i));
        auto closed = receiver->closes.pop();
        ASSERT_TRUE(closed);
        EXPECT_TRUE(sameError(*closed, TunnelError::handshakeFailed())) << describeOrNone(*closed);
        EXPECT_EQ(receiver->records.size(), c.delivered);
    }
}

TEST_F(SecureFramerTest, PeerWithAnotherPasswordFailsOnTheFirstRecord)
{
    // Another password gives other keys, so the very first tag does not verify. The error is the
    // same as for a damaged record.
    auto wrong = testing::fixtureKeys("135790");
    auto link = std::make_shared<MemoryByteLink>(pool_.context().get_executor(), MemoryByteLink::Options{});
    auto sender = SecureFramer::create(link, wrong.client);
    sender->send(hex("07000000000101"), [] {});
    auto receiver = makeReceiver();
    receiver->link->inject(link->sentBytes());
    auto closed = receiver->closes.pop();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(sameError(*closed, TunnelError::handshakeFailed()));
    EXPECT_EQ(receiver->records.size(), 0u);
}

TEST_F(SecureFramerTest, SendAfterCloseIsIgnoredAndOversizedSendEndsTheFramer)
{
    auto link = std::make_shared<MemoryByteLink>(pool_.context().get_executor(), MemoryByteLink::Options{});
    auto framer = SecureFramer::create(link, testing::fixtureKeys().client);
    Inbox<ErrorPtr> closes;
    framer->setOnClose([&](ErrorPtr error) { closes.push(error); });
    std::atomic<int> accepted{0};

    // One byte over the limit: 524289 plus the 16-byte tag is the 524305 in the error text. The
    // framer refuses it before anything reaches the link and does not run the accept callback.
    framer->send(Bytes(tunnel::kMaxRecordPlaintext + 1), [&] { ++accepted; });
    auto closed = closes.pop();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(sameError(*closed, TunnelError::protocolError("record 524305")));
    EXPECT_TRUE(link->isClosed());

    framer->send(toBytes("late"), [&] { ++accepted; });
    framer->close(tunnel(TunnelError::timeout()));  // a second close reports nothing
    EXPECT_TRUE(link->sentBytes().empty());
    EXPECT_EQ(accepted.load(), 0);
    // The first close was popped above, so an empty inbox means that neither the late send nor the
    // second close reported anything.
    EXPECT_EQ(closes.size(), 0u);
}

// A link that reports its own end from inside send(), on the sending thread.
class SelfClosingLink : public TunnelByteLink {
public:
    std::string pathDescription() const override { return "test"; }
    bool isRelay() const override { return false; }
    void setOnData(DataHandler) override {}
    void setOnClose(CloseHandler handler) override { onClose_ = std::move(handler); }
    void start() override {}
    void send(Bytes, std::function<void()>) override
    {
        // The handler runs before send() returns, so the framer is closed while its own send is
        // still on the stack. A framer that held a non-recursive lock needed for closing would
        // hang here.
        if (auto handler = std::move(onClose_)) handler(tunnel(TunnelError::signaling("reset")));
    }
    void close() override {}

private:
    CloseHandler onClose_;
};

TEST_F(SecureFramerTest, LinkEndingInsideSendIsReportedOnce)
{
    auto framer = SecureFramer::create(std::make_shared<SelfClosingLink>(), testing::fixtureKeys().client);
    Inbox<ErrorPtr> closes;
    framer->setOnClose([&](ErrorPtr error) { closes.push(error); });
    framer->send(toBytes("x"), [] {});
    auto closed = closes.pop();
    ASSERT_TRUE(closed);
    // The link's own error must come through, not one the framer makes up because its send was cut
    // short.
    EXPECT_TRUE(sameError(*closed, TunnelError::signaling("reset")));
    EXPECT_TRUE(framer->isClosed());
    // The framer is closed by now, so this send must not produce a second report.
    framer->send(toBytes("y"), [] {});
    EXPECT_EQ(closes.size(), 0u);
}

TEST_F(SecureFramerTest, LinkFailureIsPassedOn)
{
    auto receiver = makeReceiver();
    receiver->link->injectEnd(tunnel(TunnelError::signaling("gone")));
    auto closed = receiver->closes.pop();
    ASSERT_TRUE(closed);
    // The link's error arrives with its kind and text unchanged, so a caller can tell a transport
    // failure from a failed authentication.
    EXPECT_TRUE(sameError(*closed, TunnelError::signaling("gone")));
}

}  // namespace
}  // namespace corvane
