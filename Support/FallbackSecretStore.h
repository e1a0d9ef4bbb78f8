#pragma once

#include "Support/FileSecretStore.h"
#include "Support/SecretStore.h"

#include <memory>

namespace corvane {

// A system keyring backed by the secrets file. Reads try the keyring first, then the file, so a secret
// stored while the keyring was away keeps working (the access password does not change just because the
// keyring came back). Writes go to the keyring when it takes them, else to the file; a keyring write
// removes the file's copy, so an old secret (a password the user replaced) cannot come back from it.
class FallbackSecretStore final : public SecretStore {
public:
    FallbackSecretStore(std::shared_ptr<SecretStore> keyring, std::shared_ptr<FileSecretStore> file);

    std::optional<std::string> read(std::string_view account) override;
    bool write(std::string_view account, std::string_view value) override;
    std::string name() const override;

private:
    std::shared_ptr<SecretStore> keyring_;
    std::shared_ptr<FileSecretStore> file_;
};

}  // namespace corvane
