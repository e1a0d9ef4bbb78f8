#pragma once

#include "System/ShieldPlatform.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::testing {

// Records the shield's platform calls; tests choose whether covering and blocking work and press
// the emergency chord.
class FakeShieldPlatform : public ShieldPlatform {
public:
    void setCanShow(bool value)
    {
        std::lock_guard lock(mutex_);
        canShow_ = value;
    }
    void setCanBlock(bool value)
    {
        std::lock_guard lock(mutex_);
        canBlock_ = value;
    }
    // "show", "hide", "block", "unblock", "lock", in call order.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    ShieldNotice lastNotice() const
    {
        std::lock_guard lock(mutex_);
        return notice_;
    }
    bool windowsShown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    bool blocking() const
    {
        std::lock_guard lock(mutex_);
        return blocking_;
    }
    bool hasChordCallback() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(onChord_);
    }
    void pressEmergencyChord()
    {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            callback = onChord_;
        }
        if (callback) callback();
    }

    bool showWindows(const ShieldNotice& notice) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("show");
        notice_ = notice;
        shown_ = canShow_;
        return canShow_;
    }
    void hideWindows() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("hide");
        shown_ = false;
    }
    bool blockInput() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("block");
        blocking_ = canBlock_;
        return canBlock_;
    }
    void unblockInput() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("unblock");
        blocking_ = false;
    }
    void lockScreen() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("lock");
    }
    void setOnEmergencyChord(std::function<void()> callback) override
    {
        std::lock_guard lock(mutex_);
        onChord_ = std::move(callback);
    }

private:
    mutable std::mutex mutex_;
    bool canShow_ = true;
    bool canBlock_ = true;
    bool shown_ = false;
    bool blocking_ = false;
    ShieldNotice notice_;
    std::vector<std::string> calls_;
    std::function<void()> onChord_;
};

}  // namespace corvane::testing
