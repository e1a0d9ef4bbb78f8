#include "App/Client/ClientAuth.h"

#include "Support/Labels.h"

namespace corvane::ClientAuth {

crypto::SymmetricKey passwordKey(std::string_view accessPassword)
{
    auto digest = crypto::sha256(asBytes(accessPassword));
    crypto::SymmetricKey key(digest);
    crypto::wipe(digest);
    return key;
}

std::string proof(const crypto::SymmetricKey& passwordKey, ByteView nonce)
{
    return crypto::hexEncode(crypto::hmacSha256(passwordKey.bytes(), nonce));
}

crypto::SymmetricKey unlockKey(const crypto::SymmetricKey& passwordKey, ByteView nonce,
                               std::string_view sessionToken)
{
    Bytes info = toBytes(labels::kUnlockKeyLabel);
    info.insert(info.end(), sessionToken.begin(), sessionToken.end());
    auto derived = crypto::hkdfSha256(passwordKey.bytes(), nonce, info, crypto::kKeySize);
    crypto::SymmetricKey key(derived);
    crypto::wipe(derived);
    return key;
}

std::string sealLoginPassword(std::string_view loginPassword, const crypto::SymmetricKey& unlockKey)
{
    auto nonce = crypto::randomBytes(crypto::kNonceSize);
    auto box = crypto::chachaSeal(asBytes(loginPassword), unlockKey, nonce,
                                  asBytes(labels::kUnlockAssociatedDataLabel));
    return crypto::base64Encode(box.combined());
}

}  // namespace corvane::ClientAuth
