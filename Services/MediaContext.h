#pragma once

#include "Input/InputInjector.h"
#include "Input/InputPlatform.h"
#include "Services/MediaConstants.h"
#include "Services/MediaStreamer.h"
#include "Services/SessionManager.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {

// Named so tests can shorten them; the defaults are the production values.
struct MediaLimits {
    std::chrono::milliseconds refusalCloseDelay = media::kRefusalCloseDelay;
    std::chrono::milliseconds closeDelay = media::kCloseDelay;
    std::chrono::milliseconds activationPause = media::kActivationPause;
};

// Everything the media server and its handlers use from the rest of the host.
struct MediaContext {
    std::shared_ptr<SessionManager> sessions;  // required
    // Runs delayed cancels, stream starts (which block while capture opens) and each
    // connection's input strand. Required.
    boost::asio::any_io_executor executor;
    MediaStreamerFactory makeStreamer;  // required

    std::shared_ptr<InputPlatform> input;  // none: input events are dropped
    InputInjector::Hooks inputHooks;
    // Brings the window forward; true when it was not already the active one (the event then
    // waits for activationPause). Absent: no focusing.
    std::function<bool(std::uint32_t windowId)> focusWindow;
    MediaLimits limits;
};

}  // namespace corvane
