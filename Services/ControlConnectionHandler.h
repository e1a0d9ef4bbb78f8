#pragma once

#include "Protocol/ControlMessage.h"
#include "Services/ControlContext.h"
#include "Services/PendingHelloGate.h"

#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// One client's control session: CHALLENGE, HELLO, dispatch of every later request, the host-state
// push, and the cleanup when the connection ends. Frames are handled on the connection's queue;
// sends and replies may come from any thread. Every callback and timer holds the handler weakly.
class ControlConnectionHandler : public std::enable_shared_from_this<ControlConnectionHandler> {
public:
    ControlConnectionHandler(TransportConnectionPtr connection, std::shared_ptr<const ControlContext> context,
                             std::shared_ptr<PendingHelloGate> gate, Bytes nonce);
    ~ControlConnectionHandler();

    ControlConnectionHandler(const ControlConnectionHandler&) = delete;
    ControlConnectionHandler& operator=(const ControlConnectionHandler&) = delete;

    // Set before start(); called once, when the handler has finished.
    void setOnFinished(std::function<void()> handler);
    void start();
    // Cancels the connection and finishes at once, without waiting for the close callback.
    void stop();

    const TransportConnectionPtr& connection() const { return connection_; }
    ClientSessionPtr session() const;
    std::optional<crypto::SymmetricKey> unlockKey() const;
    bool isFinished() const;

    void send(const ControlMessage& message);

private:
    bool onFrame(const Bytes& payload);
    void handle(const ControlMessage& request);
    void handleHello(const ControlMessage& request);
    void runCommand(const ControlMessage& request);
    void fail(const ControlMessage& request, const HostError& error);
    // Sends the error, stops handling frames and cancels the connection after the refusal delay.
    void refuse(const HostError& error, std::optional<std::string> reqId,
                std::optional<std::string> requestType);
    void helloDeadlinePassed();
    void pushHostState();
    void finish();

    const TransportConnectionPtr connection_;
    const std::shared_ptr<const ControlContext> context_;
    const std::shared_ptr<PendingHelloGate> gate_;
    const Bytes nonce_;

    mutable std::mutex mutex_;
    std::string hostName_;
    ClientSessionPtr session_;
    std::optional<crypto::SymmetricKey> unlockKey_;
    std::optional<HostStateNotifier::Token> stateObserver_;
    std::optional<PendingHelloGate::Slot> helloSlot_;
    std::function<void()> onFinished_;
    bool closing_ = false;  // refused: frames are no longer handled
    bool finished_ = false;
    // Used only under mutex_.
    boost::asio::steady_timer helloTimer_;
    boost::asio::steady_timer closeTimer_;
};

}  // namespace corvane
