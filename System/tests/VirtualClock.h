#pragma once

#include "System/RemoteUnlocker.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace corvane::testing {

// Time that moves only when something sleeps (or the test advances it).
class VirtualClock : public std::enable_shared_from_this<VirtualClock> {
public:
    std::chrono::system_clock::time_point now() const
    {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    std::chrono::steady_clock::time_point steadyNow() const
    {
        std::lock_guard lock(mutex_);
        return steady_;
    }
    void advance(std::chrono::milliseconds step)
    {
        std::lock_guard lock(mutex_);
        wall_ += step;
        steady_ += step;
    }
    RemoteUnlocker::Clock clock()
    {
        auto self = shared_from_this();
        return {[self] { return self->now(); }, [self] { return self->steadyNow(); },
                [self](std::chrono::milliseconds step) { self->advance(step); }};
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_ =
        std::chrono::system_clock::time_point{} + std::chrono::hours(480000);
    std::chrono::steady_clock::time_point steady_ =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

}  // namespace corvane::testing
