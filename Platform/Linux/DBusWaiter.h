#pragma once

#include "Platform/Linux/DBusTypes.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane {

// Hands one result from the bus thread to the one caller that waits for it with a deadline. Shared by
// both, so a reply that comes after the caller gave up lands here and is released with the waiter
// (an owned descriptor in it is closed, not leaked).
template <class T>
class DBusWaiter {
public:
    // Only the first result counts.
    void finish(DBusResult<T> result)
    {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            result_ = std::move(result);
            done_ = true;
        }
        ready_.notify_all();
    }

    DBusResult<T> wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return done_; }))
            return {std::nullopt, dbus_errors::kNoAnswer};
        return std::move(result_);
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool done_ = false;
    DBusResult<T> result_;
};

}  // namespace corvane
