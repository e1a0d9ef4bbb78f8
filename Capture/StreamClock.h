#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace corvane {

// The media clock (monotonic) and the capture thread's sleep, injectable so that pacing, window
// checks and timestamps are tested on virtual time.
class StreamClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~StreamClock() = default;
    virtual Duration now() = 0;
    // Returns at `deadline`, or earlier once `stop` is requested.
    virtual void sleepUntil(Duration deadline, std::stop_token stop) = 0;
    // As sleepUntil, and also returns once `fd` is readable. Virtual time has no descriptors.
    virtual void waitUntil(Duration deadline, std::stop_token stop, int /*fd*/)
    {
        sleepUntil(deadline, stop);
    }
    // The sleeping thread is done with the clock and will not sleep again.
    virtual void sleeperFinished() {}
};

// std::chrono::steady_clock.
class SteadyStreamClock final : public StreamClock {
public:
    Duration now() override;
    void sleepUntil(Duration deadline, std::stop_token stop) override;
    void waitUntil(Duration deadline, std::stop_token stop, int fd) override;

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
};

std::shared_ptr<StreamClock> steadyStreamClock();

}  // namespace corvane
