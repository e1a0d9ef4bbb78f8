#pragma once

#include "Input/InputInjector.h"
#include "Network/Transport.h"
#include "Services/MediaServer.h"
#include "Services/SessionManager.h"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace corvane {

// The media server as the host runs it: X11 capture and XTest input on $DISPLAY. Without a display
// (or without XTEST) it still serves the channel: hellos are answered, streams end with
// PERMISSION_DENIED, and input is dropped.
std::shared_ptr<MediaServer> makeMediaServer(TransportProvider& provider,
                                             std::shared_ptr<SessionManager> sessions,
                                             boost::asio::any_io_executor executor,
                                             InputInjector::Hooks inputHooks = {});

}  // namespace corvane
