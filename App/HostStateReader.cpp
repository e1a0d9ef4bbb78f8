#include "App/HostStateReader.h"

#include "Support/HostSettings.h"
#include "System/PrivacyShield.h"
#include "System/RemoteUnlocker.h"
#include "System/ScreenStateMonitor.h"

namespace corvane {

HostStateReader::HostStateReader(std::weak_ptr<ScreenStateMonitor> monitor,
                                 std::weak_ptr<PrivacyShield> shield, std::weak_ptr<RemoteUnlocker> unlocker)
    : monitor_(std::move(monitor)), shield_(std::move(shield)), unlocker_(std::move(unlocker))
{
}

HostState HostStateReader::current()
{
    HostState state;
    if (auto monitor = monitor_.lock()) {
        state.locked = monitor->locked();
        state.displayAsleep = monitor->displayAsleep();
    }
    if (auto shield = shield_.lock()) {
        state.privacyMode = shield->isActive();
        state.privacyInputBlocked = shield->inputBlocked();
    }
    state.remoteUnlockEnabled = HostSettings::shared().allowRemoteUnlock();
    if (auto unlocker = unlocker_.lock()) state.remoteUnlockRateLimited = unlocker->isLockedOut();
    return state;
}

}  // namespace corvane
