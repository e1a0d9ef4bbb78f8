#pragma once

#include <nlohmann/json.hpp>

namespace corvane {

// What HOST_STATE tells every authenticated client.
struct HostState {
    bool locked = false;
    bool displayAsleep = false;
    bool privacyMode = false;
    bool privacyInputBlocked = false;
    bool remoteUnlockEnabled = false;
    bool remoteUnlockRateLimited = false;

    // The HOST_STATE data object.
    nlohmann::json json() const;

    bool operator==(const HostState&) const = default;
};

// Reads the current host state. Called on the main queue only.
class HostStateSource {
public:
    virtual ~HostStateSource() = default;
    virtual HostState current() = 0;
};

}  // namespace corvane
