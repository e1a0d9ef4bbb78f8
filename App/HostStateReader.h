#pragma once

#include "Services/HostState.h"

#include <memory>

namespace corvane {

class PrivacyShield;
class RemoteUnlocker;

// HOST_STATE from the live objects. The screen-lock and display-sleep flags stay false until the
// screen-state monitor exists.
class HostStateReader final : public HostStateSource {
public:
    HostStateReader(std::weak_ptr<PrivacyShield> shield, std::weak_ptr<RemoteUnlocker> unlocker);
    HostState current() override;

private:
    std::weak_ptr<PrivacyShield> shield_;
    std::weak_ptr<RemoteUnlocker> unlocker_;
};

}  // namespace corvane
