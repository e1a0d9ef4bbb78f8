#pragma once

#include "Support/Bytes.h"
#include "Support/Errors.h"
#include "Tunnel/SecureFramer.h"
#include "Tunnel/TunnelConstants.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvane {

class TunnelStream;

// Keepalive period and the silence after which a tunnel counts as dead; shorter only in tests.
struct TunnelMuxTiming {
    std::chrono::milliseconds keepaliveInterval = tunnel::kKeepaliveInterval;
    std::chrono::milliseconds idleTimeout = tunnel::kIdleTimeout;
};

// Many byte streams over one secure framer: the role handshake that confirms the keys, per-stream
// credit, a scheduler that lets control and media overtake file traffic, and a keepalive. All state
// lives on the mux strand; owner callbacks run there too.
class TunnelMux : public std::enable_shared_from_this<TunnelMux> {
public:
    enum class Role : std::uint8_t { client = tunnel::kRoleClient, host = tunnel::kRoleHost };

    using StreamHandler = std::function<void(std::shared_ptr<TunnelStream>, std::uint16_t channel)>;
    using CloseHandler = std::function<void(ErrorPtr)>;  // null: closed by close()
    using StartHandler = std::function<void(ErrorPtr)>;

    using Timing = TunnelMuxTiming;

    // Takes over the framer's onRecord and onClose (holding the mux weakly).
    static std::shared_ptr<TunnelMux> create(const boost::asio::any_io_executor& executor,
                                             std::shared_ptr<SecureFramer> framer, Role role,
                                             Timing timing = {});
    ~TunnelMux();

    TunnelMux(const TunnelMux&) = delete;
    TunnelMux& operator=(const TunnelMux&) = delete;

    Role role() const { return role_; }
    const std::shared_ptr<SecureFramer>& framer() const { return framer_; }

    // Set before start().
    void setOnIncomingStream(StreamHandler handler);
    void setOnClose(CloseHandler handler);

    // Starts the link and sends HELLO (the first call only). The completion runs on the mux strand
    // when the peer's HELLO arrived, or with the error that ended the mux.
    void start(std::chrono::milliseconds timeout, StartHandler completion);
    void close();

    // Client role only, after start: a new stream on `channel`. Throws std::logic_error on a host.
    std::shared_ptr<TunnelStream> openStream(std::uint16_t channel);

private:
    friend class TunnelStream;
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    TunnelMux(const boost::asio::any_io_executor& executor, std::shared_ptr<SecureFramer> framer, Role role,
              Timing timing);

    // --- Strand only
    void begin(std::chrono::milliseconds timeout, StartHandler completion);
    void handle(Bytes record);
    void handleHello(ByteView payload);
    void handleOpen(std::uint32_t streamId, ByteView payload);
    void handleData(std::uint32_t streamId, ByteView payload);
    void pump();
    void shutdown(ErrorPtr error);
    void armKeepalive();
    void keepaliveTick();
    void registerStream(const std::shared_ptr<TunnelStream>& stream);
    std::shared_ptr<TunnelStream> unregister(std::uint32_t streamId);
    void streamClosedLocally(const std::shared_ptr<TunnelStream>& stream);
    void streamConsumed(const std::shared_ptr<TunnelStream>& stream, std::uint64_t bytes);
    struct ScheduledChunk {
        std::shared_ptr<TunnelStream> stream;
        Bytes bytes;
        std::function<void(ErrorPtr)> completion;
    };
    std::optional<ScheduledChunk> nextChunk();
    std::optional<ScheduledChunk> takeFromClass(bool fileClass);

    template <typename F>
    void onStrand(F task)
    {
        boost::asio::post(strand_, std::move(task));
    }

    const Role role_;
    const Timing timing_;
    const std::shared_ptr<SecureFramer> framer_;
    Strand strand_;
    std::atomic<std::uint32_t> nextStreamId_;

    // Strand only.
    std::unordered_map<std::uint32_t, std::shared_ptr<TunnelStream>> streams_;
    std::vector<std::uint32_t> order_;  // round-robin order of the scheduler
    std::size_t outstanding_ = 0;       // DATA frames the link has not yet accepted
    std::deque<Bytes> controlFrames_;
    bool started_ = false;
    bool ready_ = false;
    bool closed_ = false;
    std::vector<StartHandler> readyWaiters_;
    std::chrono::steady_clock::time_point lastReceive_;
    boost::asio::steady_timer handshakeTimer_;
    boost::asio::steady_timer keepaliveTimer_;

    std::mutex handlerMutex_;  // the owner's handlers, set from the owner's thread
    StreamHandler onIncomingStream_;
    CloseHandler onClose_;
};

}  // namespace corvane
