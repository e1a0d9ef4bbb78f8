#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// Bounds the control connections that have not completed HELLO: each holds a Slot until it
// authenticates or ends. Safe from any thread; slots may outlive the gate.
class PendingHelloGate {
public:
    class Slot {
    public:
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&&) noexcept = default;
        ~Slot();

    private:
        friend class PendingHelloGate;
        struct State;
        explicit Slot(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    PendingHelloGate(std::size_t limit, std::chrono::steady_clock::duration logInterval);

    // No slot when `limit` connections are already waiting.
    std::optional<Slot> tryEnter();
    std::size_t pending() const;
    // True at most once per log interval, for the caller to log a refusal.
    bool takeRefusalLogTurn();

private:
    std::shared_ptr<Slot::State> state_;
};

}  // namespace corvane
