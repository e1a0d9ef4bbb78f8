#pragma once

#include "Network/Transport.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// An accepted TCP socket as a TransportConnection. All socket work and every callback run on the
// connection's own strand; handlers hold the object weakly, so a dropped connection stops delivering.
class TCPTransportConnection : public TransportConnection,
                               public std::enable_shared_from_this<TCPTransportConnection> {
public:
    // Bytes queued but not yet written past which the peer counts as not reading.
    static constexpr std::size_t kMaxQueuedSendBytes = 64 * 1024 * 1024;
    // Socket reads fill a buffer this large, so several frames come from one syscall; a receive
    // of more than half of it is read straight into its own block instead.
    static constexpr std::size_t kReadBufferSize = 256 * 1024;
    // Queued sends written with one gathering write at most.
    static constexpr std::size_t kMaxSendsPerWrite = 64;

    explicit TCPTransportConnection(boost::asio::ip::tcp::socket socket);
    ~TCPTransportConnection() override;

    // "a.b.c.d:port" for IPv4 and v4-mapped IPv6 peers, "[addr]:port" for IPv6.
    static std::string describeEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

    const std::string& id() const override { return id_; }
    const std::string& remoteDescription() const override { return remote_; }
    const std::string& label() const { return label_; }

    void setOnClose(CloseHandler handler) override;
    void start() override;
    void receive(std::size_t count, ReceiveHandler completion) override;
    void cancel() override;

    // Lowers (or raises) the send-queue bound; for tests and memory-tight callers.
    void setMaxQueuedSendBytes(std::size_t limit);

protected:
    void doSend(Bytes data, SendHandler completion) override;

private:
    struct PendingSend {
        std::shared_ptr<const Bytes> data;
        SendHandler completion;
    };

    // Bytes read ahead of the receive that asked for them. Shared with the pending read's handler,
    // so the storage outlives a read still in flight when the connection is dropped.
    struct Inbox {
        std::unique_ptr<std::uint8_t[]> data;  // default-initialised: never zero-filled
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t size() const { return end - begin; }
    };

    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    // Strand only.
    void startRead(std::size_t count, ReceiveHandler completion);
    void fillInbox(std::size_t count, ReceiveHandler completion);
    void readLarge(std::size_t count, ReceiveHandler completion);
    void deliver(std::size_t count, ReceiveHandler& completion);
    // A read failed or met the end: completes the receive and ends the connection as the cause asks.
    void readFailed(const boost::system::error_code& ec, ReceiveHandler& completion);
    void enqueueSend(PendingSend send, bool overBound);
    void writeNext();
    void finish(ErrorPtr error);

    bool isClosed() const;
    bool isEnding() const;  // closed, or cancel() asked for and on its way

    const std::string id_;
    const std::string remote_;
    const std::string label_;
    Strand strand_;
    boost::asio::ip::tcp::socket socket_;  // strand only

    // Strand only.
    std::shared_ptr<Inbox> inbox_;
    int deliveryDepth_ = 0;              // receive completions running on this stack
    std::deque<PendingSend> sendQueue_;  // the first writeBatch_ are being written while writing_
    std::size_t writeBatch_ = 0;
    bool writing_ = false;

    mutable std::mutex mutex_;
    bool closed_ = false;
    bool cancelRequested_ = false;  // set by cancel() before its hop, so held bytes stop flowing at once
    CloseHandler onClose_;
    std::size_t queuedBytes_ = 0;  // accepted by send() and not yet written
    std::size_t maxQueuedBytes_ = kMaxQueuedSendBytes;
};

}  // namespace corvane
