#pragma once

#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <string>
#include <string_view>

// The client's half of authentication and remote unlock; the host computes the same values.
namespace corvane::ClientAuth {

// SHA-256 of the access password, used as a 32-byte key.
crypto::SymmetricKey passwordKey(std::string_view accessPassword);

// HELLO "auth": lower-case hex HMAC-SHA-256 of the CHALLENGE nonce keyed by the password key.
std::string proof(const crypto::SymmetricKey& passwordKey, ByteView nonce);

// HKDF-SHA-256(IKM = password key, salt = nonce, info = unlock label + token), 32 bytes.
crypto::SymmetricKey unlockKey(const crypto::SymmetricKey& passwordKey, ByteView nonce,
                               std::string_view sessionToken);

// UNLOCK_SCREEN "ciphertext": base64 of nonce + sealed login password + tag, bound to the unlock
// associated-data label, under a fresh random nonce.
std::string sealLoginPassword(std::string_view loginPassword, const crypto::SymmetricKey& unlockKey);

}  // namespace corvane::ClientAuth
