#pragma once

#include "Network/Transport.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

class TunnelMux;

// One multiplexed byte stream of a tunnel, served exactly like a TCP connection. Completions and
// onClose run on the stream's own strand, in the order they were scheduled.
class TunnelStream : public TransportConnection, public std::enable_shared_from_this<TunnelStream> {
public:
    TunnelStream(const boost::asio::any_io_executor& executor, std::weak_ptr<TunnelMux> mux,
                 std::uint32_t streamId, std::uint16_t channel, const std::string& pathDescription);
    ~TunnelStream() override;

    const std::string& id() const override { return id_; }
    const std::string& remoteDescription() const override { return remote_; }
    std::uint32_t streamId() const { return streamId_; }
    std::uint16_t channel() const { return channel_; }

    void setOnClose(CloseHandler handler) override;
    void start() override {}  // live from creation
    // A second receive while one is pending is refused with std::logic_error.
    void receive(std::size_t count, ReceiveHandler completion) override;
    void cancel() override;

    bool isEnded() const;

protected:
    void doSend(Bytes data, SendHandler completion) override;

private:
    friend class TunnelMux;
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    struct SendItem {
        Bytes data;
        std::size_t offset = 0;
        SendHandler completion;
    };
    struct Chunk {
        Bytes bytes;
        SendHandler completion;  // set when the chunk finished its item
    };
    struct PendingReceive {
        std::size_t count;
        ReceiveHandler completion;
    };

    // --- Mux strand only
    void appendSend(Bytes data, SendHandler completion);
    std::optional<Chunk> takeChunk(std::size_t max);
    void addCredit(std::uint32_t increment) { credit_ += increment; }  // wraps, as the peer expects
    // False when the peer sent past the credit we granted.
    bool consumeReceiveWindow(std::size_t bytes);
    void growReceiveWindow(std::uint64_t bytes) { receiveWindow_ += bytes; }

    // --- Any thread
    void deliverData(ByteView payload);
    // Ends the stream once: pending sends fail with `closed`, a pending receive gets what is
    // buffered or the error, onClose follows on the strand.
    void end(ErrorPtr error);
    void tryDeliver(std::unique_lock<std::mutex>& lock);
    void post(std::function<void()> task);

    const std::string id_;
    const std::uint32_t streamId_;
    const std::uint16_t channel_;
    const std::string remote_;
    const std::weak_ptr<TunnelMux> mux_;
    Strand callbackQueue_;

    // Mux strand only.
    std::deque<SendItem> sendItems_;
    std::uint32_t credit_;
    std::uint64_t receiveWindow_;  // bytes the peer may still send us

    mutable std::mutex mutex_;  // the receive side and onClose
    Bytes recvBuffer_;
    std::size_t recvHead_ = 0;  // bytes of recvBuffer_ already read
    std::optional<PendingReceive> pending_;
    std::uint64_t consumedSinceUpdate_ = 0;
    bool ended_ = false;
    ErrorPtr endError_;
    CloseHandler onClose_;
    bool closeUnclaimed_ = false;  // ended before anyone set onClose
};

}  // namespace corvane
