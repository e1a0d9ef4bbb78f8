#include "Tunnel/TunnelMux.h"

#include "Tunnel/MuxFrame.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/TunnelStream.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace corvane {
namespace {

namespace asio = boost::asio;

ErrorPtr tunnelError(TunnelError error)
{
    return std::make_exception_ptr(std::move(error));
}

std::uint64_t millisecondsSinceEpoch()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::shared_ptr<TunnelMux> TunnelMux::create(const asio::any_io_executor& executor,
                                             std::shared_ptr<SecureFramer> framer, Role role, Timing timing)
{
    std::shared_ptr<TunnelMux> mux(new TunnelMux(executor, std::move(framer), role, timing));
    std::weak_ptr<TunnelMux> weak = mux;
    mux->framer_->setOnRecord([weak](Bytes record) {
        if (auto self = weak.lock())
            self->onStrand([weak, record = std::move(record)]() mutable {
                if (auto self = weak.lock()) self->handle(std::move(record));
            });
    });
    mux->framer_->setOnClose([weak](ErrorPtr error) {
        if (auto self = weak.lock())
            self->onStrand([weak, error] {
                if (auto self = weak.lock())
                    self->shutdown(error ? error : tunnelError(TunnelError::closed()));
            });
    });
    return mux;
}

TunnelMux::TunnelMux(const asio::any_io_executor& executor, std::shared_ptr<SecureFramer> framer, Role role,
                     Timing timing)
    : role_(role),
      timing_(timing),
      framer_(std::move(framer)),
      strand_(asio::make_strand(executor)),
      nextStreamId_(role == Role::client ? tunnel::kFirstClientStreamId : tunnel::kFirstHostStreamId),
      lastReceive_(std::chrono::steady_clock::now()),
      handshakeTimer_(strand_),
      keepaliveTimer_(strand_)
{
}

TunnelMux::~TunnelMux()
{
    if (closed_) return;
    // Dropped without close(): the streams' owners must still hear that their streams ended.
    for (auto& [id, stream] : streams_)
        stream->end(tunnelError(TunnelError::closed()));
    framer_->close();
    framer_->link()->close();
}

void TunnelMux::setOnIncomingStream(StreamHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    onIncomingStream_ = std::move(handler);
}

void TunnelMux::setOnClose(CloseHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    onClose_ = std::move(handler);
}

void TunnelMux::start(std::chrono::milliseconds timeout, StartHandler completion)
{
    onStrand([weak = weak_from_this(), timeout, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock()) self->begin(timeout, std::move(completion));
    });
}

void TunnelMux::begin(std::chrono::milliseconds timeout, StartHandler completion)
{
    // Closed wins over ready: a start after the end must not report success.
    if (closed_) {
        if (completion) completion(tunnelError(TunnelError::closed()));
    } else if (ready_) {
        if (completion) completion(nullptr);
    } else if (completion) {
        readyWaiters_.push_back(std::move(completion));
    }
    if (started_ || closed_) return;
    started_ = true;

    framer_->link()->start();
    framer_->send(MuxFrame::encodeHello(static_cast<std::uint8_t>(role_)), [] {});

    handshakeTimer_.expires_after(timeout);
    handshakeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (self && !self->ready_) self->shutdown(tunnelError(TunnelError::handshakeFailed()));
    });
    armKeepalive();
}

void TunnelMux::close()
{
    onStrand([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->shutdown(nullptr);
    });
}

std::shared_ptr<TunnelStream> TunnelMux::openStream(std::uint16_t channel)
{
    if (role_ != Role::client) throw std::logic_error("only a client-role tunnel opens streams");
    const auto streamId = nextStreamId_.fetch_add(tunnel::kStreamIdStep);
    auto stream = std::make_shared<TunnelStream>(strand_.get_inner_executor(), weak_from_this(), streamId,
                                                 channel, framer_->link()->pathDescription());
    onStrand([weak = weak_from_this(), stream, channel] {
        auto self = weak.lock();
        if (!self || self->closed_) {
            stream->end(tunnelError(TunnelError::closed()));
            return;
        }
        self->registerStream(stream);
        self->controlFrames_.push_back(MuxFrame::encodeOpen(stream->streamId(), channel));
        self->pump();
    });
    return stream;
}

