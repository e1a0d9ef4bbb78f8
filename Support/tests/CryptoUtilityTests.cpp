/*
 * Tests the small building blocks around the ciphers: hex and Base64 conversion, random numbers,
 * constant-time comparison, the key type and wiping. The decoders report malformed text as an
 * empty optional, while an invalid argument to the random functions throws. Randomness is checked
 * statistically, with limits wide enough that a correct generator practically does not fail.
 */
#include "Support/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

namespace corvane::crypto {
namespace {

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase)
{
    EXPECT_EQ(hexEncode(Bytes{0x00, 0x7f, 0xab, 0xff}), "007fabff");
    EXPECT_EQ(hexEncode({}), "");

    // Empty text is valid and decodes to an empty value, which differs from nullopt for malformed
    // text. The views with an explicit length keep an embedded NUL that a C string would end at.
    const struct {
        std::string_view text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"", Bytes{}},
        {"00ff", Bytes{0x00, 0xff}},
        {"AbCdEf", Bytes{0xab, 0xcd, 0xef}},
        {"0123456789", Bytes{0x01, 0x23, 0x45, 0x67, 0x89}},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"g0", std::nullopt},
        {"0x12", std::nullopt},
        {" 012", std::nullopt},
        {"12 ", std::nullopt},
        {"-1", std::nullopt},
        {std::string_view("1\0", 2), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexDecode(c.text), c.bytes) << c.text;
}

