#include "System/ScreenStateMonitor.h"

#include "Support/Log.h"

#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace corvane {

namespace {

// The platform answers yes or no; the log lines keep the result codes operators know.
constexpr int kLockRequested = 0;
constexpr int kLockRefused = 1;
constexpr int kActivityRefused = 1;

// Guarded tasks running on this thread, innermost first: stop() called from inside one of them
// must not wait for itself.
struct GuardFrame {
    const void* owner;
    GuardFrame* outer;
};
thread_local GuardFrame* innermostGuard = nullptr;

int guardsOnThisThread(const void* owner)
{
    int count = 0;
    for (auto* frame = innermostGuard; frame; frame = frame->outer)
        if (frame->owner == owner) ++count;
    return count;
}

// A platform that throws (a bus error, a lost X connection) is a failed call, never a dead timer.
template <class Call, class T>
T orFallback(std::string_view what, T fallback, Call&& call)
{
    try {
        return call();
    } catch (const std::exception& error) {
        Log::app().error("screen state: {} failed: {}", what, error.what());
        return fallback;
    }
}

}  // namespace

std::shared_ptr<ScreenStateMonitor> ScreenStateMonitor::create(std::shared_ptr<SessionPlatform> session,
                                                               std::shared_ptr<DisplayPowerPlatform> display,
                                                               Hooks hooks)
{
    return std::make_shared<ScreenStateMonitor>(Private{}, std::move(session), std::move(display),
                                                std::move(hooks));
}

ScreenStateMonitor::ScreenStateMonitor(Private, std::shared_ptr<SessionPlatform> session,
                                       std::shared_ptr<DisplayPowerPlatform> display, Hooks hooks)
    : session_(std::move(session)), display_(std::move(display)), hooks_(std::move(hooks))
{
    if (!session_ || !display_) throw std::invalid_argument("ScreenStateMonitor needs both platforms");
}

ScreenStateMonitor::~ScreenStateMonitor()
{
    stop();
}

void ScreenStateMonitor::start()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        running_ = true;
        generation = ++generation_;
    }

    const std::weak_ptr<ScreenStateMonitor> weak = weak_from_this();
    SessionPlatform::Events events;
    events.lockStateMayHaveChanged = [weak, generation] {
        if (auto self = weak.lock()) self->guarded(generation, [&] { self->onLockStateEvent(generation); });
    };
    events.prepareForSleep = [weak, generation](bool sleeping) {
        if (auto self = weak.lock()) self->guarded(generation, [&] { self->onPrepareForSleep(sleeping); });
    };
    const bool subscribed =
        orFallback("subscribing to the session", false, [&] { return session_->start(std::move(events)); });
    if (!subscribed) Log::app().error("screen state: no session events; the lock state is only polled");

    {
        std::lock_guard order(refreshMutex_);
        const bool locked = readSessionLocked().value_or(false);
        std::lock_guard lock(mutex_);
        locked_ = locked;
    }
    schedulePoll(generation);
}

void ScreenStateMonitor::stop()
{
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            running_ = false;
        }
        try {
            session_->stop();
        } catch (const std::exception& error) {
            Log::app().error("screen state: leaving the session failed: {}", error.what());
        }
    }
    const int own = guardsOnThisThread(this);
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return busy_ <= own; });
}

void ScreenStateMonitor::guarded(std::uint64_t generation, const std::function<void()>& task)
{
    {
        std::lock_guard lock(mutex_);
        if (!running_ || generation != generation_) return;
        ++busy_;
    }
    // Leaves on every path: a stuck count would hang stop() for good.
    struct Leave {
        ScreenStateMonitor& monitor;
        GuardFrame frame;
        ~Leave()
        {
            innermostGuard = frame.outer;
            std::lock_guard lock(monitor.mutex_);
            --monitor.busy_;
            monitor.idle_.notify_all();
        }
    } leave{*this, {this, innermostGuard}};
    innermostGuard = &leave.frame;
    try {
        task();
    } catch (const std::exception& error) {
        Log::app().error("screen state: {}", error.what());
    }
}

