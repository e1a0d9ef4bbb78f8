#pragma once

#include "Capture/StreamClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane::testing {

// Virtual media time. The capture thread's sleeps return only when a test moves time past them;
// advance() steps from wake-up to wake-up and returns once the thread sleeps again (or is done),
// so everything due in the interval, callbacks included, has happened by then.
class FakeStreamClock final : public StreamClock {
public:
    explicit FakeStreamClock(Duration start = std::chrono::seconds(1000)) : now_(start) {}

    Duration now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleepUntil(Duration deadline, std::stop_token stop) override
    {
        std::unique_lock lock(mutex_);
        sleeping_ = true;
        deadline_ = deadline;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return now_ >= deadline; });
        sleeping_ = false;
        changed_.notify_all();
    }

    void sleeperFinished() override
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    // Waits (at most 5 s of real time) until the capture thread is asleep with nothing due.
    bool settle()
    {
        std::unique_lock lock(mutex_);
        return settleLocked(lock);
    }

    bool advance(Duration by)
    {
        std::unique_lock lock(mutex_);
        const Duration target = now_ + by;
        while (now_ < target) {
            if (!settleLocked(lock)) return false;
            now_ = finished_ ? target : std::min(target, deadline_);
            changed_.notify_all();
        }
        return settleLocked(lock);
    }

    // Moves time on in one step, past any number of deadlines (the thread sees one late wake-up).
    bool jump(Duration by)
    {
        std::unique_lock lock(mutex_);
        if (!settleLocked(lock)) return false;
        now_ += by;
        changed_.notify_all();
        return settleLocked(lock);
    }

private:
    bool settleLocked(std::unique_lock<std::mutex>& lock)
    {
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return finished_ || (sleeping_ && deadline_ > now_); });
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    Duration now_;
    Duration deadline_{};
    bool sleeping_ = false;
    bool finished_ = false;
};

}  // namespace corvane::testing
