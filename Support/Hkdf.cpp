#include "Support/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

namespace corvane::crypto {

namespace {

constexpr std::size_t kMaxHkdfLength = 255 * kDigestSize;

// OSSL_PARAM wants mutable pointers; OpenSSL only reads them.
OSSL_PARAM octets(const char* name, ByteView bytes)
{
    static std::uint8_t empty = 0;
    auto* data = bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
    return OSSL_PARAM_construct_octet_string(name, data, bytes.size());
}

}  // namespace

Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length)
{
    if (length > kMaxHkdfLength) throw CryptoError("HKDF output longer than 255 blocks");
    if (length == 0) return {};

    static const detail::KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) detail::fail("HKDF fetch");
    detail::KdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()));
    if (!context) detail::fail("HKDF context");

    char digestName[] = "SHA256";
    // An absent or empty salt means HashLen zero bytes (RFC 5869 2.2), which is also OpenSSL's default.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    Bytes output(length);
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1) {
        wipe(output);
        detail::fail("HKDF derive");
    }
    return output;
}

}  // namespace corvane::crypto
