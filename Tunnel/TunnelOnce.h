#pragma once

#include <mutex>

namespace corvane {

// One-shot guard for racing outcomes (success, failure, timeout): only the first fire() returns true.
class TunnelOnce {
public:
    bool fire()
    {
        std::lock_guard lock(mutex_);
        if (fired_) return false;
        fired_ = true;
        return true;
    }

    bool fired() const
    {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
};

}  // namespace corvane