void ScreenStateMonitor::scheduleTask(std::uint64_t generation, std::chrono::milliseconds delay,
                                      std::function<void()> task)
{
    if (!hooks_.schedule) return;
    const std::weak_ptr<ScreenStateMonitor> weak = weak_from_this();
    hooks_.schedule(delay, [weak, generation, task = std::move(task)] {
        if (auto self = weak.lock()) self->guarded(generation, task);
    });
}

void ScreenStateMonitor::schedulePoll(std::uint64_t generation)
{
    scheduleTask(generation, kPollInterval, [this, generation] {
        poll();
        schedulePoll(generation);
    });
}

void ScreenStateMonitor::onLockStateEvent(std::uint64_t generation)
{
    refreshLocked();
    scheduleTask(generation, kLockRecheckDelay, [this] { refreshLocked(); });
}

void ScreenStateMonitor::onPrepareForSleep(bool sleeping)
{
    if (sleeping) {
        Log::app().info("system will sleep");
        return;
    }
    Log::app().info("system did wake");
    if (setDisplayAsleep(false)) broadcast();
    refreshLocked();
    if (hooks_.hostDidWake) hooks_.hostDidWake();
}

void ScreenStateMonitor::poll()
{
    const auto asleep = orFallback("reading the displays' state", std::optional<bool>(),
                                   [&] { return display_->displayAsleep(); });
    if (asleep && setDisplayAsleep(*asleep)) broadcast();
    refreshLocked();
}

bool ScreenStateMonitor::setDisplayAsleep(bool asleep)
{
    std::lock_guard lock(mutex_);
    return std::exchange(displayAsleep_, asleep) != asleep;
}

void ScreenStateMonitor::refreshLocked()
{
    bool changed = false;
    {
        std::lock_guard order(refreshMutex_);
        const bool locked = readSessionLocked().value_or(false);
        {
            std::lock_guard lock(mutex_);
            changed = std::exchange(locked_, locked) != locked;
        }
        if (changed) Log::app().info("screen {}", locked ? "locked" : "unlocked");
    }
    if (changed) broadcast();
}

bool ScreenStateMonitor::locked() const
{
    std::lock_guard lock(mutex_);
    return locked_;
}

bool ScreenStateMonitor::displayAsleep() const
{
    std::lock_guard lock(mutex_);
    return displayAsleep_;
}

std::optional<bool> ScreenStateMonitor::readSessionLocked()
{
    return orFallback("reading the lock state", std::optional<bool>(),
                      [&] { return session_->readLocked(); });
}

void ScreenStateMonitor::wakeDisplay(bool force)
{
    const auto current = now();
    {
        std::lock_guard lock(mutex_);
        if (!force && lastActivity_ && current - *lastActivity_ < kWakeThrottle) return;
        lastActivity_ = current;
    }
    const bool declared =
        orFallback("declaring user activity", false, [&] { return display_->declareUserActivity(); });
    if (!declared) Log::app().error("IOPMAssertionDeclareUserActivity failed: {}", kActivityRefused);
}

bool ScreenStateMonitor::lockScreenNow()
{
    const bool requested = orFallback("locking the screen", false, [&] { return session_->lockNow(); });
    Log::app().info("SACLockScreenImmediate -> {}", requested ? kLockRequested : kLockRefused);
    if (!requested) {
        try {
            display_->sleepDisplayNow();
        } catch (const std::exception& error) {
            Log::app().error("screen state: sleeping the displays failed: {}", error.what());
        }
    }
    return requested;
}

void ScreenStateMonitor::broadcast() const
{
    if (hooks_.broadcastHostState) hooks_.broadcastHostState();
}

std::chrono::steady_clock::time_point ScreenStateMonitor::now() const
{
    return hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
}

}  // namespace corvane
