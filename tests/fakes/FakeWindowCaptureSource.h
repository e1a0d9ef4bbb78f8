#pragma once

#include "Capture/WindowCaptureSource.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::testing {

// A window the test changes at will; the streamer owns a FakeWindowCaptureSource over it.
struct FakeWindow {
    std::mutex mutex;
    std::optional<Rect> frame = Rect{0, 0, 64, 48};  // none: the window is gone
    std::optional<std::pair<int, int>> imageSize;    // pixels grabbed; default frame x scale
    double scale = 1;
    bool changed = true;
    bool grabFails = false;  // transient: nothing this time
    std::string grabThrows;  // non-empty: grab() throws this
    std::uint8_t shade = 0;  // painted into every grabbed image
    int grabs = 0;
    int frameReads = 0;

    void set(Rect newFrame)
    {
        std::lock_guard lock(mutex);
        frame = newFrame;
        changed = true;
    }
    void close()
    {
        std::lock_guard lock(mutex);
        frame.reset();
    }
    void damage()
    {
        std::lock_guard lock(mutex);
        changed = true;
        ++shade;
    }
    int grabCount()
    {
        std::lock_guard lock(mutex);
        return grabs;
    }
};

class FakeWindowCaptureSource final : public WindowCaptureSource {
public:
    explicit FakeWindowCaptureSource(std::shared_ptr<FakeWindow> window) : window_(std::move(window)) {}

    std::optional<Rect> frame() override
    {
        std::lock_guard lock(window_->mutex);
        ++window_->frameReads;
        return window_->frame;
    }
    double scale() override
    {
        std::lock_guard lock(window_->mutex);
        return window_->scale;
    }
    std::optional<std::int32_t> ownerPid() override { return 4242; }
    bool changed() override
    {
        std::lock_guard lock(window_->mutex);
        return window_->changed;
    }
    Grab grab() override
    {
        std::lock_guard lock(window_->mutex);
        if (!window_->grabThrows.empty()) throw std::runtime_error(window_->grabThrows);
        if (!window_->frame) return {GrabStatus::gone, {}};
        if (window_->grabFails) return {GrabStatus::failed, {}};
        ++window_->grabs;
        window_->changed = false;
        const auto [w, h] =
            window_->imageSize.value_or(std::pair{static_cast<int>(window_->frame->width * window_->scale),
                                                  static_cast<int>(window_->frame->height * window_->scale)});
        pixels_.assign(static_cast<std::size_t>(w) * h * 4, window_->shade);
        return {GrabStatus::captured, {pixels_.data(), w, h, w * 4}};
    }

private:
    std::shared_ptr<FakeWindow> window_;
    std::vector<std::uint8_t> pixels_;
};

inline WindowCaptureSourceFactory fakeSourceFactory(std::shared_ptr<FakeWindow> window)
{
    return [window](std::uint32_t) -> std::unique_ptr<WindowCaptureSource> {
        return std::make_unique<FakeWindowCaptureSource>(window);
    };
}

}  // namespace corvane::testing
