/*
 * Carries one TCP byte stream as exact-length receives and ordered sends. Public calls may come
 * from other threads: they update the counters and flags under mutex_, then post to the strand,
 * where the socket, inbox and send queue are used without a lock. A receive is served from bytes
 * read ahead when they suffice, otherwise by reading into the inbox or, for large blocks, into its
 * own buffer. Sends queue up behind a single running write, which takes a batch from the front.
 * Read errors, write errors, an exceeded bound and cancel() all lead to finish(), which closes
 * once, fails queued sends and then calls the close handler.
 */
#include "Network/TCPTransportConnection.h"

#include "Network/TransportError.h"
#include "Support/Log.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

ErrorPtr closedError()
{
    return std::make_exception_ptr(TransportError::closed());
}

ErrorPtr systemError(const error_code& ec)
{
    return std::make_exception_ptr(std::system_error(ec.value(), std::system_category(), ec.message()));
}

std::string freshId()
{
    return boost::uuids::to_string(boost::uuids::random_generator()());
}

// Uses the error-code form because the peer may already have gone by now; that gives "unknown"
// instead of an exception out of the constructor.
std::string describePeer(const asio::ip::tcp::socket& socket)
{
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string("unknown") : TCPTransportConnection::describeEndpoint(endpoint);
}

spdlog::logger& log()
{
    return Log::category("transport");
}

// Receive completions nested on one stack: the read loops nest one deep, a recursing caller more.
constexpr int kMaxInlineDepth = 8;

// Counts in the destructor too, so the depth is right again even when a completion throws. It
// keeps a reference into the connection, so whoever creates one must hold a strong pointer for
// longer than the guard lives.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

}  // namespace

// Members are initialised in the order the header declares them: remote_ and strand_ read the
// socket parameter, so socket_, which moves from it, has to stay declared after both.
TCPTransportConnection::TCPTransportConnection(asio::ip::tcp::socket socket)
    : id_(freshId()),
      remote_(describePeer(socket)),
      label_("conn." + remote_),
      strand_(asio::make_strand(socket.get_executor())),
      socket_(std::move(socket))
{
}

TCPTransportConnection::~TCPTransportConnection() = default;

std::string TCPTransportConnection::describeEndpoint(const asio::ip::tcp::endpoint& endpoint)
{
    auto address = endpoint.address();
    auto port = std::to_string(endpoint.port());
    // A dual-stack socket shows IPv4 peers as v4-mapped IPv6 addresses. Unwrapping them first
    // gives one client the same text whichever way it was accepted.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (address.is_v4()) return address.to_string() + ":" + port;
    // The brackets keep the colons of the address apart from the one before the port.
    return "[" + address.to_string() + "]:" + port;
}

void TCPTransportConnection::setOnClose(CloseHandler handler)
{
    std::lock_guard lock(mutex_);
    // After the close there is no event left to report, so a late handler is dropped rather than
    // stored with whatever it captures.
    if (!closed_) onClose_ = std::move(handler);
}

void TCPTransportConnection::start()
{
    // Nothing to arm: TCP reports the peer's end through the next read or write.
}

// Applies from the next send on. Lowering the limit below what is already queued closes nothing by
// itself; the next send finds the total too high and does.
void TCPTransportConnection::setMaxQueuedSendBytes(std::size_t limit)
{
    std::lock_guard lock(mutex_);
    maxQueuedBytes_ = limit;
}

bool TCPTransportConnection::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

bool TCPTransportConnection::isEnding() const
{
    std::lock_guard lock(mutex_);
    return closed_ || cancelRequested_;
}

void TCPTransportConnection::receive(std::size_t count, ReceiveHandler completion)
{
    // Answered before any state is looked at, so an empty receive succeeds even on a closed
    // connection.
    if (count == 0) {
        completion(nullptr, {});
        return;
    }
    // Asked from a completion on our strand (the read loops' steady state): serve buffered bytes at
    // once instead of a hop. The depth bound keeps a caller that recurses from exhausting the stack.
    if (strand_.running_in_this_thread() && deliveryDepth_ < kMaxInlineDepth) {
        auto self = shared_from_this();  // the completion may drop the caller's last reference
        startRead(count, std::move(completion));
        return;
    }
    // From another thread, or with eight completions already nested, the receive starts on a fresh
    // stack. At depth 7 it still runs inline and its completion makes 8; asked from there, it is
    // posted.
    asio::post(strand_, [weak = weak_from_this(), count, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock()) self->startRead(count, std::move(completion));
    });
}

void TCPTransportConnection::startRead(std::size_t count, ReceiveHandler completion)
{
    // Checked ahead of the inbox, so bytes already buffered are not handed out once cancel() has
    // been called.
    if (isEnding()) {
        completion(closedError(), {});
        return;
    }
    if (inbox_ && inbox_->size() >= count) {
        deliver(count, completion);
        return;
    }
    // Exactly half, 131072 bytes, still goes through the inbox; 131073 does not. fillInbox()
    // relies on this limit to have room for the whole block.
    if (count > kReadBufferSize / 2) {
        readLarge(count, std::move(completion));
        return;
    }
    if (!inbox_) {
        inbox_ = std::make_shared<Inbox>();
        inbox_->data.reset(new std::uint8_t[kReadBufferSize]);
    }
    fillInbox(count, std::move(completion));
}

