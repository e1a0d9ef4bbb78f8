#include "Platform/Linux/DefaultSecretStore.h"

#include "Platform/Linux/LibsecretStore.h"
#include "Support/FallbackSecretStore.h"
#include "Support/FileSecretStore.h"
#include "Support/Log.h"

namespace corvane {

std::shared_ptr<SecretStore> makeDefaultSecretStore(const std::filesystem::path& file)
{
    auto fileStore = std::make_shared<FileSecretStore>(file);
    if (!LibsecretStore::serviceAnswers()) {
        Log::app().info("secrets are kept in {}", file.string());
        return fileStore;
    }
    Log::app().info("secrets are kept in the Secret Service ({} only for those stored while it was away)",
                    file.string());
    return std::make_shared<FallbackSecretStore>(std::make_shared<LibsecretStore>(), std::move(fileStore));
}

}  // namespace corvane
