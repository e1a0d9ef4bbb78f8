#pragma once

// Cryptographic primitives over OpenSSL 3 (EVP). Every failing operation throws CryptoError;
// callers map it to their own error.

#include "Support/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace corvane::crypto {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kDigestSize = 32;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Digest = std::array<std::uint8_t, kDigestSize>;

// Key bytes that are wiped when the key goes away. Any length (HMAC keys); 32 for the ciphers.
class SymmetricKey {
public:
    SymmetricKey() = default;
    explicit SymmetricKey(ByteView bytes);
    SymmetricKey(const SymmetricKey& other);
    SymmetricKey(SymmetricKey&& other) noexcept;
    SymmetricKey& operator=(const SymmetricKey& other);
    SymmetricKey& operator=(SymmetricKey&& other) noexcept;
    ~SymmetricKey();

    ByteView bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool operator==(const SymmetricKey& other) const;  // constant time

private:
    void wipe() noexcept;
    Bytes bytes_;
};

// --- SHA-256 (FIPS 180-4)
Digest sha256(ByteView data);

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(ByteView data);
    Digest finalize();  // once; update/finalize after that throw CryptoError

private:
    struct State;
    State* state_;
};

// --- HMAC-SHA-256 (RFC 2104)
Digest hmacSha256(ByteView key, ByteView message);

// --- HKDF-SHA-256 (RFC 5869): exactly `length` bytes (at most 255 * 32)
Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

// --- X25519 (RFC 7748)
class X25519PrivateKey {
public:
    X25519PrivateKey();                               // fresh random key
    static X25519PrivateKey fromRaw(ByteView raw32);  // throws on a length other than 32
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;
    X25519PrivateKey(X25519PrivateKey&& other) noexcept;
    X25519PrivateKey& operator=(X25519PrivateKey&& other) noexcept;
    ~X25519PrivateKey();

    std::array<std::uint8_t, 32> publicKey() const;
    // Throws CryptoError for a peer key that is not 32 bytes or gives an all-zero secret.
    std::array<std::uint8_t, 32> sharedSecret(ByteView peerPublicKey) const;

private:
    explicit X25519PrivateKey(void* pkey);
    void* pkey_;  // EVP_PKEY*
};

// --- ChaCha20-Poly1305 (RFC 8439)
struct SealedBox {
    std::array<std::uint8_t, kNonceSize> nonce;
    Bytes ciphertext;
    std::array<std::uint8_t, kTagSize> tag;

    Bytes combined() const;  // nonce + ciphertext + tag
    // Throws CryptoError when fewer than 28 bytes.
    static SealedBox fromCombined(ByteView combined);
};

// Throws CryptoError for a key that is not 32 bytes or a nonce that is not 12 bytes.
SealedBox chachaSeal(ByteView plaintext, const SymmetricKey& key, ByteView nonce,
                     ByteView associatedData = {});
// Random nonce.
SealedBox chachaSeal(ByteView plaintext, const SymmetricKey& key);
// Throws CryptoError when authentication fails.
Bytes chachaOpen(const SealedBox& box, const SymmetricKey& key, ByteView associatedData = {});

// --- Randomness and comparison
Bytes randomBytes(std::size_t count);
// Uniform in [0, upperExclusive); upperExclusive > 0.
std::uint64_t randomUniform(std::uint64_t upperExclusive);
bool constantTimeEqual(ByteView a, ByteView b);  // false for different lengths
// Overwrites a buffer that held a secret.
void wipe(std::span<std::uint8_t> bytes) noexcept;
void wipe(std::string& text) noexcept;

// --- Encodings (no hand-written codecs: OpenSSL does base64)
std::string hexEncode(ByteView bytes);                     // lower case
std::optional<Bytes> hexDecode(std::string_view text);     // even length, 0-9a-fA-F only; "" gives {}
std::string base64Encode(ByteView bytes);                  // standard alphabet, padded
std::optional<Bytes> base64Decode(std::string_view text);  // strict: standard alphabet, padding

}  // namespace corvane::crypto
