#pragma once

#include "Support/SecretStore.h"

#include <chrono>

namespace corvane {

// Items of the Secret Service (the desktop keyring) with the attributes "service" (always
// labels::kKeychainService) and "account". Every call gives up after kCallTimeout, so a keyring that
// hangs (a stuck prompt, a dead daemon) cannot hold a login check for long.
class LibsecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kProbeTimeout{2000};
    static constexpr std::chrono::milliseconds kCallTimeout{10000};

    // Whether a Secret Service answers on the session bus right now. Only asks when a session bus is
    // configured ($DBUS_SESSION_BUS_ADDRESS, or the socket $XDG_RUNTIME_DIR/bus), so no bus is ever
    // launched, and waits at most kProbeTimeout.
    static bool serviceAnswers();

    std::optional<std::string> read(std::string_view account) override;
    bool write(std::string_view account, std::string_view value) override;
    std::string name() const override;
};

}  // namespace corvane
