#include "App/DesktopPlatforms.h"

#include "App/UnavailablePlatforms.h"
#include "Platform/Linux/LogindSessionPlatform.h"
#include "Platform/X11/X11DisplayPower.h"
#include "Platform/X11/X11ShieldPlatform.h"
#include "Platform/X11/X11UnlockPlatform.h"
#include "Support/Log.h"

#include <cstdlib>

namespace corvane::DesktopPlatforms {

namespace {

// The X11 facility when $DISPLAY opens, else the stand-in (logged once, with the reason).
template <class Interface, class Fallback, class Open>
std::shared_ptr<Interface> onDisplay(const char* what, Open open)
{
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        try {
            return open();
        } catch (const std::exception& e) {
            Log::app().error("{} unavailable: {}", what, e.what());
        }
    } else {
        Log::app().info("no DISPLAY: {} unavailable", what);
    }
    return std::make_shared<Fallback>();
}

}  // namespace

std::shared_ptr<SessionPlatform> session()
{
    return std::make_shared<LogindSessionPlatform>();
}

std::shared_ptr<DisplayPowerPlatform> displayPower()
{
    return onDisplay<DisplayPowerPlatform, UnavailableDisplayPower>(
        "display power control", [] { return std::make_shared<X11DisplayPower>(); });
}

std::shared_ptr<ShieldPlatform> shield(std::function<void()> lockScreen)
{
    return onDisplay<ShieldPlatform, UnavailableShieldPlatform>(
        "privacy screen", [&] { return std::make_shared<X11ShieldPlatform>(std::move(lockScreen)); });
}

std::shared_ptr<UnlockPlatform> unlock(UnlockHooks hooks)
{
    return onDisplay<UnlockPlatform, UnavailableUnlockPlatform>(
        "remote unlock", [&] { return std::make_shared<X11UnlockPlatform>(std::move(hooks)); });
}

}  // namespace corvane::DesktopPlatforms
