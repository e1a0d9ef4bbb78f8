#pragma once

#include "Support/JsonObjectFile.h"
#include "Support/SecretStore.h"

#include <filesystem>
#include <mutex>

namespace corvane {

// Secrets in a JSON file readable by the user alone (file 0600, directory 0700): the store of last
// resort where no Secret Service answers. A looser mode found on disk is tightened before use.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path file);

    std::optional<std::string> read(std::string_view account) override;
    bool write(std::string_view account, std::string_view value) override;
    std::string name() const override;

    // False when an existing item could not be removed.
    bool remove(std::string_view account);

private:
    void tightenModes();

    std::mutex mutex_;
    JsonObjectFile file_;
};

}  // namespace corvane
