#pragma once

#include "App/Client/MediaClient.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace corvane {

struct StreamRequest {
    std::uint32_t windowId = 0;
    std::optional<int> fps;
    std::optional<int> bitrateKbps;
    std::optional<std::string> maxSize;  // "WxH"
    std::optional<std::string> output;   // a file, or "-" for standard output
    bool play = false;                   // pipe into ffplay
    std::optional<double> durationSeconds;
};

// Throws std::invalid_argument for a --max-size that is not WIDTHxHEIGHT.
void checkStreamRequest(const StreamRequest& request);

// Receives the window's H.264 (Annex B) stream until the host ends it or the duration passes,
// printing frame rate and bit rate once a second on `err`. Returns the process exit status.
int runStream(MediaClient& media, const std::string& sessionToken, const StreamRequest& request,
              std::ostream& out, std::ostream& err);

// Clicks the left button at (x, y), in window points from the client area's top-left corner.
int runClick(MediaClient& media, const std::string& sessionToken, std::uint32_t windowId, double x, double y,
             std::ostream& err);

// Types the text into the window.
int runType(MediaClient& media, const std::string& sessionToken, std::uint32_t windowId,
            const std::string& text, std::ostream& err);

}  // namespace corvane