TEST(Base64Test, DecodesStrictlyAndExactly)
{
    // In Zh== the h stands for 33, or 100001 in binary. A single output byte uses only its top two
    // bits, so the leftover 0001 would make it a second spelling of "f", whose canonical form Zg==
    // ends in 0000.
    const struct {
        std::string_view text;
        std::optional<std::string> decoded;
    } cases[] = {
        // RFC 4648 section 10.
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"AA==", std::string(1, '\0')},
        {"AAA=", std::string(2, '\0')},
        {"+/+/", "\xfb\xff\xbf"},
        // Length not a multiple of 4.
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zm9vY", std::nullopt},
        // Padding in the wrong place or too much of it.
        {"Zg=a", std::nullopt},
        {"Z=g=", std::nullopt},
        {"=Zg=", std::nullopt},
        {"Z===", std::nullopt},
        {"====", std::nullopt},
        {"Zm9v====", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        // Unused bits that are not zero: not the canonical encoding.
        {"Zh==", std::nullopt},
        {"Zm9=", std::nullopt},
        // Outside the standard alphabet, including whitespace that OpenSSL would skip.
        {"-_-_", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm\nv", std::nullopt},
        {"Zm9vZm9 ", std::nullopt},
        {" Zm9", std::nullopt},
        {"Zm9v\r\nZm9v", std::nullopt},
        {std::string_view("Zm9\0", 4), std::nullopt},
        {"Zm9*", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = base64Decode(c.text);
        // The expected value is text for readability and has to become bytes before the
        // comparison, so the two outcomes are checked separately.
        if (c.decoded)
            EXPECT_EQ(decoded, toBytes(*c.decoded)) << c.text;
        else
            EXPECT_EQ(decoded, std::nullopt) << c.text;
    }
}

TEST(Base64Test, EncodesPaddedAndRoundTripsEveryLength)
{
    EXPECT_EQ(base64Encode(asBytes("f")), "Zg==");
    EXPECT_EQ(base64Encode(asBytes("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
    // The range covers every remainder modulo 3, and with it no, one and two padding characters.
    // Each started group of three bytes gives four characters: 1 byte gives 4, and 70 bytes give
    // 72 / 3 * 4 = 96.
    for (std::size_t length = 0; length <= 70; ++length) {
        const Bytes bytes = randomBytes(length);
        const std::string text = base64Encode(bytes);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(base64Decode(text), bytes) << length;
    }
}

TEST(RandomTest, RandomBytesHaveTheRequestedLengthAndVary)
{
    EXPECT_TRUE(randomBytes(0).empty());
    EXPECT_EQ(randomBytes(1000).size(), 1000u);
    EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(RandomTest, RandomUniformStaysBelowTheBound)
{
    // No number lies below 0, so that bound is an error, while a bound of 1 leaves 0 as the sole
    // result.
    EXPECT_THROW(randomUniform(0), CryptoError);
    EXPECT_EQ(randomUniform(1), 0u);
    // The last two bounds sit just above half of the 64-bit range and at its top, where arithmetic
    // done in too narrow or signed types would go wrong.
    const std::uint64_t bounds[] = {
        2, 3, 10, 1'000'000, (std::uint64_t{1} << 63) + 1, std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t bound : bounds)
        for (int i = 0; i < 200; ++i)
            EXPECT_LT(randomUniform(bound), bound) << bound;

    bool seen[6] = {};
    // With 600 draws, the chance that a fair generator misses one of the six values is below 1 in
    // 10^40.
    for (int i = 0; i < 600; ++i)
        seen[randomUniform(6)] = true;
    EXPECT_TRUE(std::all_of(std::begin(seen), std::end(seen), [](bool s) { return s; }));
}

TEST(RandomTest, RandomUniformHasNoModuloBias)
{
    // With 3 * 2^62 as the bound, reducing a 64-bit draw modulo it would put half of all results
    // below 2^62 instead of a third. The margins are more than five standard deviations wide.
    const std::uint64_t bound = std::uint64_t{3} << 62;
    const std::uint64_t lowThird = std::uint64_t{1} << 62;
    // A fair generator gives about 1000 low results with a standard deviation near 26, so 850 to
    // 1150 leaves 150 on each side. Plain modulo reduction would give about 1500, because the
    // lowest and the highest quarter of the 64-bit range both land below 2^62.
    constexpr int kDraws = 3000;
    int low = 0;
    for (int i = 0; i < kDraws; ++i)
        if (randomUniform(bound) < lowThird) ++low;
    EXPECT_GT(low, 850);
    EXPECT_LT(low, 1150);
}

TEST(ConstantTimeEqualTest, ComparesContentAndLength)
{
    const struct {
        Bytes a;
        Bytes b;
        bool equal;
    } cases[] = {
        {{}, {}, true},
        {{1, 2, 3}, {1, 2, 3}, true},
        {{1, 2, 3}, {1, 2, 4}, false},
        {{1, 2, 3}, {0, 2, 3}, false},
        {{1, 2, 3}, {1, 2}, false},
        {{}, {0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal);
        // Swapped arguments put the shorter input on either side, so a loop bounded by just one of
        // the lengths would be caught.
        EXPECT_EQ(constantTimeEqual(c.b, c.a), c.equal);
    }
}

TEST(SymmetricKeyTest, CopiesMovesAndComparesByValue)
{
    const Bytes raw = randomBytes(kKeySize);
    SymmetricKey key(raw);
    EXPECT_EQ(Bytes(key.bytes().begin(), key.bytes().end()), raw);

    SymmetricKey copy(key);
    EXPECT_TRUE(copy == key);
    SymmetricKey moved(std::move(copy));
    EXPECT_TRUE(moved == key);
    // The moved-from key must be empty, so the secret does not stay behind in a second object.
    EXPECT_EQ(copy.size(), 0u);  // NOLINT(bugprone-use-after-move)

    SymmetricKey other(randomBytes(kKeySize));
    EXPECT_FALSE(other == key);
    other = key;
    EXPECT_TRUE(other == key);
    // Replaces a 32-byte key with a shorter one; bytes left from the longer value would show in
    // the next check.
    other = SymmetricKey(toBytes("short hmac key"));
    EXPECT_EQ(toString(other.bytes()), "short hmac key");
    EXPECT_FALSE(other == key);
    const SymmetricKey& alias = other;
    // An assignment that cleared its old bytes before copying would destroy its own source here.
    other = alias;  // self-assignment keeps the bytes
    EXPECT_EQ(toString(other.bytes()), "short hmac key");

    // The 31 bytes match the start of the full key, so only the length tells the two apart.
    EXPECT_FALSE(SymmetricKey(ByteView(raw).first(31)) == key);
    EXPECT_TRUE(SymmetricKey() == SymmetricKey(Bytes{}));
}

TEST(WipeTest, OverwritesSecrets)
{
    Bytes secret = toBytes("secret");
    wipe(secret);
    // The two overloads end differently: a byte vector keeps its length and becomes zeros, while a
    // string is left empty.
    EXPECT_EQ(secret, Bytes(6, 0));

    std::string password = "hunter22";
    wipe(password);
    EXPECT_TRUE(password.empty());
}

}  // namespace
}  // namespace corvane::crypto
