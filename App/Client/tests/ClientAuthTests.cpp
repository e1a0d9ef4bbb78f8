#include "App/Client/ClientAuth.h"

#include "Support/Labels.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Expected values computed once with the openssl command line:
//   key   = printf 123456 | openssl dgst -sha256
//   proof = openssl dgst -sha256 -mac HMAC -macopt hexkey:$key   (nonce bytes 00..1f on stdin)
//   unlock key = openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:$key
//                -kdfopt hexsalt:$nonce -kdfopt info:corvane-unlock-1$token HKDF
constexpr const char* kPassword = "123456";
constexpr const char* kPasswordKeyHex = "8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92";
constexpr const char* kProofHex = "3a354d20c0e7cde17d12ed40942b00d33b7d072aaef458fd90b74f72f749e998";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kUnlockKeyHex = "592ebf6b149e9af9995d61d809de9aa23ab3dfc08a900bab6183b56f6dd895bc";

Bytes nonce()
{
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(ClientAuthTest, ProofAndUnlockKeyMatchKnownAnswers)
{
    auto key = ClientAuth::passwordKey(kPassword);
    EXPECT_EQ(crypto::hexEncode(key.bytes()), kPasswordKeyHex);
    EXPECT_EQ(ClientAuth::proof(key, nonce()), kProofHex);
    EXPECT_EQ(crypto::hexEncode(ClientAuth::unlockKey(key, nonce(), kToken).bytes()), kUnlockKeyHex);
    // Another token, another key: a ciphertext is good for one connection only.
    EXPECT_NE(
        crypto::hexEncode(ClientAuth::unlockKey(key, nonce(), "ffffffffffffffffffffffffffffffff").bytes()),
        kUnlockKeyHex);
}

TEST(ClientAuthTest, SealedLoginPasswordOpensOnlyWithKeyAndLabel)
{
    auto key = ClientAuth::unlockKey(ClientAuth::passwordKey(kPassword), nonce(), kToken);
    const std::string login = "correct horse ⚡";
    auto text = ClientAuth::sealLoginPassword(login, key);

    auto combined = crypto::base64Decode(text);
    ASSERT_TRUE(combined);
    ASSERT_EQ(combined->size(), crypto::kNonceSize + login.size() + crypto::kTagSize);
    auto box = crypto::SealedBox::fromCombined(*combined);
    EXPECT_EQ(toString(crypto::chachaOpen(box, key, asBytes(labels::kUnlockAssociatedDataLabel))), login);

    EXPECT_THROW(crypto::chachaOpen(box, key), crypto::CryptoError);  // without the label
    auto otherKey = ClientAuth::unlockKey(ClientAuth::passwordKey("654321"), nonce(), kToken);
    EXPECT_THROW(crypto::chachaOpen(box, otherKey, asBytes(labels::kUnlockAssociatedDataLabel)),
                 crypto::CryptoError);
    // A fresh nonce every time, so two seals of one password differ.
    EXPECT_NE(ClientAuth::sealLoginPassword(login, key), text);
}

}  // namespace
}  // namespace corvane
