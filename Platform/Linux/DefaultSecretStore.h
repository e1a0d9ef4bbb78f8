#pragma once

#include "Support/HostSettings.h"
#include "Support/SecretStore.h"

#include <filesystem>
#include <memory>

namespace corvane {

// The Secret Service backed by `file` when a Secret Service answers now, else `file` alone.
// Asks once, and logs which store is in use.
std::shared_ptr<SecretStore> makeDefaultSecretStore(
    const std::filesystem::path& file = HostSettings::defaultSecretsPath());

}  // namespace corvane
