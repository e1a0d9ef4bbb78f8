#pragma once

#include "System/PowerAssertion.h"

#include <atomic>
#include <memory>
#include <utility>

namespace corvane::testing {

// Counts the assertions a fake platform handed out that are still held.
class FakePowerAssertion : public PowerAssertion {
public:
    explicit FakePowerAssertion(std::shared_ptr<std::atomic<int>> held) : held_(std::move(held)) { ++*held_; }
    ~FakePowerAssertion() override { --*held_; }
    FakePowerAssertion(const FakePowerAssertion&) = delete;
    FakePowerAssertion& operator=(const FakePowerAssertion&) = delete;

private:
    std::shared_ptr<std::atomic<int>> held_;
};

}  // namespace corvane::testing
