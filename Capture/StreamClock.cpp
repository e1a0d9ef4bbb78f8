/*
 * Implements the media clock on steady_clock, with waits that end at a deadline, on a stop request
 * or when a descriptor becomes readable. Deadlines are on the same scale as now(), measured from
 * that clock's epoch. waitUntil uses sleepUntil when it has no descriptor to poll.
 */
#include "Capture/StreamClock.h"

#include "Support/UniqueFd.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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
    // The predicate is constantly false, so spurious wake-ups go back to waiting.
    wake_.wait_until(lock, stop, until, [] { return false; });
}

void SteadyStreamClock::waitUntil(Duration deadline, std::stop_token stop, int fd)
{
    if (fd < 0) return sleepUntil(deadline, stop);
    // One descriptor per wait, so that a clock shared by several threads wakes only the stopped one.
    const UniqueFd stopped(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopped) return sleepUntil(deadline, stop);
    // Runs at once if stop was already requested. Declared after stopped, it is destroyed first,
    // so the descriptor is still open during any write.
    const std::stop_callback onStop(stop, [fd = stopped.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopped.get(), POLLIN, 0}};
    for (;;) {
        const Duration left = deadline - now();
        if (left <= Duration::zero() || stop.stop_requested()) return;
        // Rounded up: waking a little late is harmless, waking early would spin.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        // The cap keeps the value within int; a 90 s wait polls for 60 s, then for the rest.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(ms, 60'000)));
        if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    }
}

std::shared_ptr<StreamClock> steadyStreamClock()
{
    return std::make_shared<SteadyStreamClock>();
}

}  // namespace corvane
