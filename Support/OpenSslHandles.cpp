#include "Support/OpenSslHandles.h"

#include <openssl/err.h>

#include <climits>

namespace corvane::crypto::detail {

void fail(const std::string& operation)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = operation + " failed";
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += ": ";
        message += reason;
    }
    throw CryptoError(message);
}

int checkedLength(std::size_t length)
{
    if (length > static_cast<std::size_t>(INT_MAX)) throw CryptoError("buffer too large for OpenSSL");
    return static_cast<int>(length);
}

}  // namespace corvane::crypto::detail
