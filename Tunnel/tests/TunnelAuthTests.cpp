/*
 * Checks password hashing, request signing and tunnel key derivation against fixed answers
 * computed by another tool. The password hash is the common input: it keys the signature and also
 * goes into the key derivation together with the X25519 secret and the session id. Further cases
 * change one input at a time, or pass a malformed one, to show that the result changes or the call
 * is refused.
 */
#include "Tunnel/TunnelAuth.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/TunnelKeys.h"
#include "Tunnel/tests/TunnelTestSupport.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::hex;

// Vectors computed with the OpenSSL command line (dgst, dgst -mac HMAC, pkeyutl -derive, kdf HKDF).
constexpr std::string_view kHashHex = "6a77de4e08322cd72676c8c98c2613cad4ec0018ce6da853af0f0cb5ad234a20";
// The raw X25519 result, before the password hash and the session id come in.
constexpr std::string_view kSharedSecretHex =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
// The client sends with this key and the host receives with it.
constexpr std::string_view kK0Hex = "04350e5a3e9c8993f1772fd4e6092dfe6ec900626f1264604354253b1290ee66";
// The opposite direction: host to client.
constexpr std::string_view kK1Hex = "21d9daae58d7fbc156bad4622d5bb17cbcc5f4fe1bbb32e84675e4237d29e5bc";
// Eight bytes that both ends share, unlike the two keys, which belong to one direction each.
constexpr std::string_view kPacketTagHex = "831493c0005726ef";

TEST(TunnelAuth, PasswordHashIsSha256OfPrefixDeviceColonPassword)
{
    const auto hash = TunnelAuth::passwordHash(testing::kDeviceId, testing::kPassword);
    EXPECT_EQ(crypto::hexEncode(hash), kHashHex);
    // Any other separation of the same characters is another secret.
    EXPECT_NE(TunnelAuth::passwordHash("12345678", "9:246810"), hash);
    // A trailing newline gives another hash, so a password must reach this call exactly as it was
    // meant, with line endings already removed.
    EXPECT_NE(TunnelAuth::passwordHash(testing::kDeviceId, "246810\n"), hash);
}

TEST(TunnelAuth, SignatureKnownAnswers)
{
    // The signature is keyed with the decoded hash bytes, not with their hex text.
    const auto hash = hex(kHashHex);
    struct Case {
        std::int64_t timestamp;
        std::string_view expected;
    };
    const Case cases[] = {
        {1700000000, "1b4117212698b60d06bef7660277e73328b4cbab184419b2cd942c15237f66d7"},
        {0, "c669d1097ef72b97dbc9dac5e601d67bec31bd057094fa95b4563b37ad43b456"},  // absent: signed as "0"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        // Compared as plain strings, so signature() has to produce lowercase hex; only
        // signatureMatches() is lenient about case.
        EXPECT_EQ(TunnelAuth::signature(hash, testing::kSessionId, c.timestamp), c.expected);
    }
}

TEST(TunnelAuth, SignatureMatchIgnoresCaseOnly)
{
    const auto hash = hex(kHashHex);
    const std::string good = "1b4117212698b60d06bef7660277e73328b4cbab184419b2cd942c15237f66d7";
    std::string upper = good;
    // The cast matters because toupper is undefined for negative char values. Digits pass through
    // unchanged.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string changed = good;
    // Swaps one digit for a different one that is still valid hex, here '9' for '0', so the
    // refusal is due to the value and not to the format.
    changed[10] = changed[10] == '0' ? '1' : '0';

    EXPECT_TRUE(TunnelAuth::signatureMatches(hash, testing::kSessionId, 1700000000, good));
    EXPECT_TRUE(TunnelAuth::signatureMatches(hash, testing::kSessionId, 1700000000, upper));
    EXPECT_FALSE(TunnelAuth::signatureMatches(hash, testing::kSessionId, 1700000000, changed));
    // One second off is already a mismatch: the timestamp is part of the signed data, and this
    // call applies no tolerance.
    EXPECT_FALSE(TunnelAuth::signatureMatches(hash, testing::kSessionId, 1700000001, good));
    // A correct prefix of 63 characters must not count as a match, nor may the empty string below.
    EXPECT_FALSE(TunnelAuth::signatureMatches(hash, testing::kSessionId, 1700000000, good.substr(0, 63)));
    EXPECT_FALSE(TunnelAuth::signatureMatches(hash, testing::kSessionId, 1700000000, ""));
}

