#include "App/HostStateReader.h"

#include "Support/HostSettings.h"
#include "System/PrivacyShield.h"
#include "System/RemoteUnlocker.h"

namespace corvane {

HostStateReader::HostStateReader(std::weak_ptr<PrivacyShield> shield, std::weak_ptr<RemoteUnlocker> unlocker)
    : shield_(std::move(shield)), unlocker_(std::move(unlocker))
{
}

HostState HostStateReader::current()
{
    HostState state;
    if (auto shield = shield_.lock()) {
        state.privacyMode = shield->isActive();
        state.privacyInputBlocked = shield->inputBlocked();
    }
    state.remoteUnlockEnabled = HostSettings::shared().allowRemoteUnlock();
    if (auto unlocker = unlocker_.lock()) state.remoteUnlockRateLimited = unlocker->isLockedOut();
    return state;
}

}  // namespace corvane
