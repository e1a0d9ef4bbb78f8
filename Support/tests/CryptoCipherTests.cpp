/*
 * Tests X25519 key agreement and ChaCha20-Poly1305 sealing, both against published vectors and by
 * properties such as agreement, tamper detection and size checks. Hex inputs are decoded into raw
 * keys and byte strings, and results are encoded back to hex so that a mismatch prints readably.
 * Sealing with a given nonce makes the output repeatable and so comparable with a vector; sealing
 * without one must give a fresh nonce per call. Rejected input is expected to surface as
 * CryptoError.
 */
#include "Support/Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::crypto {
namespace {

// value() throws on malformed hex, so a typing error in a vector stops the test instead of feeding
// it a wrong input.
Bytes fromHex(std::string_view hex)
{
    return hexDecode(hex).value();
}

TEST(X25519Test, MatchesRfc7748ScalarMultiplicationVectors)
{
    const struct {
        const char* scalar;
        const char* u;
        const char* result;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        // Its u-coordinate has the top bit set, which X25519 must ignore.
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        const auto key = X25519PrivateKey::fromRaw(fromHex(c.scalar));
        // fromRaw and sharedSecret are exercised together here: the scalar serves as private key
        // and the u-coordinate as the peer's public key, which makes the secret the plain result
        // of the scalar multiplication.
        EXPECT_EQ(hexEncode(key.sharedSecret(fromHex(c.u))), c.result) << c.scalar;
    }
}

TEST(X25519Test, AliceAndBobAgreeAsInRfc7748)
{
    const auto alice = X25519PrivateKey::fromRaw(
        fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519PrivateKey::fromRaw(
        fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(hexEncode(alice.publicKey()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hexEncode(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own private key with the other's public key. Checking both directions
    // against the fixed value catches an error that two wrong but equal results would hide.
    EXPECT_EQ(hexEncode(alice.sharedSecret(bob.publicKey())), shared);
    EXPECT_EQ(hexEncode(bob.sharedSecret(alice.publicKey())), shared);
}

TEST(X25519Test, FreshKeysAreDistinctAndAgree)
{
    X25519PrivateKey a;
    X25519PrivateKey b;
    EXPECT_NE(a.publicKey(), b.publicKey());
    EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));

    // The key pair goes to the new object, which must still agree with b. The emptied source has
    // to report its state as CryptoError rather than use a key it no longer holds.
    X25519PrivateKey moved(std::move(a));
    EXPECT_EQ(moved.sharedSecret(b.publicKey()), b.sharedSecret(moved.publicKey()));
    EXPECT_THROW(a.publicKey(), CryptoError);  // NOLINT(bugprone-use-after-move)
}

TEST(X25519Test, RejectsMalformedKeysAndLowOrderPoints)
{
    // One byte below and one above the 32 bytes of an X25519 key, so neither padding nor
    // truncation is accepted.
    EXPECT_THROW(X25519PrivateKey::fromRaw(Bytes(31, 1)), CryptoError);
    EXPECT_THROW(X25519PrivateKey::fromRaw(Bytes(33, 1)), CryptoError);

    X25519PrivateKey key;
    EXPECT_THROW(key.sharedSecret(Bytes(31, 9)), CryptoError);
    EXPECT_THROW(key.sharedSecret(Bytes(33, 9)), CryptoError);
    EXPECT_THROW(key.sharedSecret({}), CryptoError);

    // Points of small order give an all-zero secret whatever the private key.
    const char* lowOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p, which is 0
    };
    // X25519 clears the low three bits of the scalar, making it a multiple of 8. The order of
    // these points divides 8, so the multiplication lands on the neutral element for any key, and
    // a secret that does not depend on the key must be refused.
    for (const char* point : lowOrder)
        EXPECT_THROW(key.sharedSecret(fromHex(point)), CryptoError) << point;
}

// RFC 8439 section 2.8.2.
struct AeadVector {
    // The inputs are kept as raw bytes, while ciphertext and tag stay in hex because they are only
    // compared with encoded output.
    SymmetricKey key{fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f")};
    Bytes nonce = fromHex("070000004041424344454647");
    Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen would be it.";
    std::string ciphertext =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
        "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116";
    std::string tag = "1ae10b594f09e26a7e902ecbd0600691";
};

TEST(ChaChaPolyTest, SealsAndOpensTheRfc8439Vector)
{
    const AeadVector v;
    // The nonce is passed in because a fresh one would change the ciphertext and tag on each run.
    const SealedBox box = chachaSeal(asBytes(v.plaintext), v.key, v.nonce, v.aad);
    EXPECT_EQ(hexEncode(box.nonce), hexEncode(v.nonce));
    EXPECT_EQ(hexEncode(box.ciphertext), v.ciphertext);
    EXPECT_EQ(hexEncode(box.tag), v.tag);
    EXPECT_EQ(toString(chachaOpen(box, v.key, v.aad)), v.plaintext);
}

TEST(ChaChaPolyTest, AnySingleFlippedByteFailsToOpen)
{
    const AeadVector v;
    // One valid box serves the whole test. The loops alter a copy of the box or of the associated
    // data, so each failure comes from a single changed byte, and the index in the message tells
    // which one.
    const SealedBox box = chachaSeal(asBytes(v.plaintext), v.key, v.nonce, v.aad);
    for (std::size_t i = 0; i < box.ciphertext.size(); ++i) {
        SealedBox tampered = box;
        tampered.ciphertext[i] ^= 0x01;
        EXPECT_THROW(chachaOpen(tampered, v.key, v.aad), CryptoError) << "ciphertext " << i;
    }
    for (std::size_t i = 0; i < kTagSize; ++i) {
        SealedBox tampered = box;
        // Flips the top bit where the other loops flip the lowest, so a tag comparison that
        // ignored high bits would be noticed.
        tampered.tag[i] ^= 0x80;
        EXPECT_THROW(chachaOpen(tampered, v.key, v.aad), CryptoError) << "tag " << i;
    }
    for (std::size_t i = 0; i < kNonceSize; ++i) {
        SealedBox tampered = box;
        tampered.nonce[i] ^= 0x01;
        EXPECT_THROW(chachaOpen(tampered, v.key, v.aad), CryptoError) << "nonce " << i;
    }
    for (std::size_t i = 0; i < v.aad.size(); ++i) {
        Bytes aad = v.aad;
        aad[i] ^= 0x01;
        EXPECT_THROW(chachaOpen(box, v.key, aad), CryptoError) << "aad " << i;
    }
    // The associated data is not stored in the box, so the opener has to supply the same bytes
    // again. Leaving them out must fail just as changing them does.
    EXPECT_THROW(chachaOpen(box, v.key), CryptoError) << "aad missing";
    SealedBox truncated = box;
    truncated.ciphertext.pop_back();
    EXPECT_THROW(chachaOpen(truncated, v.key, v.aad), CryptoError) << "truncated";
    Bytes otherKey(v.key.bytes().begin(), v.key.bytes().end());
    otherKey[0] ^= 0x01;
    EXPECT_THROW(chachaOpen(box, SymmetricKey(otherKey), v.aad), CryptoError) << "other key";
}

TEST(ChaChaPolyTest, CombinedLayoutRoundTrips)
{
    const SymmetricKey key(randomBytes(kKeySize));
    // ChaCha20 works in 64-byte blocks: these lengths cover no data, a partial block, exactly one
    // block, and 15 full blocks plus 40 bytes.
    for (const std::size_t length : {0, 1, 64, 1000}) {
        const Bytes plaintext = randomBytes(length);
        const Bytes combined = chachaSeal(plaintext, key).combined();
        // The layout is nonce, ciphertext, tag. With 12 and 16 bytes of overhead, a 1000-byte
        // message takes 1028 bytes.
        ASSERT_EQ(combined.size(), kNonceSize + length + kTagSize);
        const SealedBox box = SealedBox::fromCombined(combined);
        EXPECT_EQ(Bytes(combined.begin(), combined.begin() + kNonceSize),
                  Bytes(box.nonce.begin(), box.nonce.end()));
        EXPECT_EQ(chachaOpen(box, key), plaintext) << length;
    }
    // Nonce and tag alone need 12 + 16 = 28 bytes, so 27 cannot be split. Exactly 28 is a box with
    // an empty ciphertext; fromCombined checks the layout only, and authentication is left to
    // chachaOpen.
    EXPECT_THROW(SealedBox::fromCombined(Bytes(27)), CryptoError);
    EXPECT_EQ(SealedBox::fromCombined(Bytes(28)).ciphertext.size(), 0u);
}

TEST(ChaChaPolyTest, RandomNoncesDifferBetweenSeals)
{
    const SymmetricKey key(randomBytes(kKeySize));
    const Bytes plaintext = toBytes("same message");
    const SealedBox first = chachaSeal(plaintext, key);
    const SealedBox second = chachaSeal(plaintext, key);
    // Reusing a nonce under one key would repeat the keystream, so equal plaintexts would give
    // equal ciphertexts. Two random 12-byte nonces coincide with a chance of about 1 in 2^96.
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.ciphertext, second.ciphertext);
}

TEST(ChaChaPolyTest, RejectsWrongKeyAndNonceSizes)
{
    const Bytes plaintext = toBytes("x");
    const Bytes nonce(kNonceSize);
    for (const std::size_t size : {0, 16, 31, 33}) {
        // SymmetricKey itself takes any length, as HMAC keys need, so the 32-byte rule has to be
        // enforced when sealing and opening.
        const SymmetricKey key(Bytes(size, 7));
        EXPECT_THROW(chachaSeal(plaintext, key, nonce), CryptoError) << size;
        EXPECT_THROW(chachaOpen(SealedBox{}, key), CryptoError) << size;
    }
    const SymmetricKey key(Bytes(kKeySize, 7));
    // 11 and 13 are the neighbours of the valid 12. An explicitly passed empty nonce must be
    // rejected as well, not taken as a request for a fresh one.
    for (const std::size_t size : {0, 11, 13, 24})
        EXPECT_THROW(chachaSeal(plaintext, key, Bytes(size)), CryptoError) << size;
}

}  // namespace
}  // namespace corvane::crypto
