#pragma once

#include "System/DisplayPowerPlatform.h"
#include "System/SessionPlatform.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// Knows whether the session's screen is locked and whether the displays sleep, tells the host when
// either changes, wakes the display for clients and locks the screen on demand. Safe from any thread.
class ScreenStateMonitor : public std::enable_shared_from_this<ScreenStateMonitor> {
public:
    // The rest of the host. Empty functions do nothing (an empty `schedule` means no timers; an
    // empty `now` is the steady clock). Each may be called from any thread and must hold its target
    // weakly.
    struct Hooks {
        std::function<void()> broadcastHostState;
        std::function<void()> hostDidWake;
        // Runs the task once, `delay` from now, on a thread of the scheduler's choosing.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> task)> schedule;
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    // The lock state is read again this long after a lock notification: the hint may lag behind it.
    static constexpr std::chrono::milliseconds kLockRecheckDelay{500};
    // X11 tells nothing of display sleep, so the displays are polled along with the lock state.
    static constexpr std::chrono::milliseconds kPollInterval{3000};
    // Frequent input declares user activity at most this often.
    static constexpr std::chrono::milliseconds kWakeThrottle{2000};

    static std::shared_ptr<ScreenStateMonitor> create(std::shared_ptr<SessionPlatform> session,
                                                      std::shared_ptr<DisplayPowerPlatform> display,
                                                      Hooks hooks);
    ScreenStateMonitor(const ScreenStateMonitor&) = delete;
    ScreenStateMonitor& operator=(const ScreenStateMonitor&) = delete;
    // Stops; the last owner must not let go from inside one of the hooks.
    ~ScreenStateMonitor();

    // Idempotent while started. Reads the lock state without broadcasting, subscribes to the
    // session's events and starts the poll.
    void start();
    // No timer, platform event or hook of theirs runs once this returns (a hook on the calling
    // thread excepted). The session's stop() waits for its own callbacks, so this is not called
    // from a hook running on a session event. Explicit calls keep working afterwards.
    void stop();

    // Reads the lock state; logs and broadcasts a change. An unknown state counts as unlocked.
    void refreshLocked();
    bool locked() const;
    bool displayAsleep() const;
    // Straight from the session: nullopt when no source answers.
    std::optional<bool> readSessionLocked();

    // Declares user activity, at most every kWakeThrottle unless `force`.
    void wakeDisplay(bool force);
    // True when the session was asked to lock; otherwise the displays are put to sleep instead.
    bool lockScreenNow();

private:
    struct Private {};

public:
    ScreenStateMonitor(Private, std::shared_ptr<SessionPlatform> session,
                       std::shared_ptr<DisplayPowerPlatform> display, Hooks hooks);

private:
    // Runs `task` as a timer or platform event of start number `generation`, unless stopped since.
    void guarded(std::uint64_t generation, const std::function<void()>& task);
    void scheduleTask(std::uint64_t generation, std::chrono::milliseconds delay, std::function<void()> task);
    void schedulePoll(std::uint64_t generation);
    void onLockStateEvent(std::uint64_t generation);
    void onPrepareForSleep(bool sleeping);
    void poll();
    // Stores the displays' state; true when it changed.
    bool setDisplayAsleep(bool asleep);
    void broadcast() const;
    std::chrono::steady_clock::time_point now() const;

    std::shared_ptr<SessionPlatform> session_;
    std::shared_ptr<DisplayPowerPlatform> display_;
    Hooks hooks_;

    std::mutex lifecycleMutex_;  // orders start and stop, held across the platform's start and stop
    std::mutex refreshMutex_;    // one read-and-store at a time, so an older reading never lands last

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool locked_ = false;
    bool displayAsleep_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastActivity_;  // none: never declared
    bool running_ = false;
    std::uint64_t generation_ = 0;  // bumped by each start, so timers of an earlier run stay quiet
    int busy_ = 0;                  // guarded tasks running now
};

}  // namespace corvane
