#include "Support/OpenSslHandles.h"

#include <algorithm>

namespace corvane::crypto {

namespace {

void checkKeyAndNonce(const SymmetricKey& key, ByteView nonce)
{
    if (key.size() != kKeySize) throw CryptoError("ChaCha20-Poly1305 key must be 32 bytes");
    if (nonce.size() != kNonceSize) throw CryptoError("ChaCha20-Poly1305 nonce must be 12 bytes");
}

detail::CipherCtxPtr startCipher(const SymmetricKey& key, ByteView nonce, bool encrypt)
{
    detail::CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.bytes().data(),
                                      nonce.data(), encrypt ? 1 : 0) != 1)
        detail::fail("ChaCha20-Poly1305 init");
    return context;
}

void addAssociatedData(EVP_CIPHER_CTX* context, ByteView associatedData)
{
    if (associatedData.empty()) return;
    int ignored = 0;
    if (EVP_CipherUpdate(context, nullptr, &ignored, associatedData.data(),
                         detail::checkedLength(associatedData.size())) != 1)
        detail::fail("ChaCha20-Poly1305 associated data");
}

}  // namespace

Bytes SealedBox::combined() const
{
    Bytes bytes;
    bytes.reserve(nonce.size() + ciphertext.size() + tag.size());
    bytes.insert(bytes.end(), nonce.begin(), nonce.end());
    bytes.insert(bytes.end(), ciphertext.begin(), ciphertext.end());
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    return bytes;
}

SealedBox SealedBox::fromCombined(ByteView combined)
{
    if (combined.size() < kNonceSize + kTagSize) throw CryptoError("sealed box shorter than nonce and tag");
    SealedBox box;
    std::copy_n(combined.begin(), kNonceSize, box.nonce.begin());
    box.ciphertext.assign(combined.begin() + kNonceSize, combined.end() - kTagSize);
    std::copy(combined.end() - kTagSize, combined.end(), box.tag.begin());
    return box;
}

SealedBox chachaSeal(ByteView plaintext, const SymmetricKey& key, ByteView nonce, ByteView associatedData)
{
    checkKeyAndNonce(key, nonce);
    const auto context = startCipher(key, nonce, true);
    addAssociatedData(context.get(), associatedData);

    SealedBox box;
    std::copy(nonce.begin(), nonce.end(), box.nonce.begin());
    box.ciphertext.resize(plaintext.size());
    int written = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(context.get(), box.ciphertext.data(), &written, plaintext.data(),
                          detail::checkedLength(plaintext.size())) != 1)
        detail::fail("ChaCha20-Poly1305 encrypt");
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(context.get(), box.ciphertext.data() + written, &finalWritten) != 1 ||
        static_cast<std::size_t>(written + finalWritten) != plaintext.size())
        detail::fail("ChaCha20-Poly1305 encrypt");
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
                            box.tag.data()) != 1)
        detail::fail("ChaCha20-Poly1305 tag");
    return box;
}

SealedBox chachaSeal(ByteView plaintext, const SymmetricKey& key)
{
    const Bytes nonce = randomBytes(kNonceSize);
    return chachaSeal(plaintext, key, nonce);
}

Bytes chachaOpen(const SealedBox& box, const SymmetricKey& key, ByteView associatedData)
{
    checkKeyAndNonce(key, box.nonce);
    const auto context = startCipher(key, box.nonce, false);
    addAssociatedData(context.get(), associatedData);

    Bytes plaintext(box.ciphertext.size());
    int written = 0;
    if (!box.ciphertext.empty() &&
        EVP_DecryptUpdate(context.get(), plaintext.data(), &written, box.ciphertext.data(),
                          detail::checkedLength(box.ciphertext.size())) != 1) {
        wipe(plaintext);
        detail::fail("ChaCha20-Poly1305 decrypt");
    }
    // The tag is a copy: OpenSSL's ctrl takes a mutable pointer.
    auto tag = box.tag;
    int finalWritten = 0;
    const bool authentic =
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()) ==
            1 &&
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finalWritten) == 1 &&
        static_cast<std::size_t>(written + finalWritten) == plaintext.size();
    if (!authentic) {
        // Nothing decrypted leaves this function unless the tag verified.
        wipe(plaintext);
        detail::fail("ChaCha20-Poly1305 authentication");
    }
    return plaintext;
}

}  // namespace corvane::crypto