// Reads until the inbox holds count bytes, calling itself again after each short read. The caller
// guarantees that fewer than count are buffered and that count is at most half the buffer, so
// there is always free space to read into.
void TCPTransportConnection::fillInbox(std::size_t count, ReceiveHandler completion)
{
    auto& inbox = *inbox_;
    // Move the partial block to the front when the free tail is small, so each read can be large.
    const std::size_t missing = count - inbox.size();
    // With begin 200000, end 200010 and count 100, 90 bytes are missing and would fit in the tail
    // of 62144, but that is under half the buffer, so the 10 bytes move to the front and the read
    // can take 262134.
    if (inbox.begin > 0 && kReadBufferSize - inbox.end < std::max(missing, kReadBufferSize / 2)) {
        std::memmove(inbox.data.get(), inbox.data.get() + inbox.begin, inbox.size());
        inbox.end -= inbox.begin;
        inbox.begin = 0;
    }
    socket_.async_read_some(asio::buffer(inbox.data.get() + inbox.end, kReadBufferSize - inbox.end),
                            asio::bind_executor(strand_, [weak = weak_from_this(), held = inbox_, count,
                                                          completion = std::move(completion)](
                                                             const error_code& ec, std::size_t n) mutable {
                                auto self = weak.lock();
                                if (!self) return;
                                held->end += n;
                                if (ec) {
                                    self->readFailed(ec, completion);
                                } else if (held->size() >= count) {
                                    self->deliver(count, completion);
                                } else {
                                    self->fillInbox(count, std::move(completion));
                                }
                            }));
}

// Moves what the inbox holds into a block of the full size and reads exactly the rest behind it:
// for 200000 bytes with 3000 buffered, 197000 are read at offset 3000. startRead() has ruled out
// that the inbox already covers count, so the rest is never empty.
void TCPTransportConnection::readLarge(std::size_t count, ReceiveHandler completion)
{
    std::shared_ptr<Bytes> buffer;
    try {
        buffer = std::make_shared<Bytes>();
        // Reserved before the inbox is touched, so the step that can fail for want of memory comes
        // while no buffered byte has been moved.
        buffer->reserve(count);
    } catch (const std::exception&) {  // bad_alloc, length_error: a count no caller should ask for
        auto error =
            std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::not_enough_memory),
                                                      "receive of " + std::to_string(count) + " bytes"));
        completion(error, {});
        finish(std::move(error));
        return;
    }
    if (inbox_) {
        buffer->assign(inbox_->data.get() + inbox_->begin, inbox_->data.get() + inbox_->end);
        inbox_->begin = inbox_->end = 0;
    }
    const std::size_t have = buffer->size();
    buffer->resize(count);
    // The buffer travels with the handler so that it outlives the read even if we are dropped.
    asio::async_read(
        socket_, asio::buffer(buffer->data() + have, count - have),
        asio::bind_executor(strand_, [weak = weak_from_this(), buffer, completion = std::move(completion)](
                                         const error_code& ec, std::size_t) mutable {
            auto self = weak.lock();
            if (!self) return;
            if (ec) {
                self->readFailed(ec, completion);
                return;
            }
            DepthGuard guard(self->deliveryDepth_);
            completion(nullptr, std::move(*buffer));
        }));
}

// Needs at least count bytes in the inbox. The offsets are settled before the completion runs,
// because it may call receive() and come back here on the same stack.
void TCPTransportConnection::deliver(std::size_t count, ReceiveHandler& completion)
{
    auto& inbox = *inbox_;
    const std::uint8_t* from = inbox.data.get() + inbox.begin;
    Bytes data;
    data.reserve(count);
    data.assign(from, from + count);
    inbox.begin += count;
    if (inbox.begin == inbox.end) inbox.begin = inbox.end = 0;
    DepthGuard guard(deliveryDepth_);
    completion(nullptr, std::move(data));
}

// The receive is answered before finish(), so the reader learns the cause ahead of the close
// handler.
void TCPTransportConnection::readFailed(const error_code& ec, ReceiveHandler& completion)
{
    if (ec == asio::error::eof) {
        // The peer finished before the block was complete: an orderly end, not a failure.
        completion(closedError(), {});
        finish(nullptr);
        return;
    }
    // Closing the socket in finish() aborts the outstanding read. The close has then been handled
    // already, and only the receive still needs its answer.
    if (ec == asio::error::operation_aborted || isClosed()) {
        completion(closedError(), {});
        return;
    }
    auto error = systemError(ec);
    completion(error, {});
    finish(std::move(error));
}