void TunnelMux::armKeepalive()
{
    keepaliveTimer_.expires_after(timing_.keepaliveInterval);
    keepaliveTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->keepaliveTick();
    });
}

void TunnelMux::keepaliveTick()
{
    if (closed_) return;
    if (std::chrono::steady_clock::now() - lastReceive_ > timing_.idleTimeout) {
        shutdown(tunnelError(TunnelError::timeout()));
        return;
    }
    controlFrames_.push_back(MuxFrame::encodePing(millisecondsSinceEpoch()));
    pump();
    armKeepalive();
}

void TunnelMux::handle(Bytes record)
{
    if (closed_) return;
    const auto frame = MuxFrame::parse(record);
    if (!frame) return;  // too short to be a frame: not even proof of life
    lastReceive_ = std::chrono::steady_clock::now();
    switch (frame->type) {
        case tunnel::kFrameHello:
            handleHello(frame->payload);
            break;
        case tunnel::kFrameOpen:
            handleOpen(frame->streamId, frame->payload);
            break;
        case tunnel::kFrameData:
            handleData(frame->streamId, frame->payload);
            break;
        case tunnel::kFrameClose:
            if (auto stream = unregister(frame->streamId)) stream->end(nullptr);
            break;
        case tunnel::kFrameCredit:
            if (frame->payload.size() < tunnel::kCreditPayloadSize) break;
            if (auto found = streams_.find(frame->streamId); found != streams_.end())
                found->second->addCredit(MuxFrame::readU32(frame->payload));
            pump();
            break;
        case tunnel::kFramePing:
            controlFrames_.push_back(
                MuxFrame::encode(tunnel::kFramePong, tunnel::kControlStreamId, frame->payload));
            pump();
            break;
        default:
            break;  // PONG: its arrival was the point; unknown types are ignored
    }
}

void TunnelMux::handleHello(ByteView payload)
{
    if (ready_) return;
    if (payload.size() < tunnel::kHelloPayloadSize || payload[0] == static_cast<std::uint8_t>(role_)) {
        shutdown(tunnelError(TunnelError::handshakeFailed()));
        return;
    }
    ready_ = true;
    handshakeTimer_.cancel();
    auto waiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& waiter : waiters)
        waiter(nullptr);
}

void TunnelMux::handleOpen(std::uint32_t streamId, ByteView payload)
{
    if (!ready_ || role_ != Role::host || payload.size() < tunnel::kOpenPayloadSize ||
        streams_.contains(streamId))
        return;
    const auto channel = MuxFrame::readU16(payload);
    auto stream = std::make_shared<TunnelStream>(strand_.get_inner_executor(), weak_from_this(), streamId,
                                                 channel, framer_->link()->pathDescription());
    registerStream(stream);
    StreamHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onIncomingStream_;
    }
    if (handler) handler(stream, channel);
}

void TunnelMux::handleData(std::uint32_t streamId, ByteView payload)
{
    auto found = streams_.find(streamId);
    if (found == streams_.end()) return;
    auto stream = found->second;
    if (!stream->consumeReceiveWindow(payload.size())) {
        // The peer ignored our credit: end this stream rather than buffer without bound.
        streamClosedLocally(stream);
        stream->end(tunnelError(TunnelError::protocolError("credit")));
        return;
    }
    stream->deliverData(payload);
}

void TunnelMux::registerStream(const std::shared_ptr<TunnelStream>& stream)
{
    streams_.emplace(stream->streamId(), stream);
    order_.push_back(stream->streamId());
}

