#pragma once

#include "Protocol/Rect.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Pixels of one grab: 32-bit B, G, R, A bytes in memory order (alpha ignored), rows `stride` bytes
// apart. Borrowed from the source: valid until its next grab() or its destruction.
struct BgraImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// One window's pixels as the windowing system has them. Owned and driven by one WindowStreamer;
// grab() and changed() are called from its capture thread only, frame() also from the owner's
// input thread, so implementations make frame() safe to call concurrently with the others.
class WindowCaptureSource {
public:
    enum class GrabStatus {
        captured,  // `image` holds the window's current pixels
        gone,      // the window no longer exists
        failed,    // nothing this time (window unmapped, mid-resize); try again later
    };
    struct Grab {
        GrabStatus status = GrabStatus::failed;
        BgraImage image;
    };
    // Lets the streamer wait for news instead of asking changed() every frame interval, so that a
    // change is captured as it happens: `fd` turns readable when changed() may have become true,
    // and changed() is still asked every `maxWait` for what no event reports (pointer moves).
    // fd -1: no such descriptor.
    struct ChangeSignal {
        int fd = -1;
        std::chrono::milliseconds maxWait{0};
    };

    virtual ~WindowCaptureSource() = default;

    // The window's client area in root coordinates (points); none once the window is gone.
    virtual std::optional<Rect> frame() = 0;
    // Pixels per point of the display the window is on.
    virtual double scale() { return 1.0; }
    // The owning process, when the windowing system says.
    virtual std::optional<std::int32_t> ownerPid() { return std::nullopt; }
    // Whether the contents may differ from the last grab (always true before the first one).
    virtual bool changed() = 0;
    virtual Grab grab() = 0;
    virtual ChangeSignal changeSignal() { return {}; }
};

// Opens the capture of one window. Throws HostError notFound when there is no such window, and
// HostError (or another std::exception) when capture cannot be set up.
using WindowCaptureSourceFactory =
    std::function<std::unique_ptr<WindowCaptureSource>(std::uint32_t windowId)>;

}  // namespace corvane
