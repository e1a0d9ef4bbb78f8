#include "App/HostCommandsFactory.h"

#include "Apps/AppIdentifier.h"
#include "Apps/AppLauncher.h"
#include "Apps/AppScanner.h"
#include "Platform/Linux/GdkPixbufIconRenderer.h"
#include "Platform/X11/X11Clipboard.h"
#include "Platform/X11/X11WindowSystem.h"
#include "Services/HostCommands.h"
#include "Support/Log.h"
#include "Windows/WindowManager.h"

#include <cstdlib>

namespace corvane {

std::shared_ptr<ControlCommands> makeHostCommands(boost::asio::any_io_executor io,
                                                  boost::asio::any_io_executor mainQueue,
                                                  std::shared_ptr<PrivacyShield> shield,
                                                  std::shared_ptr<RemoteUnlocker> unlocker)
{
    HostCommands::Dependencies deps;
    deps.mainQueue = mainQueue;
    deps.background = io;
    deps.shield = std::move(shield);
    deps.unlocker = std::move(unlocker);

    AppScanner::Options scan;
    scan.renderer = std::make_shared<GdkPixbufIconRenderer>();
    deps.scanner = AppScanner::create(io, std::move(scan));

    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        try {
            auto identifier = std::make_shared<AppIdentifier>(AppIdentifier::Options{});
            auto windows = std::make_shared<WindowManager>(
                std::make_shared<X11WindowSystem>(),
                [identifier](const WindowInfo& window) { return identifier->identify(window); });
            deps.windows = windows;
            deps.launcher = std::make_shared<AppLauncher>(windows, AppLauncher::Options{});
            deps.clipboard = std::make_shared<X11Clipboard>();
        } catch (const std::exception& e) {
            Log::app().error("display {} cannot be used for windows and the clipboard: {}", display,
                             e.what());
        }
    } else {
        Log::app().info("no DISPLAY: window, launch and clipboard commands are not available");
    }
    return std::make_shared<HostCommands>(std::move(deps));
}

}  // namespace corvane