std::shared_ptr<TunnelStream> TunnelMux::unregister(std::uint32_t streamId)
{
    auto found = streams_.find(streamId);
    if (found == streams_.end()) return nullptr;
    auto stream = std::move(found->second);
    streams_.erase(found);
    order_.erase(std::remove(order_.begin(), order_.end(), streamId), order_.end());
    return stream;
}

void TunnelMux::streamClosedLocally(const std::shared_ptr<TunnelStream>& stream)
{
    auto found = streams_.find(stream->streamId());
    if (found == streams_.end() || found->second != stream) return;
    unregister(stream->streamId());
    controlFrames_.push_back(MuxFrame::encode(tunnel::kFrameClose, stream->streamId()));
    pump();
}

void TunnelMux::streamConsumed(const std::shared_ptr<TunnelStream>& stream, std::uint64_t bytes)
{
    if (closed_) return;
    auto found = streams_.find(stream->streamId());
    if (found == streams_.end() || found->second != stream) return;
    stream->growReceiveWindow(bytes);
    while (bytes > 0) {
        const auto increment = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
        controlFrames_.push_back(MuxFrame::encodeCredit(stream->streamId(), increment));
        bytes -= increment;
    }
    pump();
}

std::optional<TunnelMux::ScheduledChunk> TunnelMux::takeFromClass(bool fileClass)
{
    for (auto position = order_.begin(); position != order_.end(); ++position) {
        auto& stream = streams_.at(*position);
        if ((stream->channel() == tunnel::kFileChannel) != fileClass) continue;
        auto chunk = stream->takeChunk(tunnel::kMaxDataPayload);
        if (!chunk) continue;
        ScheduledChunk scheduled{stream, std::move(chunk->bytes), std::move(chunk->completion)};
        const auto id = *position;
        order_.erase(position);
        order_.push_back(id);
        return scheduled;
    }
    return std::nullopt;
}

std::optional<TunnelMux::ScheduledChunk> TunnelMux::nextChunk()
{
    if (auto chunk = takeFromClass(false)) return chunk;
    return takeFromClass(true);
}

void TunnelMux::pump()
{
    if (closed_) return;
    while (!controlFrames_.empty()) {
        auto frame = std::move(controlFrames_.front());
        controlFrames_.pop_front();
        framer_->send(frame, [] {});
    }
    while (outstanding_ < tunnel::kMaxOutstandingDataFrames) {
        auto chunk = nextChunk();
        if (!chunk) return;
        Bytes frame;
        frame.reserve(tunnel::kMuxHeaderSize + tunnel::kMaxDataPayload);
        frame.push_back(tunnel::kFrameData);
        const auto id = chunk->stream->streamId();
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.push_back(static_cast<std::uint8_t>(id >> shift));
        frame.insert(frame.end(), chunk->bytes.begin(), chunk->bytes.end());
        ++outstanding_;
        framer_->send(frame, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->onStrand([weak] {
                auto self = weak.lock();
                if (!self) return;
                --self->outstanding_;
                self->pump();
            });
        });
        if (chunk->completion)
            chunk->stream->post([completion = std::move(chunk->completion)] { completion(nullptr); });
    }
}

void TunnelMux::shutdown(ErrorPtr error)
{
    if (closed_) return;
    closed_ = true;
    handshakeTimer_.cancel();
    keepaliveTimer_.cancel();
    framer_->link()->close();
    framer_->close();

    const auto endError = error ? error : tunnelError(TunnelError::closed());
    auto waiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& waiter : waiters)
        waiter(endError);

    auto streams = std::move(streams_);
    streams_.clear();
    order_.clear();
    controlFrames_.clear();
    for (auto& [id, stream] : streams)
        stream->end(endError);

    CloseHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        onIncomingStream_ = nullptr;
        handler = std::move(onClose_);
        onClose_ = nullptr;
    }
    if (handler) handler(error);
}

}  // namespace corvane