TEST(TunnelKeys, KeyScheduleKnownAnswerForBothRoles)
{
    const auto client = crypto::X25519PrivateKey::fromRaw(hex(testing::kClientPrivateHex));
    // The shared secret is checked by itself first, so a failure here points to the key agreement
    // and one further down to the steps after it.
    EXPECT_EQ(crypto::hexEncode(client.sharedSecret(hex(testing::kHostPublicHex))), kSharedSecretHex);

    const auto keys = testing::fixtureKeys();
    EXPECT_EQ(crypto::hexEncode(keys.client.sendKey.bytes()), kK0Hex);
    EXPECT_EQ(crypto::hexEncode(keys.client.receiveKey.bytes()), kK1Hex);
    EXPECT_EQ(crypto::hexEncode(keys.client.packetTag), kPacketTagHex);
    // The keys must cross over: what one end sends with, the other receives with. If both ends
    // took the same order, neither could read the other.
    EXPECT_TRUE(keys.host.sendKey == keys.client.receiveKey);
    EXPECT_TRUE(keys.host.receiveKey == keys.client.sendKey);
    EXPECT_EQ(keys.host.packetTag, keys.client.packetTag);
}

TEST(TunnelKeys, DifferentSessionOrPasswordGivesOtherKeys)
{
    const auto host = crypto::X25519PrivateKey::fromRaw(hex(testing::kHostPrivateHex));
    const auto hash = hex(kHashHex);
    const auto base =
        TunnelKeys::derive(host, hex(testing::kClientPublicHex), hash, testing::kSessionId, false);
    // Differs from base in the session id alone.
    const auto otherSession =
        TunnelKeys::derive(host, hex(testing::kClientPublicHex), hash, "session-abd", false);
    // With this password the fixture's two ends no longer agree, although the default password
    // makes them match.
    const auto wrong = testing::fixtureKeys("000000");
    EXPECT_FALSE(base.sendKey == otherSession.sendKey);
    EXPECT_FALSE(wrong.client.sendKey == wrong.host.receiveKey);
}

TEST(TunnelKeys, RejectsUnusablePeerKeys)
{
    const auto host = crypto::X25519PrivateKey::fromRaw(hex(testing::kHostPrivateHex));
    const auto hash = hex(kHashHex);
    auto key = hex(testing::kClientPublicHex);
    const Bytes shortKey(key.begin(), key.end() - 1);
    Bytes longKey = key;
    longKey.push_back(0);
    const Bytes zeroPoint(32, 0);  // low order: would give an all-zero secret
    // The three keys are 31, 33 and 32 bytes long, so the traced size tells which one failed.
    for (const auto& peer : {shortKey, longKey, zeroPoint}) {
        SCOPED_TRACE(peer.size());
        // Written out instead of using EXPECT_THROW because the error's value is compared as well
        // as its type. Without the explicit failure, a call that returned normally would pass
        // unnoticed.
        try {
            TunnelKeys::derive(host, peer, hash, testing::kSessionId, false);
            ADD_FAILURE() << "derive accepted an unusable key";
        } catch (const TunnelError& error) {
            EXPECT_EQ(error, TunnelError::protocolError("offer"));
        }
    }
    // The peer key is valid here, so the 31-byte hash is the reason for the throw. A bad hash is
    // the caller's mistake and gets invalid_argument, while a bad key from the peer gets a
    // protocol error.
    EXPECT_THROW(TunnelKeys::derive(host, key, Bytes(31, 1), testing::kSessionId, false),
                 std::invalid_argument);
}

}  // namespace
}  // namespace corvane
