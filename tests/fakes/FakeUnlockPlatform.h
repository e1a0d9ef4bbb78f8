#pragma once

#include "System/UnlockPlatform.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// A lock screen in memory: Return with the right password typed unlocks it. Tests script readings
// and read back what was typed.
class FakeUnlockPlatform : public UnlockPlatform {
public:
    void setLocked(std::optional<bool> locked)
    {
        std::lock_guard lock(mutex_);
        locked_ = locked;
    }
    void setLockerHoldsKeyboard(bool holds)
    {
        std::lock_guard lock(mutex_);
        holdsKeyboard_ = holds;
    }
    void setPassword(std::u16string password)
    {
        std::lock_guard lock(mutex_);
        password_ = std::move(password);
    }
    // Readings returned, in order, by the lock-state reads after the next Return, before the model
    // answers; the rest are dropped when the attempt ends (refreshLockState).
    void setReadingsAfterReturn(std::vector<std::optional<bool>> readings)
    {
        std::lock_guard lock(mutex_);
        nextReturnReadings_.assign(readings.begin(), readings.end());
    }
    // typeUnit reports that the event for this unit could not be made.
    void setUntypable(char16_t unit)
    {
        std::lock_guard lock(mutex_);
        untypable_ = unit;
    }
    // Called before each unit is typed (with its index), outside the fake's lock.
    void setOnType(std::function<void(std::size_t index)> hook)
    {
        std::lock_guard lock(mutex_);
        onType_ = std::move(hook);
    }

    // Called on each display wake, outside the fake's lock (to change the screen meanwhile).
    void setOnWake(std::function<void()> hook)
    {
        std::lock_guard lock(mutex_);
        onWake_ = std::move(hook);
    }

    std::u16string typed() const
    {
        std::lock_guard lock(mutex_);
        return typed_;
    }
    int returns() const
    {
        std::lock_guard lock(mutex_);
        return returns_;
    }
    int wakes() const
    {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    int refreshes() const
    {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }

    std::optional<bool> screenLocked() override
    {
        std::lock_guard lock(mutex_);
        if (!afterReturn_.empty()) {
            const auto reading = afterReturn_.front();
            afterReturn_.pop_front();
            return reading;
        }
        return locked_;
    }
    bool lockerHoldsKeyboard() override
    {
        std::lock_guard lock(mutex_);
        return holdsKeyboard_;
    }
    void wakeDisplay() override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
            hook = onWake_;
        }
        if (hook) hook();
    }
    bool typeUnit(char16_t unit) override
    {
        std::function<void(std::size_t)> hook;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            hook = onType_;
            index = attempts_++;
        }
        if (hook) hook(index);
        std::lock_guard lock(mutex_);
        if (untypable_ == unit) return false;
        typed_ += unit;
        entry_ += unit;
        return true;
    }
    bool pressReturn() override
    {
        std::lock_guard lock(mutex_);
        ++returns_;
        afterReturn_ = std::move(nextReturnReadings_);
        nextReturnReadings_.clear();
        if (locked_ == true && entry_ == password_) locked_ = false;
        entry_.clear();
        return true;
    }
    void refreshLockState() override
    {
        std::lock_guard lock(mutex_);
        ++refreshes_;
        afterReturn_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::optional<bool> locked_ = true;
    bool holdsKeyboard_ = true;
    std::u16string password_;
    std::deque<std::optional<bool>> nextReturnReadings_;
    std::deque<std::optional<bool>> afterReturn_;
    std::optional<char16_t> untypable_;
    std::function<void(std::size_t)> onType_;
    std::function<void()> onWake_;
    std::u16string typed_;  // everything typed, across attempts
    std::u16string entry_;  // typed since the last Return
    std::size_t attempts_ = 0;
    int returns_ = 0;
    int wakes_ = 0;
    int refreshes_ = 0;
};

}  // namespace corvane::testing
