#pragma once

#include "Network/LogicalChannel.h"
#include "Network/Transport.h"

#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// A server's listener on its channel: made by the provider, its state changes passed to the
// server's handler, its connections handed to the server.
class ServerListener {
public:
    using StateHandler = std::function<void(const TransportListenerState&)>;
    using ConnectionHandler = std::function<void(TransportConnectionPtr)>;

    void setOnState(StateHandler handler);
    // Throws what the listener throws; the listener is then not kept. `onConnection` must hold its
    // target weakly (see accepting()).
    void start(TransportProvider& provider, LogicalChannel channel, ConnectionHandler onConnection);
    void stop();
    TransportListenerPtr listener() const;

    // A connection handler that gives connections to `server`, or cancels them once it is gone.
    template <class Server>
    static ConnectionHandler accepting(std::weak_ptr<Server> server)
    {
        return [server](TransportConnectionPtr connection) {
            if (auto self = server.lock()) {
                self->accept(std::move(connection));
            } else if (connection) {
                connection->cancel();
            }
        };
    }

private:
    // Outlives this object in the listener's callbacks, so a late state change finds no dangling handler.
    struct StateForward {
        std::mutex mutex;
        StateHandler handler;
    };

    std::shared_ptr<StateForward> forward_ = std::make_shared<StateForward>();
    mutable std::mutex mutex_;
    TransportListenerPtr listener_;
};

}  // namespace corvane
