#pragma once

#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <cstdint>
#include <memory>

namespace corvane {

// ChaCha20-Poly1305 (RFC 8439) for one direction of the secure records, keyed once and reused for
// every record: only the nonce changes. Works in place on caller buffers, so a record costs no copy
// beyond the cipher itself. One thread at a time.
class RecordCipher {
public:
    RecordCipher(const crypto::SymmetricKey& key, bool encrypt);
    ~RecordCipher();
    RecordCipher(RecordCipher&&) noexcept;
    RecordCipher& operator=(RecordCipher&&) noexcept;

    // Writes plaintext.size() bytes of ciphertext, then the 16-byte tag, at `out`. Throws CryptoError.
    void seal(ByteView nonce, ByteView plaintext, std::uint8_t* out);
    // Writes ciphertext.size() bytes at `out`; false (and `out` wiped) when the tag does not verify.
    bool open(ByteView nonce, ByteView ciphertext, ByteView tag, std::uint8_t* out);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace corvane
