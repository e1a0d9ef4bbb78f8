#pragma once

#include "Services/HostState.h"

#include <memory>

namespace corvane {

class PrivacyShield;
class RemoteUnlocker;
class ScreenStateMonitor;

// HOST_STATE from the live objects.
class HostStateReader final : public HostStateSource {
public:
    HostStateReader(std::weak_ptr<ScreenStateMonitor> monitor, std::weak_ptr<PrivacyShield> shield,
                    std::weak_ptr<RemoteUnlocker> unlocker);
    HostState current() override;

private:
    std::weak_ptr<ScreenStateMonitor> monitor_;
    std::weak_ptr<PrivacyShield> shield_;
    std::weak_ptr<RemoteUnlocker> unlocker_;
};

}  // namespace corvane
