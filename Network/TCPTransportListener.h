#pragma once

#include "Network/Transport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// Options of every accepted socket: a dead peer is noticed after about 10 + 5 * 4 seconds of silence.
inline constexpr int kTcpKeepAliveIdleSeconds = 10;
inline constexpr int kTcpKeepAliveIntervalSeconds = 5;
inline constexpr int kTcpKeepAliveProbes = 4;
// Pause before accepting again when the process or system is out of file descriptors.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Listens on one TCP port for one logical channel. Accepts and state reports run on the listener's
// own strand ("listener.<port>").
class TCPTransportListener : public TransportListener,
                             public std::enable_shared_from_this<TCPTransportListener> {
public:
    // bindAddress "::" listens on IPv6 and IPv4 alike (IPv4 only where IPv6 is unavailable).
    // port 0 picks a free port; port() tells which once started.
    TCPTransportListener(boost::asio::io_context& io, LogicalChannel channel, std::uint16_t port,
                         std::string bindAddress = "::");
    ~TCPTransportListener() override;

    LogicalChannel channel() const override { return channel_; }
    std::uint16_t port() const;
    std::string label() const;

    void setOnConnection(ConnectionHandler handler) override;
    void setOnStateChange(StateHandler handler) override;

    // Throws TransportError::listenerFailed naming the port when it cannot listen.
    void start() override;
    void stop() override;

private:
    using Acceptor = boost::asio::ip::tcp::acceptor;

    std::string failureReason(const boost::system::error_code& ec) const;  // with mutex_ held

    void acceptNext(std::uint64_t generation);  // with mutex_ held
    void onAccepted(std::uint64_t generation, const boost::system::error_code& ec,
                    boost::asio::ip::tcp::socket socket);
    void retryAcceptLater(std::uint64_t generation);
    void report(const TransportListenerState& state);

    boost::asio::io_context& io_;
    const LogicalChannel channel_;
    const std::string bindAddress_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;

    // The acceptor is opened, armed and closed only under mutex_, so stop() from any thread is safe
    // and frees the port before it returns.
    mutable std::mutex mutex_;
    std::uint16_t port_;
    std::string label_;
    std::optional<Acceptor> acceptor_;
    bool started_ = false;          // between start() and stop(), even after the acceptor failed
    std::uint64_t generation_ = 0;  // bumped by start() and stop(); stale handlers compare it
    ConnectionHandler onConnection_;
    StateHandler onStateChange_;
};

}  // namespace corvane
