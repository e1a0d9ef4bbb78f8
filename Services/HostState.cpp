#include "Services/HostState.h"

namespace corvane {

nlohmann::json HostState::json() const
{
    return {
        {"locked", locked},
        {"displayAsleep", displayAsleep},
        {"privacyMode", privacyMode},
        {"privacyInputBlocked", privacyInputBlocked},
        {"remoteUnlockEnabled", remoteUnlockEnabled},
        {"remoteUnlockRateLimited", remoteUnlockRateLimited},
    };
}

}  // namespace corvane
