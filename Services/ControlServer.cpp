#include "Services/ControlServer.h"

#include "Support/Log.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace corvane {

ControlServer::ControlServer(TransportProvider& provider, ControlContext context)
    : provider_(provider),
      context_(std::make_shared<const ControlContext>(std::move(context))),
      gate_(std::make_shared<PendingHelloGate>(context_->limits.maxPendingHellos,
                                               control::kPendingRefusalLogInterval))
{
    if (!context_->sessions) throw std::invalid_argument("ControlServer needs a session manager");
}

ControlServer::~ControlServer()
{
    stop();
}

void ControlServer::setOnListenerState(ListenerStateHandler handler)
{
    std::lock_guard lock(mutex_);
    onListenerState_ = std::move(handler);
}

void ControlServer::start()
{
    auto listener = provider_.makeListener(LogicalChannel::control);
    std::weak_ptr<ControlServer> weak = weak_from_this();
    listener->setOnStateChange([weak](const TransportListenerState& state) {
        auto self = weak.lock();
        if (!self) return;
        ListenerStateHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->onListenerState_;
        }
        if (handler) handler(state);
    });
    listener->setOnConnection([weak](TransportConnectionPtr connection) {
        if (auto self = weak.lock()) {
            self->accept(std::move(connection));
        } else if (connection) {
            connection->cancel();
        }
    });
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    try {
        listener->start();
    } catch (...) {
        std::lock_guard lock(mutex_);
        running_ = false;
        throw;
    }
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void ControlServer::accept(TransportConnectionPtr connection)
{
    if (!connection) return;
    Log::control().info("control connection from {}", connection->remoteDescription());
    auto handler =
        std::make_shared<ControlConnectionHandler>(connection, context_, gate_, SessionManager::makeNonce());
    const auto id = connection->id();
    std::weak_ptr<ControlServer> weak = weak_from_this();
    handler->setOnFinished([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<ControlConnectionHandler> removed;  // released outside the lock
        std::lock_guard lock(self->mutex_);
        if (auto it = self->handlers_.find(id); it != self->handlers_.end()) {
            removed = std::move(it->second);
            self->handlers_.erase(it);
        }
    });
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            handlers_[id] = handler;
            accepted = true;
        }
    }
    if (!accepted) {  // stopped meanwhile
        connection->cancel();
        return;
    }
    handler->start();
}

void ControlServer::stop()
{
    TransportListenerPtr listener;
    std::map<std::string, std::shared_ptr<ControlConnectionHandler>> handlers;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        listener = std::exchange(listener_, nullptr);
        handlers = std::exchange(handlers_, {});
    }
    if (listener) listener->stop();
    for (auto& [id, handler] : handlers)
        handler->stop();
}

TransportListenerPtr ControlServer::listener() const
{
    std::lock_guard lock(mutex_);
    return listener_;
}

std::size_t ControlServer::handlerCount() const
{
    std::lock_guard lock(mutex_);
    return handlers_.size();
}

}  // namespace corvane
