#pragma once

#include "System/SessionPlatform.h"
#include "fakes/FakePowerAssertion.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::testing {

// A login session whose lock state, lock request and inhibitor the test scripts; it counts every
// call and delivers the events the test fires, never after stop().
class FakeSessionPlatform : public SessionPlatform {
public:
    void setLocked(std::optional<bool> value)
    {
        std::lock_guard lock(mutex_);
        locked_ = value;
    }
    void setCanStart(bool value) { canStart_ = value; }
    void setCanLock(bool value) { canLock_ = value; }
    void setCanInhibit(bool value) { canInhibit_ = value; }

    // False when no one is subscribed.
    bool fireLockStateChanged()
    {
        std::lock_guard firing(firingMutex_);
        if (!events_.lockStateMayHaveChanged) return false;
        events_.lockStateMayHaveChanged();
        return true;
    }
    bool firePrepareForSleep(bool sleeping)
    {
        std::lock_guard firing(firingMutex_);
        if (!events_.prepareForSleep) return false;
        events_.prepareForSleep(sleeping);
        return true;
    }

    int startCalls() const { return startCalls_; }
    int stopCalls() const { return stopCalls_; }
    int readCalls() const { return readCalls_; }
    int lockCalls() const { return lockCalls_; }
    int inhibitCalls() const { return inhibitCalls_; }
    // Inhibitors handed out and not yet released.
    int heldInhibitors() const { return *held_; }
    std::string lastWho() const
    {
        std::lock_guard lock(mutex_);
        return who_;
    }
    std::string lastWhy() const
    {
        std::lock_guard lock(mutex_);
        return why_;
    }

    bool start(Events events) override
    {
        ++startCalls_;
        std::lock_guard firing(firingMutex_);
        if (!canStart_) return false;
        events_ = std::move(events);
        return true;
    }
    void stop() override
    {
        ++stopCalls_;
        std::lock_guard firing(firingMutex_);
        events_ = {};
    }
    std::optional<bool> readLocked() override
    {
        ++readCalls_;
        std::lock_guard lock(mutex_);
        return locked_;
    }
    bool lockNow() override
    {
        ++lockCalls_;
        if (!canLock_) return false;
        setLocked(true);
        return true;
    }
    PowerAssertionPtr inhibitIdleSleep(std::string_view who, std::string_view why) override
    {
        ++inhibitCalls_;
        {
            std::lock_guard lock(mutex_);
            who_ = who;
            why_ = why;
        }
        if (!canInhibit_) return nullptr;
        return std::make_unique<FakePowerAssertion>(held_);
    }

private:
    mutable std::mutex mutex_;
    std::optional<bool> locked_ = false;
    std::string who_;
    std::string why_;

    std::recursive_mutex firingMutex_;  // held while an event is delivered, so stop() waits for it
    Events events_;                     // under firingMutex_

    std::atomic<bool> canStart_{true};
    std::atomic<bool> canLock_{true};
    std::atomic<bool> canInhibit_{true};
    std::atomic<int> startCalls_{0};
    std::atomic<int> stopCalls_{0};
    std::atomic<int> readCalls_{0};
    std::atomic<int> lockCalls_{0};
    std::atomic<int> inhibitCalls_{0};
    std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace corvane::testing
