#include "Support/OpenSslHandles.h"

namespace corvane::crypto {

using detail::fail;

Digest sha256(ByteView data)
{
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != kDigestSize)
        fail("SHA-256");
    return digest;
}

struct Sha256::State {
    detail::MdCtxPtr context;
    bool finalized = false;
};

Sha256::Sha256() : state_(new State{detail::MdCtxPtr(EVP_MD_CTX_new())})
{
    // state_ is a raw pointer, so clean it up by hand if construction fails.
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
        delete state_;
        fail("SHA-256 init");
    }
}

Sha256::~Sha256()
{
    delete state_;
}

void Sha256::update(ByteView data)
{
    if (state_->finalized) throw CryptoError("SHA-256 update after finalize");
    if (EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1) fail("SHA-256 update");
}

Digest Sha256::finalize()
{
    if (state_->finalized) throw CryptoError("SHA-256 finalized twice");
    state_->finalized = true;
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != kDigestSize)
        fail("SHA-256 finalize");
    return digest;
}

}  // namespace corvane::crypto
