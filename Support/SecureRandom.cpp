#include "Support/OpenSslHandles.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <bit>
#include <cstring>

namespace corvane::crypto {

Bytes randomBytes(std::size_t count)
{
    Bytes bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), detail::checkedLength(count)) != 1) detail::fail("RAND_bytes");
    return bytes;
}

std::uint64_t randomUniform(std::uint64_t upperExclusive)
{
    if (upperExclusive == 0) throw CryptoError("randomUniform needs a positive bound");
    if (upperExclusive == 1) return 0;
    // Draw only as many bits as the bound needs and retry out-of-range values: no modulo bias,
    // and fewer than two draws on average.
    const std::uint64_t mask = ~std::uint64_t{0} >> std::countl_zero(upperExclusive - 1);
    for (;;) {
        std::uint64_t value = 0;
        const Bytes raw = randomBytes(sizeof value);
        std::memcpy(&value, raw.data(), sizeof value);
        value &= mask;
        if (value < upperExclusive) return value;
    }
}

bool constantTimeEqual(ByteView a, ByteView b)
{
    // The lengths of a tag or token are public; only the contents must not leak through timing.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) noexcept
{
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::string& text) noexcept
{
    // Growing to the capacity never reallocates and lets us reach bytes left past size() by earlier edits.
    text.resize(text.capacity());
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace corvane::crypto
