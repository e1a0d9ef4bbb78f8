#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane::testing {

// One-shot timers on a steady clock that moves only when the test advances it. Due tasks run on
// the advancing thread, in due order (ties in scheduling order), outside the lock.
class VirtualScheduler : public std::enable_shared_from_this<VirtualScheduler> {
public:
    std::chrono::steady_clock::time_point now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void schedule(std::chrono::milliseconds delay, std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        tasks_.emplace(Key{now_ + delay, next_++}, std::move(task));
    }

    std::size_t pending() const
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // Runs every task due by now + step, including those the tasks schedule on the way.
    void advance(std::chrono::milliseconds step)
    {
        std::unique_lock lock(mutex_);
        const auto target = now_ + step;
        while (!tasks_.empty() && tasks_.begin()->first.first <= target) {
            auto node = tasks_.extract(tasks_.begin());
            now_ = node.key().first;
            lock.unlock();
            node.mapped()();
            lock.lock();
        }
        now_ = target;
    }

    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleHook()
    {
        auto self = shared_from_this();
        return [self](std::chrono::milliseconds delay, std::function<void()> task) {
            self->schedule(delay, std::move(task));
        };
    }
    std::function<std::chrono::steady_clock::time_point()> nowHook()
    {
        auto self = shared_from_this();
        return [self] { return self->now(); };
    }

private:
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_ =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::uint64_t next_ = 0;
    std::map<Key, std::function<void()>> tasks_;
};

}  // namespace corvane::testing
