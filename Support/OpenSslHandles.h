#pragma once

// Owning handles for the OpenSSL objects the crypto primitives use, and the error they share.

#include "Support/Crypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string>

namespace corvane::crypto::detail {

template <auto Free>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* handle) const noexcept
    {
        Free(handle);
    }
};

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, OpenSslDeleter<EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OpenSslDeleter<EVP_MAC_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpenSslDeleter<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpenSslDeleter<EVP_KDF_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX_free>>;

// Throws CryptoError naming the operation and OpenSSL's most recent error, and clears the queue.
[[noreturn]] void fail(const std::string& operation);

// OpenSSL takes int lengths; refuse anything larger rather than truncate.
int checkedLength(std::size_t length);

}  // namespace corvane::crypto::detail
