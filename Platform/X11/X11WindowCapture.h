#pragma once

#include "Capture/WindowCaptureSource.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// One X window's pixels: the window is redirected with Composite and its backing pixmap read with
// MIT-SHM (the pixmap is named again after every resize or map); Damage tells whether anything
// changed, so an idle window is never read; its events, and those of the pointer's shape, make the
// display connection readable (changeSignal). Without Composite the window's area of the root
// window is read instead (only while the window is fully on screen and unobscured).
// Owns its display connection, used under one mutex; a window that vanishes mid-call is "gone".
// Xlib stays out of this header: its macros break other code.
class X11WindowCapture final : public WindowCaptureSource {
public:
    // `displayName` empty: $DISPLAY. Throws HostError notFound when there is no such window and
    // HostError internal when the display cannot be opened or its pixel format is not 32-bit BGRX.
    explicit X11WindowCapture(std::uint32_t windowId, const std::string& displayName = {},
                              bool allowComposite = true);
    ~X11WindowCapture() override;

    std::optional<Rect> frame() override;
    std::optional<std::int32_t> ownerPid() override;
    bool changed() override;
    Grab grab() override;
    ChangeSignal changeSignal() override;

    bool usesComposite() const;

    static WindowCaptureSourceFactory factory(std::string displayName = {});

    struct State;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;  // under mutex_
};

}  // namespace corvane
