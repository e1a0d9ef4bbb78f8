#include "Support/Crypto.h"

#include <openssl/crypto.h>

namespace corvane::crypto {

SymmetricKey::SymmetricKey(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

SymmetricKey::SymmetricKey(const SymmetricKey& other) : bytes_(other.bytes_) {}

// A moved-from vector hands over its buffer, so no copy of the secret is left behind.
SymmetricKey::SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_))
{
    other.bytes_.clear();
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other)
{
    if (this != &other) {
        Bytes copy(other.bytes_);  // may throw; our bytes stay intact until it succeeds
        wipe();
        bytes_ = std::move(copy);
    }
    return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SymmetricKey::~SymmetricKey()
{
    wipe();
}

bool SymmetricKey::operator==(const SymmetricKey& other) const
{
    return constantTimeEqual(bytes_, other.bytes_);
}

void SymmetricKey::wipe() noexcept
{
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    // Release the storage too, so a later assignment never reuses a buffer of the old size.
    Bytes().swap(bytes_);
}

}  // namespace corvane::crypto
