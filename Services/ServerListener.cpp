/*
 * Owns one transport listener: start() wires its callbacks and runs it, stop() takes it out and
 * stops it, and state changes pass through the shared StateForward to the handler set at that
 * moment.
 */
#include "Services/ServerListener.h"

#include <utility>

namespace corvane {

void ServerListener::setOnState(StateHandler handler)
{
    std::lock_guard lock(forward_->mutex);
    forward_->handler = std::move(handler);
}

void ServerListener::start(TransportProvider& provider, LogicalChannel channel,
                           ConnectionHandler onConnection)
{
    auto listener = provider.makeListener(channel);
    std::weak_ptr<StateForward> weak = forward_;
    listener->setOnStateChange([weak](const TransportListenerState& state) {
        auto forward = weak.lock();
        if (!forward) return;
        StateHandler handler;
        {
            // Copied under the lock but called outside it, so the handler may itself call
            // setOnState().
            std::lock_guard lock(forward->mutex);
            handler = forward->handler;
        }
        if (handler) handler(state);
    });
    listener->setOnConnection(std::move(onConnection));
    // Callbacks are in place before this and listener_ is assigned after it, so a throw leaves
    // listener_ unchanged.
    listener->start();
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void ServerListener::stop()
{
    TransportListenerPtr listener;
    {
        std::lock_guard lock(mutex_);
        // Emptying listener_ makes a repeated stop() do nothing.
        listener = std::exchange(listener_, nullptr);
    }
    if (listener) listener->stop();
}

TransportListenerPtr ServerListener::listener() const
{
    std::lock_guard lock(mutex_);
    return listener_;
}

}  // namespace corvane
