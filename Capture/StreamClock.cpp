#include "Capture/StreamClock.h"

namespace corvane {

StreamClock::Duration SteadyStreamClock::now()
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyStreamClock::sleepUntil(Duration deadline, std::stop_token stop)
{
    const std::chrono::steady_clock::time_point until(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, stop, until, [] { return false; });
}

std::shared_ptr<StreamClock> steadyStreamClock()
{
    return std::make_shared<SteadyStreamClock>();
}

}  // namespace corvane
