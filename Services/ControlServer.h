#pragma once

#include "Network/Transport.h"
#include "Services/ConnectionTable.h"
#include "Services/ControlConnectionHandler.h"
#include "Services/ControlContext.h"
#include "Services/PendingHelloGate.h"
#include "Services/ServerListener.h"

#include <memory>

namespace corvane {

// Listens on the control channel and gives every connection a ControlConnectionHandler. Create it
// with std::make_shared: callbacks hold it weakly. The provider must outlive the server.
class ControlServer : public std::enable_shared_from_this<ControlServer> {
public:
    using ListenerStateHandler = std::function<void(const TransportListenerState&)>;

    ControlServer(TransportProvider& provider, ControlContext context);
    ~ControlServer();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Set before start().
    void setOnListenerState(ListenerStateHandler handler);
    // Throws what the listener throws; the listener is then not kept.
    void start();
    // Stops listening and ends every handler (each ends its session).
    void stop();

    TransportListenerPtr listener() const;
    std::size_t handlerCount() const;
    const ControlContext& context() const { return *context_; }

private:
    friend class ServerListener;
    void accept(TransportConnectionPtr connection);

    TransportProvider& provider_;
    const std::shared_ptr<const ControlContext> context_;
    const std::shared_ptr<PendingHelloGate> gate_;
    ServerListener listener_;
    ConnectionTable<ControlConnectionHandler> handlers_;
};

}  // namespace corvane
