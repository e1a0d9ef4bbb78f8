#include "Support/HostSettings.h"

#include "Support/Labels.h"
#include "Support/Log.h"
#include "Support/SettingsKeys.h"
#include "Support/XdgDirectories.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace corvane {
namespace fs = std::filesystem;
namespace keys = settings_keys;

namespace {

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<HostSettings>& sharedInstance()
{
    static std::shared_ptr<HostSettings> instance;
    return instance;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

HostSettings::HostSettings(std::shared_ptr<SettingsStore> settings, std::shared_ptr<SecretStore> secrets)
    : settings_(std::move(settings)), secrets_(std::move(secrets))
{
    if (!settings_ || !secrets_)
        throw std::invalid_argument("HostSettings needs a settings store and a secret store");
    std::lock_guard lock(generateMutex_);
    if (hasAccessPassword()) return;
    std::string password = generatePassword();
    if (secrets_->write(labels::kAccessPasswordAccount, password)) {
        Log::app().info("created a new access password in {}", secrets_->name());
    } else {
        Log::app().error(
            "cannot store a new access password in {}; every login is refused until one is stored",
            secrets_->name());
    }
    crypto::wipe(password);
}

HostSettings& HostSettings::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& instance = sharedInstance();
    if (!instance) throw std::logic_error("HostSettings::shared() used before HostSettings::installShared()");
    return *instance;
}

void HostSettings::installShared(std::shared_ptr<HostSettings> settings)
{
    std::lock_guard lock(sharedMutex());
    sharedInstance() = std::move(settings);
}

fs::path HostSettings::defaultSettingsPath()
{
    return xdg::configHome() / "corvane" / "settings.json";
}

fs::path HostSettings::defaultSecretsPath()
{
    return xdg::dataHome() / "corvane" / "secrets.json";
}

std::optional<std::string> HostSettings::accessPassword() const
{
    auto password = secrets_->read(labels::kAccessPasswordAccount);
    if (password && password->empty()) return std::nullopt;
    return password;
}

bool HostSettings::hasAccessPassword() const
{
    auto password = accessPassword();
    if (!password) return false;
    crypto::wipe(*password);
    return true;
}

std::optional<crypto::SymmetricKey> HostSettings::passwordKey() const
{
    auto password = accessPassword();
    if (!password) {
        Log::app().error("no access password can be read from {}; refusing every login", secrets_->name());
        return std::nullopt;
    }
    crypto::Digest digest = crypto::sha256(asBytes(*password));
    crypto::wipe(*password);
    crypto::SymmetricKey key{ByteView(digest)};
    crypto::wipe(std::span<std::uint8_t>(digest));
    return key;
}

std::string HostSettings::generatePassword()
{
    char text[16];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(crypto::randomUniform(1'000'000)));
    std::string password(text);
    crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text), sizeof text));
    return password;
}

std::string HostSettings::regeneratePassword()
{
    std::lock_guard lock(generateMutex_);
    std::string password = generatePassword();
    if (!secrets_->write(labels::kAccessPasswordAccount, password)) {
        crypto::wipe(password);
        throw std::runtime_error("cannot store the new access password in " + secrets_->name());
    }
    Log::app().info("stored a new access password");
    return password;
}

void HostSettings::setSwitch(std::string_view key, bool on)
{
    try {
        settings_->setBool(key, on);
    } catch (const std::exception& e) {
        Log::app().error("cannot store the setting \"{}\": {}", key, e.what());
    }
}

bool HostSettings::preventDisplaySleep() const
{
    return settings_->boolOr(keys::kPreventDisplaySleep, keys::kPreventDisplaySleepDefault);
}
void HostSettings::setPreventDisplaySleep(bool on)
{
    setSwitch(keys::kPreventDisplaySleep, on);
}
bool HostSettings::allowRemoteUnlock() const
{
    return settings_->boolOr(keys::kAllowRemoteUnlock, keys::kAllowRemoteUnlockDefault);
}
void HostSettings::setAllowRemoteUnlock(bool on)
{
    setSwitch(keys::kAllowRemoteUnlock, on);
}
bool HostSettings::autoPrivacyMode() const
{
    return settings_->boolOr(keys::kAutoPrivacyMode, keys::kAutoPrivacyModeDefault);
}
void HostSettings::setAutoPrivacyMode(bool on)
{
    setSwitch(keys::kAutoPrivacyMode, on);
}
bool HostSettings::lockOnDisconnect() const
{
    return settings_->boolOr(keys::kLockOnDisconnect, keys::kLockOnDisconnectDefault);
}
void HostSettings::setLockOnDisconnect(bool on)
{
    setSwitch(keys::kLockOnDisconnect, on);
}
bool HostSettings::restrictFileAccessToHome() const
{
    return settings_->boolOr(keys::kRestrictFileAccessToHome, keys::kRestrictFileAccessToHomeDefault);
}

std::string HostSettings::defaultUploadDirectory() const
{
    return settings_->stringOr(keys::kDefaultUploadDirectory, keys::kDefaultUploadDirectoryDefault);
}

std::optional<std::string> HostSettings::signalingURL() const
{
    return settings_->string(keys::kSignalingURL);
}

void HostSettings::setSignalingURL(std::string_view url)
{
    try {
        settings_->setString(keys::kSignalingURL, trimmed(url));
    } catch (const std::exception& e) {
        Log::app().error("cannot store the signaling server address: {}", e.what());
    }
}

bool HostSettings::isDeviceId(std::string_view text)
{
    return text.size() == kDeviceIdLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string HostSettings::deviceId()
{
    std::lock_guard lock(generateMutex_);
    auto stored = settings_->string(keys::kTunnelDeviceId);
    if (stored && isDeviceId(*stored)) return *stored;
    // 100000000 + [0, 900000000): always nine digits, never a leading zero.
    std::string id = std::to_string(100'000'000 + crypto::randomUniform(900'000'000));
    try {
        settings_->setString(keys::kTunnelDeviceId, id);
        Log::app().info("new device ID {}", id);
    } catch (const std::exception& e) {
        Log::app().error("cannot store the new device ID: {}", e.what());
    }
    return id;
}

void HostSettings::setDeviceId(std::string id)
{
    if (!isDeviceId(id)) throw std::invalid_argument("a device ID is nine decimal digits");
    std::lock_guard lock(generateMutex_);
    settings_->setString(keys::kTunnelDeviceId, id);
}

std::string HostSettings::tunnelSecret()
{
    std::lock_guard lock(generateMutex_);
    auto stored = secrets_->read(labels::kTunnelSecretAccount);
    if (stored && stored->size() >= kTunnelSecretMinLength) return *stored;
    if (stored) crypto::wipe(*stored);
    Bytes random = crypto::randomBytes(kTunnelSecretBytes);
    std::string secret = crypto::hexEncode(random);
    crypto::wipe(std::span<std::uint8_t>(random));
    // Unstored, it is simply made anew on the next read.
    if (!secrets_->write(labels::kTunnelSecretAccount, secret))
        Log::app().error("cannot store the tunnel secret in {}", secrets_->name());
    return secret;
}

}  // namespace corvane
