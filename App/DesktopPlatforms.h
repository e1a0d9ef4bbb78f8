#pragma once

#include "Platform/X11/X11UnlockPlatform.h"
#include "System/DisplayPowerPlatform.h"
#include "System/SessionPlatform.h"
#include "System/ShieldPlatform.h"
#include "System/UnlockPlatform.h"

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The desktop facilities of this machine: logind and the screen saver service on the buses, and
// the X display named by $DISPLAY. Without a display each X11 facility is a stand-in that never
// pretends to work.
namespace DesktopPlatforms {

std::shared_ptr<SessionPlatform> session();
std::shared_ptr<DisplayPowerPlatform> displayPower();
// `lockScreen` runs when the local user leaves the shield with the emergency chord.
std::shared_ptr<ShieldPlatform> shield(std::function<void()> lockScreen);

using UnlockHooks = X11UnlockPlatform::Hooks;
std::shared_ptr<UnlockPlatform> unlock(UnlockHooks hooks);

}  // namespace DesktopPlatforms
}  // namespace corvane
