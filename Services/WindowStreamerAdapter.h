#pragma once

#include "Capture/WindowStreamer.h"
#include "Services/MediaStreamer.h"

#include <memory>

namespace corvane {

// The media channel's stream over the capture library's WindowStreamer.
class WindowStreamerAdapter final : public MediaStreamer {
public:
    WindowStreamerAdapter(std::uint32_t windowId, std::int64_t streamId, const Options& options,
                          WindowStreamer::Environment environment);
    ~WindowStreamerAdapter() override;

    void setCallbacks(Callbacks callbacks) override;
    void start() override;
    void stop() override;
    void requestKeyframe() override;
    Rect frame() const override;
    Rect refreshFrame() override;

    // Streamers that capture through `environment`.
    static MediaStreamerFactory factory(WindowStreamer::Environment environment);

private:
    std::unique_ptr<WindowStreamer> streamer_;
};

}  // namespace corvane
