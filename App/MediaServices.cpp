#include "App/MediaServices.h"

#include "Platform/X11/X11PermissionChecks.h"
#include "Platform/X11/X11WindowCapture.h"
#include "Platform/X11/X11WindowSystem.h"
#include "Platform/X11/XTestInput.h"
#include "Services/WindowStreamerAdapter.h"
#include "Support/Log.h"

#include <cstdlib>
#include <string>

namespace corvane {

std::shared_ptr<MediaServer> makeMediaServer(TransportProvider& provider,
                                             std::shared_ptr<SessionManager> sessions,
                                             boost::asio::any_io_executor executor,
                                             InputInjector::Hooks inputHooks)
{
    MediaContext context;
    context.inputHooks = std::move(inputHooks);
    context.sessions = std::move(sessions);
    context.executor = std::move(executor);

    auto checks = std::make_shared<X11PermissionChecks>();
    WindowStreamer::Environment environment;
    environment.openSource = X11WindowCapture::factory();
    environment.screenRecordingGranted = [checks] { return checks->screenRecording(); };
    context.makeStreamer = WindowStreamerAdapter::factory(std::move(environment));

    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        try {
            auto input = std::make_shared<XTestInput>();
            auto windows = std::make_shared<X11WindowSystem>();
            context.input = input;
            std::weak_ptr<XTestInput> weakInput = input;
            context.focusWindow = [weakInput, windows](std::uint32_t windowId) {
                auto input = weakInput.lock();
                if (!input || input->isActiveWindow(windowId)) return false;
                windows->activate(windowId);
                return true;
            };
        } catch (const std::exception& e) {
            Log::input().error("remote input unavailable: {}", e.what());
        }
    } else {
        Log::media().info("no display: media streams cannot start and remote input is off");
    }
    return std::make_shared<MediaServer>(provider, std::move(context));
}

}  // namespace corvane
