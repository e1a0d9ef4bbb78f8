#pragma once

#include "System/DisplayPowerPlatform.h"
#include "fakes/FakePowerAssertion.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::testing {

// Displays whose sleep state and answers the test scripts; every call is counted.
class FakeDisplayPowerPlatform : public DisplayPowerPlatform {
public:
    void setAsleep(std::optional<bool> value)
    {
        std::lock_guard lock(mutex_);
        asleep_ = value;
    }
    void setCanDeclare(bool value) { canDeclare_ = value; }
    void setCanPrevent(bool value) { canPrevent_ = value; }

    int asleepReads() const { return asleepReads_; }
    int declarations() const { return declarations_; }
    int preventCalls() const { return preventCalls_; }
    int sleepNowCalls() const { return sleepNowCalls_; }
    // Display assertions handed out and not yet released.
    int heldAssertions() const { return *held_; }

    std::optional<bool> displayAsleep() override
    {
        ++asleepReads_;
        std::lock_guard lock(mutex_);
        return asleep_;
    }
    bool declareUserActivity() override
    {
        ++declarations_;
        return canDeclare_;
    }
    PowerAssertionPtr preventDisplaySleep() override
    {
        ++preventCalls_;
        if (!canPrevent_) return nullptr;
        return std::make_unique<FakePowerAssertion>(held_);
    }
    void sleepDisplayNow() override { ++sleepNowCalls_; }

private:
    mutable std::mutex mutex_;
    std::optional<bool> asleep_ = false;

    std::atomic<bool> canDeclare_{true};
    std::atomic<bool> canPrevent_{true};
    std::atomic<int> asleepReads_{0};
    std::atomic<int> declarations_{0};
    std::atomic<int> preventCalls_{0};
    std::atomic<int> sleepNowCalls_{0};
    std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace corvane::testing
