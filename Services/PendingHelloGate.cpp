/*
 * Counts the connections waiting for HELLO in a State shared by the gate and its Slots: tryEnter()
 * raises the count, and destroying a held Slot lowers it, even after the gate is gone.
 */
#include "Services/PendingHelloGate.h"

namespace corvane {

struct PendingHelloGate::Slot::State {
    std::mutex mutex;
    std::size_t pending = 0;
    std::size_t limit = 0;
    std::chrono::steady_clock::duration logInterval{};
    std::optional<std::chrono::steady_clock::time_point> lastLog;
};

PendingHelloGate::Slot::~Slot()
{
    if (!state_) return;  // moved from
    std::lock_guard lock(state_->mutex);
    --state_->pending;
}

PendingHelloGate::PendingHelloGate(std::size_t limit, std::chrono::steady_clock::duration logInterval)
    : state_(std::make_shared<Slot::State>())
{
    state_->limit = limit;
    state_->logInterval = logInterval;
}

std::optional<PendingHelloGate::Slot> PendingHelloGate::tryEnter()
{
    {
        // Test and increment share one lock, so two threads cannot both take the last place; a
        // limit of 0 admits nobody.
        std::lock_guard lock(state_->mutex);
        if (state_->pending >= state_->limit) return std::nullopt;
        ++state_->pending;
    }
    return Slot(state_);
}

std::size_t PendingHelloGate::pending() const
{
    std::lock_guard lock(state_->mutex);
    return state_->pending;
}

bool PendingHelloGate::takeRefusalLogTurn()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(state_->mutex);
    // A refused turn leaves lastLog alone: with a 10 s interval, turns at 0 s and 10 s succeed,
    // one at 9 s does not.
    if (state_->lastLog && now - *state_->lastLog < state_->logInterval) return false;
    state_->lastLog = now;
    return true;
}

}  // namespace corvane
