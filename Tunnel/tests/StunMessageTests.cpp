/*
 * Builds STUN binding messages byte by byte and checks the encoder, the parser and the probe
 * against them. The builder and the attribute constants feed a table of responses to the parser,
 * where being rejected and being parsed without an address are separate outcomes. The probe tests
 * run over an in-memory datagram pair: the query is posted to the strand of one end while the
 * other end counts requests or answers them. Results come back through a promise, and a call
 * counter shows that the callback ran once.
 */
#include "Tunnel/StunMessage.h"
#include "Tunnel/StunProbe.h"

#include "MemoryDatagramPair.h"
#include "Network/IoPool.h"

#include <gtest/gtest.h>

#include <future>

namespace corvane {
namespace {

// Twelve different bytes, so a swapped or shifted id shows up in a comparison. The IPv6 fixture is
// XORed with this id too and decodes correctly only in a response that carries it.
const StunMessage::TransactionId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The value is held without padding; response() writes its true size into the attribute header and
// pads afterwards.
struct Attribute {
    std::uint16_t type;
    Bytes value;
};

// A response with the given attributes; `lengthDelta` falsifies the message length field.
Bytes response(const std::vector<Attribute>& attributes, std::uint16_t type = 0x0101, int lengthDelta = 0,
               std::uint32_t cookie = link::kStunMagicCookie, const StunMessage::TransactionId& id = kId)
{
    Bytes body;
    for (const auto& a : attributes) {
        body.push_back(static_cast<std::uint8_t>(a.type >> 8));
        body.push_back(static_cast<std::uint8_t>(a.type));
        body.push_back(static_cast<std::uint8_t>(a.value.size() >> 8));
        body.push_back(static_cast<std::uint8_t>(a.value.size()));
        body.insert(body.end(), a.value.begin(), a.value.end());
        // Attributes start on four-byte boundaries and the length field leaves the padding out.
        // "srv" is written with length 3 and followed by one zero byte.
        while (body.size() % 4 != 0)
            body.push_back(0);
    }
    // The length covers the padded attributes and not the 20-byte header. One IPv4 attribute gives
    // 4 + 8 = 12, so a delta of -12 claims an empty body while the bytes are still there.
    auto length = static_cast<std::uint16_t>(static_cast<int>(body.size()) + lengthDelta);
    Bytes m = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    // Shifts of 24, 16, 8 and 0 write the cookie in network byte order on any host.
    for (int shift = 24; shift >= 0; shift -= 8)
        m.push_back(static_cast<std::uint8_t>(cookie >> shift));
    m.insert(m.end(), id.begin(), id.end());
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// 192.0.2.1:49320, XORed with the cookie.
const Attribute kXorV4 = {0x0020, {0x00, 0x01, 0xE1, 0xBA, 0xE1, 0x12, 0xA6, 0x43}};
// This attribute type carries its address without XOR: 0x0D05 is 13 * 256 + 5 = 3333, and the four
// address bytes are readable as they stand.
const Attribute kMappedV4 = {0x0001, {0x00, 0x01, 0x0D, 0x05, 198, 51, 100, 9}};  // 198.51.100.9:3333

Attribute xorV6()
{
    // 2001:db8::1 port 7000 XORed with cookie + transaction id.
    Bytes plain = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Four cookie bytes and the twelve id bytes make a 16-byte key, one for each byte of the
    // address.
    Bytes key = {0x21, 0x12, 0xA4, 0x42};
    key.insert(key.end(), kId.begin(), kId.end());
    // Family 2 marks IPv6. The port is XORed with the top half of the cookie: 7000 is 0x1B58,
    // which becomes 0x3A 0x4A.
    Bytes value = {0x00, 0x02, static_cast<std::uint8_t>((7000 >> 8) ^ 0x21),
                   static_cast<std::uint8_t>((7000 & 0xFF) ^ 0x12)};
    for (int i = 0; i < 16; ++i)
        value.push_back(plain[i] ^ key[i]);
    return {0x0020, value};
}

TEST(StunMessage, BindingRequestBytes)
{
    auto request = StunMessage::bindingRequest(kId);
    // A request is the bare 20-byte header: type 0x0001, length 0, cookie, id.
    EXPECT_EQ(request,
              (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(StunMessage::isStun(request));
    // Long enough for a STUN header, but the first byte has one of its two top bits set, which
    // STUN keeps zero, and the cookie is absent.
    Bytes tunnel(20, 0);
    tunnel[0] = 0x43;
    EXPECT_FALSE(StunMessage::isStun(tunnel));
    // One byte short of a full header, so the size has to be checked before the cookie is read.
    EXPECT_FALSE(StunMessage::isStun(ByteView(request).first(19)));
}

TEST(StunMessage, ResponseParsing)
{
    auto truncated = response({kXorV4});
    truncated.resize(truncated.size() - 2);  // attribute cut short, length field left as it was
    auto pastEnd = response({{0x0020, {0x00, 0x01, 0xE1, 0xBA, 0xE1, 0x12, 0xA6, 0x43}}});
    // The attribute's length field sits at offsets 22 and 23, after the 20-byte header and the two
    // type bytes.
    pastEnd[22] = 0x00;
    pastEnd[23] = 0x40;  // attribute length 64 in a 32-byte response
    std::optional<TunnelCandidate> none;
    TunnelCandidate v4{"srflx", "192.0.2.1", 49320};

    // When parsed is false the parser must return nothing at all. When it is true and mapped is
    // empty, the message is a valid success response without a usable address.
    struct Case {
        const char* name;
        Bytes data;
        bool parsed;
        std::optional<TunnelCandidate> mapped;
    };
    // Damaged attributes cost only the address, while a wrong message type, a wrong cookie or a
    // short header rejects the whole message. The wrong cookie differs from the real one in its
    // last bit.
    std::vector<Case> cases = {
        {"xor-mapped IPv4", response({kXorV4}), true, v4},
        {"xor-mapped IPv6", response({xorV6()}), true, TunnelCandidate{"srflx", "2001:db8::1", 7000}},
        {"optional attributes skipped", response({{0x8022, toBytes("srv")}, kXorV4, {0x8028, Bytes(4, 1)}}),
         true, v4},
        {"xor-mapped preferred", response({kMappedV4, kXorV4}), true, v4},
        {"mapped only", response({kMappedV4}), true, TunnelCandidate{"srflx", "198.51.100.9", 3333}},
        {"no address", response({{0x8022, toBytes("x")}}), true, none},
        {"unknown family", response({{0x0020, {0, 3, 0, 0, 0, 0, 0, 0}}}), true, none},
        {"short xor value", response({{0x0020, {0, 1, 0, 0}}}), true, none},
        {"IPv6 family with IPv4 length", response({{0x0020, Bytes{0, 2, 0, 0, 0, 0, 0, 0}}}), true, none},
        {"unknown comprehension-required", response({{0x7F01, Bytes(4, 0)}, kXorV4}), true, none},
        {"truncated attribute", truncated, true, none},
        {"length field past end", pastEnd, true, none},
        {"message length hides the attribute", response({kXorV4}, 0x0101, -12), true, none},
        {"error response", response({kXorV4}, 0x0111), false, none},
        {"request", response({}, 0x0001), false, none},
        {"wrong cookie", response({kXorV4}, 0x0101, 0, 0x2112A443), false, none},
        {"header only", response({}), true, none},
        {"too short", Bytes(19, 0), false, none},
    };
    for (const auto& c : cases) {
        auto parsed = StunMessage::parseBindingResponse(c.data);
        ASSERT_EQ(parsed.has_value(), c.parsed) << c.name;
        // A rejected message leaves an empty optional, which must not be dereferenced below.
        if (!parsed) continue;
        EXPECT_EQ(parsed->transactionId, kId) << c.name;
        EXPECT_EQ(parsed->mapped, c.mapped) << c.name;
    }
}

TEST(STUNProbe, RetransmitsThenGivesUpOnce)
{
    IoPool pool(1);
    testing::MemoryDatagramPair pair(pool.context());
    std::atomic<int> requests = 0;
    // This end counts requests and never replies, so the probe has to run through all its
    // attempts.
    pair.b->setOnPacket([&](Bytes packet, const UDPAddress&) {
        if (StunMessage::isStun(packet)) ++requests;
    });
    auto probe = STUNProbe::create();
    std::promise<std::optional<TunnelCandidate>> result;
    std::atomic<int> calls = 0;
    boost::asio::post(pair.a->strand(), [&] {
        probe->query(pair.a, pair.b->address(), [&](std::optional<TunnelCandidate> candidate) {
            // A promise throws when it is set twice. The counter guards it and still records a
            // surplus call for the final check.
            if (calls++ == 0) result.set_value(candidate);
        });
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Giving up is reported as an empty candidate, and by then three requests have gone out and no
    // query is left pending.
    EXPECT_FALSE(future.get());
    EXPECT_EQ(requests.load(), 3);
    EXPECT_EQ(probe->pendingCount(), 0u);
    pool.stop();
    EXPECT_EQ(calls.load(), 1);
}

TEST(STUNProbe, FirstMatchingAnswerCompletesAndLaterOnesAreIgnored)
{
    IoPool pool(1);
    testing::MemoryDatagramPair pair(pool.context());
    auto probe = STUNProbe::create();
    std::promise<std::optional<TunnelCandidate>> result;
    std::atomic<int> calls = 0;
    // The server end answers under a wrong id, then the right one twice.
    pair.b->setOnPacket([&](Bytes request, const UDPAddress&) {
        StunMessage::TransactionId id;
        // The id follows two type bytes, two length bytes and four cookie bytes, so it fills
        // offsets 8 to 19 of the request.
        std::copy(request.begin() + 8, request.begin() + 20, id.begin());
        auto wrongId = id;
        wrongId[0] ^= 1;
        pair.b->inject(response({kXorV4}, 0x0101, 0, link::kStunMagicCookie, wrongId));
        pair.b->inject(response({kXorV4}, 0x0101, 0, link::kStunMagicCookie, id));
        // A repeat under the right id but with another address. If the probe passed it on, the
        // call count would reach 2.
        pair.b->inject(response({kMappedV4}, 0x0101, 0, link::kStunMagicCookie, id));
    });
    // The probe is handed its answers by whoever owns the socket, so the test has to forward STUN
    // packets to handle().
    pair.a->setOnPacket([&](Bytes packet, const UDPAddress&) {
        if (StunMessage::isStun(packet)) probe->handle(packet);
    });
    boost::asio::post(pair.a->strand(), [&] {
        probe->query(pair.a, pair.b->address(), [&](std::optional<TunnelCandidate> candidate) {
            if (calls++ == 0) result.set_value(candidate);
        });
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), (TunnelCandidate{"srflx", "192.0.2.1", 49320}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let any stray answer arrive
    pool.stop();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace corvane
