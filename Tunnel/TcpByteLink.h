#pragma once

#include "Tunnel/TunnelByteLink.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// The host's end of a relayed TCP connection, after the greeting was accepted. Data and the end
// notice run on the link's strand ("corvane.tunnel.tcp"); send() may be called from any thread.
class TCPByteLink : public TunnelByteLink, public std::enable_shared_from_this<TCPByteLink> {
public:
    using ConnectCompletion = std::function<void(ErrorPtr, std::shared_ptr<TCPByteLink>)>;

    // Connects to the relay, greets it with the token and waits for its answer, all within `timeout`.
    // Completion runs once: a link in the accepted state, or TunnelError timeout, signaling(text),
    // signaling("relay"), server("RELAY_REJECTED") or closed. A token over 255 bytes cannot be
    // carried and fails with protocolError("relay token").
    static void connectRelay(const boost::asio::any_io_executor& executor, const std::string& host, int port,
                             const std::string& token, bool isHost, std::chrono::milliseconds timeout,
                             ConnectCompletion completion);

    // A connected socket whose relay greeting is done; `early` is tunnel data that came with the reply.
    static std::shared_ptr<TCPByteLink> create(boost::asio::ip::tcp::socket socket, std::string relayHost,
                                               Bytes early);
    ~TCPByteLink() override;

    std::string pathDescription() const override;
    bool isRelay() const override { return true; }
    void setOnData(DataHandler handler) override;
    void setOnClose(CloseHandler handler) override;
    void start() override;
    void send(Bytes data, std::function<void()> accepted) override;
    void close() override;

private:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    struct PendingWrite {
        std::shared_ptr<const Bytes> data;
        std::function<void()> accepted;
    };

    TCPByteLink(boost::asio::ip::tcp::socket socket, std::string relayHost, Bytes early);

    void readNext();   // strand only
    void writeNext();  // strand only
    void finish(ErrorPtr error);

    const std::string relayHost_;
    Strand strand_;
    boost::asio::ip::tcp::socket socket_;  // strand only
    std::deque<PendingWrite> writes_;      // strand only; front is being written
    bool writing_ = false;                 // strand only

    mutable std::mutex mutex_;
    bool closed_ = false;
    Bytes early_;
    DataHandler onData_;
    CloseHandler onClose_;
};

}  // namespace corvane
