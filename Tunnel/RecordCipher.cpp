#include "Tunnel/RecordCipher.h"

#include "Support/OpenSslHandles.h"

#include <array>
#include <cstring>

namespace corvane {

struct RecordCipher::Context {
    crypto::detail::CipherCtxPtr cipher;
};

RecordCipher::RecordCipher(const crypto::SymmetricKey& key, bool encrypt)
    : context_(std::make_unique<Context>())
{
    if (key.size() != crypto::kKeySize) throw crypto::CryptoError("ChaCha20-Poly1305 key must be 32 bytes");
    context_->cipher.reset(EVP_CIPHER_CTX_new());
    if (!context_->cipher || EVP_CipherInit_ex(context_->cipher.get(), EVP_chacha20_poly1305(), nullptr,
                                               key.bytes().data(), nullptr, encrypt ? 1 : 0) != 1)
        crypto::detail::fail("ChaCha20-Poly1305 init");
}

RecordCipher::~RecordCipher() = default;
RecordCipher::RecordCipher(RecordCipher&&) noexcept = default;
RecordCipher& RecordCipher::operator=(RecordCipher&&) noexcept = default;

void RecordCipher::seal(ByteView nonce, ByteView plaintext, std::uint8_t* out)
{
    auto* cipher = context_->cipher.get();
    if (nonce.size() != crypto::kNonceSize)
        throw crypto::CryptoError("ChaCha20-Poly1305 nonce must be 12 bytes");
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherInit_ex(cipher, nullptr, nullptr, nullptr, nonce.data(), -1) != 1 ||
        (!plaintext.empty() && EVP_EncryptUpdate(cipher, out, &written, plaintext.data(),
                                                 crypto::detail::checkedLength(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(cipher, out + written, &finalWritten) != 1 ||
        static_cast<std::size_t>(written + finalWritten) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(crypto::kTagSize),
                            out + plaintext.size()) != 1)
        crypto::detail::fail("ChaCha20-Poly1305 seal");
}

bool RecordCipher::open(ByteView nonce, ByteView ciphertext, ByteView tag, std::uint8_t* out)
{
    auto* cipher = context_->cipher.get();
    if (nonce.size() != crypto::kNonceSize || tag.size() != crypto::kTagSize) return false;
    std::array<std::uint8_t, crypto::kTagSize> tagCopy{};  // OpenSSL's ctrl takes a mutable pointer
    std::memcpy(tagCopy.data(), tag.data(), tagCopy.size());
    int written = 0;
    int finalWritten = 0;
    const bool authentic =
        EVP_CipherInit_ex(cipher, nullptr, nullptr, nullptr, nonce.data(), -1) == 1 &&
        (ciphertext.empty() || EVP_DecryptUpdate(cipher, out, &written, ciphertext.data(),
                                                 crypto::detail::checkedLength(ciphertext.size())) == 1) &&
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagCopy.size()),
                            tagCopy.data()) == 1 &&
        EVP_DecryptFinal_ex(cipher, out + written, &finalWritten) == 1 &&
        static_cast<std::size_t>(written + finalWritten) == ciphertext.size();
    if (!authentic) {
        // Nothing decrypted survives a failed tag.
        if (!ciphertext.empty()) crypto::wipe(std::span<std::uint8_t>(out, ciphertext.size()));
        return false;
    }
    return true;
}

}  // namespace corvane
