#pragma once

#include "Protocol/HostError.h"
#include "System/Clipboard.h"

#include <mutex>
#include <optional>
#include <string>

namespace corvane::testing {

// An in-memory clipboard; tests can make it fail, as a clipboard without a display does.
class FakeClipboard : public Clipboard {
public:
    std::string text() override
    {
        std::lock_guard lock(mutex_);
        if (failure_) throw *failure_;
        return text_;
    }
    void setText(std::string text) override
    {
        std::lock_guard lock(mutex_);
        if (failure_) throw *failure_;
        text_ = std::move(text);
        ++setCount_;
    }

    void fail(std::optional<HostError> error)
    {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    int setCount() const
    {
        std::lock_guard lock(mutex_);
        return setCount_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;                  // under mutex_
    int setCount_ = 0;                  // under mutex_
    std::optional<HostError> failure_;  // under mutex_
};

}  // namespace corvane::testing
