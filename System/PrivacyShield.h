#pragma once

#include "System/ShieldPlatform.h"

#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// Covers every screen with a black notice and blocks local input while a client works remotely;
// the local emergency chord removes it and locks the screen. Safe from any thread: transitions are
// serialised, and the state reads never wait for the platform.
class PrivacyShield : public std::enable_shared_from_this<PrivacyShield> {
public:
    // `broadcastHostState` runs after every change, outside the locks; it must hold its target weakly.
    static std::shared_ptr<PrivacyShield> create(std::shared_ptr<ShieldPlatform> platform,
                                                 std::function<void()> broadcastHostState);
    PrivacyShield(const PrivacyShield&) = delete;
    PrivacyShield& operator=(const PrivacyShield&) = delete;
    // Takes the shield down, so a stopping host never leaves the local user without input.
    ~PrivacyShield();

    // Both idempotent. When the screens cannot be covered the shield stays off.
    void enable();
    void disable();

    bool isActive() const;
    // True only while local input really is blocked; the shield may be up without it.
    bool inputBlocked() const;

private:
    struct Private {};

public:
    PrivacyShield(Private, std::shared_ptr<ShieldPlatform> platform,
                  std::function<void()> broadcastHostState);

private:
    void emergencyExit();
    void broadcast() const;

    std::shared_ptr<ShieldPlatform> platform_;
    std::function<void()> broadcastHostState_;

    std::mutex transitionMutex_;  // held across platform calls so that enable and disable never interleave
    mutable std::mutex mutex_;
    bool active_ = false;        // under mutex_, written under transitionMutex_ too
    bool inputBlocked_ = false;  // likewise
};

}  // namespace corvane
