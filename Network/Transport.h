#pragma once

#include "Network/LogicalChannel.h"
#include "Network/TransportListenerState.h"
#include "Support/Bytes.h"
#include "Support/Errors.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

// A byte stream to one client, over TCP or a tunnel stream. Callbacks run on the connection's own
// serial queue (strand); callers keep at most one receive outstanding.
class TransportConnection {
public:
    using CloseHandler = std::function<void(ErrorPtr)>;           // null error: orderly end
    using ReceiveHandler = std::function<void(ErrorPtr, Bytes)>;  // exactly the bytes asked for, or an error
    using SendHandler = std::function<void(ErrorPtr)>;

    virtual ~TransportConnection() = default;

    virtual const std::string& id() const = 0;
    virtual const std::string& remoteDescription() const = 0;

    // Set before start(); called at most once.
    virtual void setOnClose(CloseHandler handler) = 0;
    virtual void start() = 0;

    // count 0 completes at once, on the caller's thread, with empty data. Asked from one of its own
    // completions, a receive may also complete before receive() returns (the bytes were already
    // read): callers must not hold a lock across the call.
    virtual void receive(std::size_t count, ReceiveHandler completion) = 0;

    // Sends are delivered in call order. The completion, when given, reports when the bytes were
    // handed to the network or failed.
    void send(Bytes data, SendHandler completion = {}) { doSend(std::move(data), std::move(completion)); }

    // Ends the connection; onClose follows (once).
    virtual void cancel() = 0;

protected:
    virtual void doSend(Bytes data, SendHandler completion) = 0;
};

using TransportConnectionPtr = std::shared_ptr<TransportConnection>;

class TransportListener {
public:
    using ConnectionHandler = std::function<void(TransportConnectionPtr)>;
    using StateHandler = std::function<void(const TransportListenerState&)>;

    virtual ~TransportListener() = default;

    virtual LogicalChannel channel() const = 0;
    // The receiver owns each connection it is given and must start() it.
    virtual void setOnConnection(ConnectionHandler handler) = 0;
    virtual void setOnStateChange(StateHandler handler) = 0;
    virtual void start() = 0;  // throws TransportError or std::system_error
    virtual void stop() = 0;
};

using TransportListenerPtr = std::shared_ptr<TransportListener>;

class TransportProvider {
public:
    virtual ~TransportProvider() = default;
    virtual std::string displayName() const = 0;
    virtual TransportListenerPtr makeListener(LogicalChannel channel) = 0;
};

}  // namespace corvane
