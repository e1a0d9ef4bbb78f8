#include "System/PrivacyShield.h"

#include "Support/L10n.h"
#include "Support/Log.h"

#include <utility>

namespace corvane {

std::shared_ptr<PrivacyShield> PrivacyShield::create(std::shared_ptr<ShieldPlatform> platform,
                                                     std::function<void()> broadcastHostState)
{
    auto shield =
        std::make_shared<PrivacyShield>(Private{}, std::move(platform), std::move(broadcastHostState));
    shield->platform_->setOnEmergencyChord([weak = std::weak_ptr<PrivacyShield>(shield)] {
        if (auto self = weak.lock()) self->emergencyExit();
    });
    return shield;
}

PrivacyShield::PrivacyShield(Private, std::shared_ptr<ShieldPlatform> platform,
                             std::function<void()> broadcastHostState)
    : platform_(std::move(platform)), broadcastHostState_(std::move(broadcastHostState))
{
}

PrivacyShield::~PrivacyShield()
{
    platform_->setOnEmergencyChord({});
    std::lock_guard transition(transitionMutex_);
    if (!active_) return;
    platform_->unblockInput();
    platform_->hideWindows();
}

void PrivacyShield::enable()
{
    std::unique_lock transition(transitionMutex_);
    if (active_) return;
    const ShieldNotice notice{L("此 Mac 正在被远程使用"), L("本机紧急退出：按 Ctrl+Alt+Super+Esc（随后会锁屏）")};
    if (!platform_->showWindows(notice)) {
        // Blocking input behind an uncovered screen would only lock the local user out.
        platform_->hideWindows();
        Log::app().error("privacy shield: cannot cover the screens");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        active_ = true;
    }
    const bool blocked = platform_->blockInput();
    {
        std::lock_guard lock(mutex_);
        inputBlocked_ = blocked;
    }
    transition.unlock();
    Log::app().info("privacy shield on (input blocked: {})", blocked);
    broadcast();
}

void PrivacyShield::disable()
{
    std::unique_lock transition(transitionMutex_);
    if (!active_) return;
    {
        std::lock_guard lock(mutex_);
        inputBlocked_ = false;
    }
    platform_->unblockInput();
    platform_->hideWindows();
    {
        std::lock_guard lock(mutex_);
        active_ = false;
    }
    transition.unlock();
    Log::app().info("privacy shield off");
    broadcast();
}

bool PrivacyShield::isActive() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

bool PrivacyShield::inputBlocked() const
{
    std::lock_guard lock(mutex_);
    return inputBlocked_;
}

void PrivacyShield::emergencyExit()
{
    Log::app().error("privacy shield emergency exit (local ⌃⌥⌘⎋)");
    disable();
    // The person at the machine asked for a locked screen, whatever state the shield was in.
    platform_->lockScreen();
}

void PrivacyShield::broadcast() const
{
    if (broadcastHostState_) broadcastHostState_();
}

}  // namespace corvane