// Bytes are counted here, not on the strand, so data still waiting for its hop also counts against
// the bound. With a limit of 100 and 60 queued, a send of 40 passes and one of 50 is marked over.
void TCPTransportConnection::doSend(Bytes data, SendHandler completion)
{
    bool overBound = false;
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queuedBytes_ += data.size();
            overBound = queuedBytes_ > maxQueuedBytes_;
        }
    }
    PendingSend send{std::make_shared<const Bytes>(std::move(data)), std::move(completion)};
    asio::post(strand_, [weak = weak_from_this(), send = std::move(send), overBound]() mutable {
        if (auto self = weak.lock()) self->enqueueSend(std::move(send), overBound);
    });
}

void TCPTransportConnection::enqueueSend(PendingSend send, bool overBound)
{
    if (isClosed()) {
        if (send.completion) send.completion(closedError());
        return;
    }
    if (overBound) {
        // The peer is not reading; holding ever more data for it would let it grow our memory at will.
        log().error("{}: send queue over its bound, peer is not reading; closing", label_);
        // Queued first so that finish() fails it together with the earlier sends, in call order.
        sendQueue_.push_back(std::move(send));
        finish(closedError());
        return;
    }
    sendQueue_.push_back(std::move(send));
    // Only one write may run at a time, or the bytes of two could interleave. When one is running,
    // its handler picks this send up.
    if (!writing_) writeNext();
}

// Call only with a non-empty queue and no write running. The batch stays at the front of
// sendQueue_ while new sends join at the back, so writeBatch_ keeps naming the right entries. With
// 70 queued, 64 go out first and the other 6 in the next round.
void TCPTransportConnection::writeNext()
{
    writing_ = true;
    // Everything queued meanwhile leaves in one gathering write: one syscall, one wake-up.
    writeBatch_ = std::min(sendQueue_.size(), kMaxSendsPerWrite);
    // The buffers only point at the bytes. These shared owners travel with the handler and keep
    // them valid if finish() empties the queue or the connection is dropped mid-write.
    std::vector<std::shared_ptr<const Bytes>> held;
    std::vector<asio::const_buffer> buffers;
    held.reserve(writeBatch_);
    buffers.reserve(writeBatch_);
    for (std::size_t i = 0; i < writeBatch_; ++i) {
        held.push_back(sendQueue_[i].data);
        buffers.push_back(asio::buffer(*held.back()));
    }
    asio::async_write(
        socket_, buffers,
        asio::bind_executor(strand_, [weak = weak_from_this(), held = std::move(held)](const error_code& ec,
                                                                                       std::size_t written) {
            auto self = weak.lock();
            if (!self) return;
            // finish() has failed every queued send already, these included.
            if (self->isClosed()) return;
            self->writing_ = false;
            // Taken off the queue before any completion runs: a completion may start a receive
            // that ends in finish(), which would otherwise complete the same sends again.
            std::vector<PendingSend> done;
            done.reserve(self->writeBatch_);
            for (std::size_t i = 0; i < self->writeBatch_; ++i) {
                done.push_back(std::move(self->sendQueue_.front()));
                self->sendQueue_.pop_front();
            }
            {
                std::lock_guard lock(self->mutex_);
                for (const auto& send : done)
                    self->queuedBytes_ -= send.data->size();
            }
            ErrorPtr error;
            if (ec) error = ec == asio::error::operation_aborted ? closedError() : systemError(ec);
            for (auto& send : done) {
                // A send wholly written before the failure was handed to the network all the same;
                // the first one cut short carries the cause, the rest read as closed.
                ErrorPtr result;
                // Sends of 100, 200 and 50 bytes with 150 written: the first succeeds and leaves
                // 50, the second is cut short and gets the cause, the third finds 0 left and gets
                // the closed error that the exchange put in its place.
                if (ec && written < send.data->size()) result = std::exchange(error, closedError());
                written -= std::min(written, send.data->size());
                if (send.completion) send.completion(std::move(result));
            }
            if (ec) {
                self->finish(ec == asio::error::operation_aborted ? closedError() : systemError(ec));
                return;
            }
            // If a completion closed the connection, finish() has emptied the queue and no write
            // is started on the closed socket.
            if (!self->sendQueue_.empty()) self->writeNext();
        }));
}

// Does not wait for queued sends to drain; those not yet completed fail as closed. Repeated calls
// are harmless, since finish() acts once.
void TCPTransportConnection::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelRequested_ = true;
    }
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finish(nullptr);
    });
}

// Runs on the strand and is the one place that sets closed_, so a check made on the strand holds
// until that same code calls finish().
void TCPTransportConnection::finish(ErrorPtr error)
{
    CloseHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        // Taken out under the lock but called after it is released, so the handler can call back
        // into the connection, and its captures are let go afterwards.
        handler = std::exchange(onClose_, nullptr);
        queuedBytes_ = 0;
    }
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Moved to a local first, so completions that re-enter see an empty queue. Sends fail before
    // the close handler runs, which makes that the last word on them.
    auto pending = std::exchange(sendQueue_, {});
    writing_ = false;
    for (auto& send : pending)
        if (send.completion) send.completion(closedError());
    if (handler) handler(std::move(error));
}

}  // namespace corvane
