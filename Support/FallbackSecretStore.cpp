#include "Support/FallbackSecretStore.h"

#include <stdexcept>

namespace corvane {

FallbackSecretStore::FallbackSecretStore(std::shared_ptr<SecretStore> keyring,
                                         std::shared_ptr<FileSecretStore> file)
    : keyring_(std::move(keyring)), file_(std::move(file))
{
    if (!keyring_ || !file_) throw std::invalid_argument("FallbackSecretStore needs both stores");
}

std::optional<std::string> FallbackSecretStore::read(std::string_view account)
{
    if (auto value = keyring_->read(account)) return value;
    return file_->read(account);
}

bool FallbackSecretStore::write(std::string_view account, std::string_view value)
{
    if (keyring_->write(account, value)) {
        file_->remove(account);
        return true;
    }
    return file_->write(account, value);
}

std::string FallbackSecretStore::name() const
{
    return keyring_->name() + ", else " + file_->name();
}

}  // namespace corvane
