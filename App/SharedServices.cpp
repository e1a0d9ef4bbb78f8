#include "App/SharedServices.h"

#include "Platform/Linux/DefaultSecretStore.h"
#include "Platform/X11/X11PermissionChecks.h"
#include "Support/HostSettings.h"
#include "Support/L10n.h"
#include "Support/LanguagePreferenceStore.h"
#include "Support/SettingsStore.h"
#include "System/PermissionManager.h"

#include <memory>
#include <utility>

namespace corvane {

namespace {

// The language choice lives in the settings file under "app.language".
class SettingsLanguageStore final : public LanguagePreferenceStore {
public:
    explicit SettingsLanguageStore(std::shared_ptr<SettingsStore> settings) : settings_(std::move(settings))
    {
    }

    std::optional<std::string> load() override { return settings_->string(kKey); }

    void save(std::optional<std::string> code) override
    {
        if (code)
            settings_->setString(kKey, *code);
        else
            settings_->remove(kKey);
    }

private:
    static constexpr std::string_view kKey = "app.language";
    std::shared_ptr<SettingsStore> settings_;
};

}  // namespace

void installSharedServices()
{
    auto settingsFile = std::make_shared<SettingsStore>(HostSettings::defaultSettingsPath());
    auto settings = std::make_shared<HostSettings>(settingsFile, makeDefaultSecretStore());
    HostSettings::installShared(settings);
    L10n::installShared(std::make_shared<SettingsLanguageStore>(settingsFile));
    PermissionManager::install(std::make_shared<X11PermissionChecks>());
}

std::string secretStoreDescription()
{
    return HostSettings::shared().secretStoreName();
}

}  // namespace corvane
