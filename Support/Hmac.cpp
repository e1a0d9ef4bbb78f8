#include "Support/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

namespace corvane::crypto {

Digest hmacSha256(ByteView key, ByteView message)
{
    // Fetching is costly and the fetched algorithm is immutable and shareable between threads.
    static const detail::MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) detail::fail("HMAC fetch");
    detail::MacCtxPtr context(EVP_MAC_CTX_new(mac.get()));
    if (!context) detail::fail("HMAC context");

    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is valid HMAC; OpenSSL wants a non-null pointer to treat it as set.
    static const std::uint8_t kNoKey = 0;
    const std::uint8_t* keyData = key.empty() ? &kNoKey : key.data();
    if (EVP_MAC_init(context.get(), keyData, key.size(), params) != 1) detail::fail("HMAC init");
    if (EVP_MAC_update(context.get(), message.data(), message.size()) != 1) detail::fail("HMAC update");

    Digest tag{};
    std::size_t length = 0;
    if (EVP_MAC_final(context.get(), tag.data(), &length, tag.size()) != 1 || length != kDigestSize)
        detail::fail("HMAC final");
    return tag;
}

}  // namespace corvane::crypto
