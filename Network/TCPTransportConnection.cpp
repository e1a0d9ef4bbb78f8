#include "Network/TCPTransportConnection.h"

#include "Network/TransportError.h"
#include "Support/Log.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <exception>
#include <system_error>
#include <utility>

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

}  // namespace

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
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (address.is_v4()) return address.to_string() + ":" + port;
    return "[" + address.to_string() + "]:" + port;
}

void TCPTransportConnection::setOnClose(CloseHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!closed_) onClose_ = std::move(handler);
}

void TCPTransportConnection::start()
{
    // Nothing to arm: TCP reports the peer's end through the next read or write.
}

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

void TCPTransportConnection::receive(std::size_t count, ReceiveHandler completion)
{
    if (count == 0) {
        completion(nullptr, {});
        return;
    }
    asio::post(strand_, [weak = weak_from_this(), count, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock()) self->startRead(count, std::move(completion));
    });
}

void TCPTransportConnection::startRead(std::size_t count, ReceiveHandler completion)
{
    if (isClosed()) {
        completion(closedError(), {});
        return;
    }
    std::shared_ptr<Bytes> buffer;
    try {
        buffer = std::make_shared<Bytes>(count);
    } catch (const std::exception&) {  // bad_alloc, length_error: a count no caller should ask for
        auto error =
            std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::not_enough_memory),
                                                      "receive of " + std::to_string(count) + " bytes"));
        completion(error, {});
        finish(std::move(error));
        return;
    }
    // The buffer travels with the handler so that it outlives the read even if we are dropped.
    asio::async_read(
        socket_, asio::buffer(*buffer),
        asio::bind_executor(strand_, [weak = weak_from_this(), buffer, completion = std::move(completion)](
                                         const error_code& ec, std::size_t) {
            auto self = weak.lock();
            if (!self) return;
            if (!ec) {
                completion(nullptr, std::move(*buffer));
                return;
            }
            if (ec == asio::error::eof) {
                // The peer finished before the block was complete: an orderly end, not a failure.
                completion(closedError(), {});
                self->finish(nullptr);
                return;
            }
            if (ec == asio::error::operation_aborted || self->isClosed()) {
                completion(closedError(), {});
                return;
            }
            auto error = systemError(ec);
            completion(error, {});
            self->finish(std::move(error));
        }));
}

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
        sendQueue_.push_back(std::move(send));
        finish(closedError());
        return;
    }
    sendQueue_.push_back(std::move(send));
    if (!writing_) writeNext();
}

void TCPTransportConnection::writeNext()
{
    writing_ = true;
    auto data = sendQueue_.front().data;
    asio::async_write(
        socket_, asio::buffer(*data),
        asio::bind_executor(strand_, [weak = weak_from_this(), data](const error_code& ec, std::size_t) {
            auto self = weak.lock();
            if (!self) return;
            // finish() has failed every queued send already, this one included.
            if (self->isClosed()) return;
            self->writing_ = false;
            auto done = std::move(self->sendQueue_.front());
            self->sendQueue_.pop_front();
            {
                std::lock_guard lock(self->mutex_);
                self->queuedBytes_ -= data->size();
            }
            if (ec) {
                auto error = ec == asio::error::operation_aborted ? closedError() : systemError(ec);
                if (done.completion) done.completion(error);
                self->finish(std::move(error));
                return;
            }
            if (done.completion) done.completion(nullptr);
            if (!self->sendQueue_.empty()) self->writeNext();
        }));
}

void TCPTransportConnection::cancel()
{
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finish(nullptr);
    });
}

void TCPTransportConnection::finish(ErrorPtr error)
{
    CloseHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        handler = std::exchange(onClose_, nullptr);
        queuedBytes_ = 0;
    }
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    auto pending = std::exchange(sendQueue_, {});
    writing_ = false;
    for (auto& send : pending)
        if (send.completion) send.completion(closedError());
    if (handler) handler(std::move(error));
}

}  // namespace corvane
