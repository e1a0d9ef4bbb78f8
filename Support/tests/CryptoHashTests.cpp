/*
 * Tests SHA-256, HMAC and HKDF against published vectors, then checks what single vectors cannot
 * show: streaming in pieces, output limits and use from several threads. Small helpers build the
 * patterned keys and messages the vectors call for, and results are compared as hex. The streaming
 * hash follows a fixed order, updates first and then one finalize, after which it refuses further
 * use.
 */
#include "Support/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvane::crypto {
namespace {

// The parentheses matter: with braces the two arguments would be read as a list of two bytes.
Bytes repeated(std::uint8_t value, std::size_t count)
{
    return Bytes(count, value);
}

// The cast keeps the sum within a byte, so a run past 0xff would wrap to 0. The runs used here
// stop short of that: 80 bytes from 0xb0 end exactly at 0xff.
Bytes counting(std::uint8_t first, std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

TEST(Sha256Test, MatchesFips180Vectors)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexEncode(sha256(asBytes(c.message))), c.digest) << c.message;
}

TEST(Sha256Test, MillionAsStreamedInUnevenChunksMatchesVector)
{
    const std::string million(1'000'000, 'a');
    // Sizes on either side of the 64-byte SHA-256 block, so data is buffered, completed and passed
    // through whole in changing combinations; 1 and 63, for instance, together fill one block.
    const std::size_t chunkSizes[] = {1, 63, 64, 65, 127, 1000, 4096, 7};
    Sha256 hash;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < million.size(); ++i) {
        // The minimum clips the last chunk. One cycle of sizes takes 5423 bytes, 184 cycles take
        // 997832, and six more chunks leave 848 bytes where 4096 would be next.
        const std::size_t n = std::min(chunkSizes[i % std::size(chunkSizes)], million.size() - offset);
        hash.update(asBytes(std::string_view(million).substr(offset, n)));
        offset += n;
    }
    const char* expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(hexEncode(hash.finalize()), expected);
    EXPECT_EQ(hexEncode(sha256(asBytes(million))), expected);
}

TEST(Sha256Test, EverySplitPointGivesTheOneShotDigest)
{
    const Bytes message = counting(0, 200);
    const Digest oneShot = sha256(message);
    // Both ends are included, so an empty update before or after the data must not change the
    // digest. The 200 bytes make three full blocks and 8 bytes more, so splits fall inside blocks
    // and on their edges.
    for (std::size_t split = 0; split <= message.size(); ++split) {
        Sha256 hash;
        hash.update(ByteView(message).first(split));
        hash.update(ByteView(message).subspan(split));
        EXPECT_EQ(hash.finalize(), oneShot) << split;
    }
}

TEST(Sha256Test, UseAfterFinalizeThrows)
{
    Sha256 hash;
    hash.update(asBytes("abc"));
    // The digest is dropped on purpose; the call is here to end the hash, after which both
    // operations must throw.
    hash.finalize();
    EXPECT_THROW(hash.finalize(), CryptoError);
    EXPECT_THROW(hash.update(asBytes("abc")), CryptoError);
}

TEST(HmacSha256Test, MatchesRfc4231Vectors)
{
    // Longer than the 64-byte block, so HMAC replaces the key by its SHA-256 digest before
    // padding. Keys that fit in a block are padded directly.
    const Bytes bigKey = repeated(0xaa, 131);
    const struct {
        const char* name;
        Bytes key;
        Bytes message;
        const char* tag;
    } cases[] = {
        {"case 1", repeated(0x0b, 20), toBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", toBytes("Jefe"), toBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", counting(0x01, 25), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 6", bigKey, toBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7", bigKey,
         toBytes("This is a test using a larger than block-size key and a larger than block-size data. The "
                 "key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"empty key and message", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexEncode(hmacSha256(c.key, c.message)), c.tag) << c.name;

    // Case 5 specifies only the first 128 bits of the tag.
    const Digest truncated = hmacSha256(repeated(0x0c, 20), asBytes("Test With Truncation"));
    // hmacSha256 returns the full 32 bytes, so the cut to 16 bytes, which is 128 bits, is made
    // here.
    EXPECT_EQ(hexEncode(ByteView(truncated).first(16)), "a3b6167473100ee06e0c796c2955552b");
}

TEST(HkdfSha256Test, MatchesRfc5869Vectors)
{
    // The output is produced in 32-byte blocks and then cut: 42 bytes need two blocks with 10
    // bytes taken from the second, and 82 need three with 18 from the last. An empty salt counts
    // as 32 zero bytes under HKDF.
    const struct {
        const char* name;
        Bytes inputKeyMaterial;
        Bytes salt;
        Bytes info;
        std::size_t length;
        const char* output;
    } cases[] = {
        {"case 1", repeated(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"case 2", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
         "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"case 3 (empty salt and info)",
         repeated(0x0b, 22),
         {},
         {},
         42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
        {"empty key material",
         {},
         {},
         {},
         32,
         "eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexEncode(hkdfSha256(c.inputKeyMaterial, c.salt, c.info, c.length)), c.output) << c.name;
}

TEST(HkdfSha256Test, GivesExactlyTheRequestedLengthUpTo255Blocks)
{
    const Bytes ikm = repeated(0x0b, 22);
    EXPECT_TRUE(hkdfSha256(ikm, {}, {}, 0).empty());
    // HKDF numbers its blocks with a single byte starting at 1, which caps the output at 255 * 32
    // = 8160 bytes. One byte more must throw instead of wrapping the counter.
    const Bytes longest = hkdfSha256(ikm, {}, {}, 255 * kDigestSize);
    EXPECT_EQ(longest.size(), 255 * kDigestSize);
    // A shorter output is a prefix of a longer one with the same inputs.
    const Bytes seventyTwo = hkdfSha256(ikm, {}, {}, 72);
    EXPECT_EQ(seventyTwo, Bytes(longest.begin(), longest.begin() + 72));
    EXPECT_THROW(hkdfSha256(ikm, {}, {}, 255 * kDigestSize + 1), CryptoError);
}

TEST(MacAndKdfTest, ConcurrentCallersGetTheSameResults)
{
    // The fetched HMAC and HKDF algorithms are shared by every thread.
    const Bytes key = repeated(0x0b, 20);
    // Computed before any thread starts, so the references are results from undisturbed calls.
    const Digest expectedTag = hmacSha256(key, asBytes("Hi There"));
    const Bytes expectedKey = hkdfSha256(key, {}, asBytes("info"), 72);
    // One slot per thread, sized up front, so the threads write to separate elements and need no
    // lock.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (hmacSha256(key, asBytes("Hi There")) != expectedTag) ++mismatches[t];
                if (hkdfSha256(key, {}, asBytes("info"), 72) != expectedKey) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The counters are read only after the joins, which make the threads' writes visible here.
    for (const int m : mismatches)
        EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace corvane::crypto
