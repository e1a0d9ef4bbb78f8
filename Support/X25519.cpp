#include "Support/OpenSslHandles.h"

#include <openssl/crypto.h>

namespace corvane::crypto {

namespace {

constexpr std::size_t kX25519KeySize = 32;

EVP_PKEY* handle(void* pkey)
{
    if (!pkey) throw CryptoError("X25519 key was moved from");
    return static_cast<EVP_PKEY*>(pkey);
}

}  // namespace

X25519PrivateKey::X25519PrivateKey() : pkey_(nullptr)
{
    detail::PkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &pkey) != 1)
        detail::fail("X25519 key generation");
    pkey_ = pkey;
}

X25519PrivateKey::X25519PrivateKey(void* pkey) : pkey_(pkey) {}

X25519PrivateKey X25519PrivateKey::fromRaw(ByteView raw32)
{
    if (raw32.size() != kX25519KeySize) throw CryptoError("X25519 private key must be 32 bytes");
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw32.data(), raw32.size());
    if (!pkey) detail::fail("X25519 private key import");
    return X25519PrivateKey(pkey);
}

X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&& other) noexcept : pkey_(other.pkey_)
{
    other.pkey_ = nullptr;
}

X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&& other) noexcept
{
    if (this != &other) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
        pkey_ = other.pkey_;
        other.pkey_ = nullptr;
    }
    return *this;
}

X25519PrivateKey::~X25519PrivateKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
}

std::array<std::uint8_t, 32> X25519PrivateKey::publicKey() const
{
    std::array<std::uint8_t, 32> key{};
    std::size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(handle(pkey_), key.data(), &length) != 1 || length != key.size())
        detail::fail("X25519 public key export");
    return key;
}

std::array<std::uint8_t, 32> X25519PrivateKey::sharedSecret(ByteView peerPublicKey) const
{
    if (peerPublicKey.size() != kX25519KeySize) throw CryptoError("X25519 public key must be 32 bytes");
    detail::PkeyPtr peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!peer) detail::fail("X25519 public key import");

    detail::PkeyCtxPtr context(EVP_PKEY_CTX_new(handle(pkey_), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
        detail::fail("X25519 key agreement");

    std::array<std::uint8_t, 32> secret{};
    std::size_t length = secret.size();
    const bool derived = EVP_PKEY_derive(context.get(), secret.data(), &length) == 1;
    // A low-order peer point forces an all-zero secret that an attacker knows (RFC 7748 6.1).
    static const std::array<std::uint8_t, 32> kZero{};
    if (!derived || length != secret.size() ||
        CRYPTO_memcmp(secret.data(), kZero.data(), secret.size()) == 0) {
        wipe(secret);
        detail::fail("X25519 key agreement");
    }
    return secret;
}

}  // namespace corvane::crypto
