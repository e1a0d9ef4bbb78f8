#include "Services/ControlServer.h"

#include "Support/Log.h"

#include <stdexcept>
#include <utility>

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
    listener_.setOnState(std::move(handler));
}

void ControlServer::start()
{
    handlers_.open();
    try {
        listener_.start(provider_, LogicalChannel::control, ServerListener::accepting(weak_from_this()));
    } catch (...) {
        handlers_.close();
        throw;
    }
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
        if (auto self = weak.lock()) self->handlers_.remove(id);
    });
    if (!handlers_.add(id, handler)) {  // stopped meanwhile
        connection->cancel();
        return;
    }
    handler->start();
}

void ControlServer::stop()
{
    auto handlers = handlers_.close();
    listener_.stop();
    for (auto& [id, handler] : handlers)
        handler->stop();
}

TransportListenerPtr ControlServer::listener() const
{
    return listener_.listener();
}

std::size_t ControlServer::handlerCount() const
{
    return handlers_.size();
}

}  // namespace corvane
