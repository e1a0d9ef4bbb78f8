#pragma once

#include "Support/Crypto.h"
#include "Support/SecretStore.h"
#include "Support/SettingsStore.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The host's persistent configuration: the switches and strings of the settings file and the two
// secrets (access password, tunnel secret). Nothing is cached: every read sees the stores as they are
// now, so a new password applies to the next connection and a hand edit of the file takes effect.
// Safe from any thread.
class HostSettings {
public:
    static constexpr std::size_t kDeviceIdLength = 9;
    static constexpr std::size_t kPasswordDigits = 6;
    static constexpr std::size_t kTunnelSecretBytes = 24;
    static constexpr std::size_t kTunnelSecretMinLength = 32;

    // Makes sure an access password exists, generating one when none (or an empty one) is stored.
    HostSettings(std::shared_ptr<SettingsStore> settings, std::shared_ptr<SecretStore> secrets);

    // The process-wide instance. Throws std::logic_error before installShared; install once, at start-up.
    static HostSettings& shared();
    static void installShared(std::shared_ptr<HostSettings> settings);

    static std::filesystem::path defaultSettingsPath();  // $XDG_CONFIG_HOME/corvane/settings.json
    static std::filesystem::path defaultSecretsPath();   // $XDG_DATA_HOME/corvane/secrets.json

    // None when no non-empty password can be read.
    std::optional<std::string> accessPassword() const;
    bool hasAccessPassword() const;
    // SHA-256 of the password, read afresh. None without a password: every proof must then be refused,
    // never checked against the key of the empty text.
    std::optional<crypto::SymmetricKey> passwordKey() const;
    // A new six-digit password, stored and returned. Throws std::runtime_error when it cannot be stored.
    std::string regeneratePassword();

    // A failed write of a switch or the signaling address is logged; the old value stays.
    bool preventDisplaySleep() const;
    void setPreventDisplaySleep(bool on);
    bool allowRemoteUnlock() const;
    void setAllowRemoteUnlock(bool on);
    bool autoPrivacyMode() const;
    void setAutoPrivacyMode(bool on);
    bool lockOnDisconnect() const;
    void setLockOnDisconnect(bool on);
    bool restrictFileAccessToHome() const;
    std::string defaultUploadDirectory() const;

    std::optional<std::string> signalingURL() const;
    // Stored without surrounding spaces, tabs and line breaks.
    void setSignalingURL(std::string_view url);

    // The stored nine-digit identifier, or a new one (stored) when it is missing or malformed.
    std::string deviceId();
    // Throws std::invalid_argument unless nine decimal digits, std::system_error when it cannot be stored.
    void setDeviceId(std::string id);
    // The stored secret (at least 32 characters), or a new one of 48 hexadecimal characters (stored).
    std::string tunnelSecret();

    SettingsStore& store() const { return *settings_; }
    std::string secretStoreName() const { return secrets_->name(); }

    static bool isDeviceId(std::string_view text);

private:
    std::string generatePassword();
    void setSwitch(std::string_view key, bool on);

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<SecretStore> secrets_;
    // Serialises read-check-generate-store, so that two first reads agree on one value.
    std::mutex generateMutex_;
};

}  // namespace corvane
