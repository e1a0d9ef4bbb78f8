#include "Tunnel/TcpByteLink.h"

#include "Support/L10n.h"
#include "Tunnel/LinkConstants.h"
#include "Tunnel/TunnelError.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <system_error>

namespace corvane {

namespace asio = boost::asio;
using boost::system::error_code;

std::shared_ptr<TCPByteLink> TCPByteLink::create(asio::ip::tcp::socket socket, std::string relayHost,
                                                 Bytes early)
{
    return std::shared_ptr<TCPByteLink>(
        new TCPByteLink(std::move(socket), std::move(relayHost), std::move(early)));
}

TCPByteLink::TCPByteLink(asio::ip::tcp::socket socket, std::string relayHost, Bytes early)
    : relayHost_(std::move(relayHost)),
      strand_(asio::make_strand(socket.get_executor())),
      socket_(std::move(socket)),
      early_(std::move(early))
{
}

TCPByteLink::~TCPByteLink() = default;

std::string TCPByteLink::pathDescription() const
{
    return L("中继") + " · " + relayHost_;
}

void TCPByteLink::setOnData(DataHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!closed_) onData_ = std::move(handler);
}

void TCPByteLink::setOnClose(CloseHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!closed_) onClose_ = std::move(handler);
}

void TCPByteLink::start()
{
    asio::post(strand_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        Bytes early;
        DataHandler onData;
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) return;
            early.swap(self->early_);
            onData = self->onData_;
        }
        // What came with the relay's reply precedes everything read later.
        if (!early.empty() && onData) onData(std::move(early));
        self->readNext();
    });
}

void TCPByteLink::readNext()
{
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    auto buffer = std::make_shared<Bytes>(link::kTcpReadMax);
    socket_.async_read_some(asio::buffer(*buffer),
                            asio::bind_executor(strand_, [weak = weak_from_this(), buffer](
                                                             const error_code& ec, std::size_t size) {
                                auto self = weak.lock();
                                if (!self) return;
                                if (size > 0) {
                                    DataHandler onData;
                                    {
                                        std::lock_guard lock(self->mutex_);
                                        if (!self->closed_) onData = self->onData_;
                                    }
                                    buffer->resize(size);
                                    if (onData) onData(std::move(*buffer));
                                }
                                if (!ec) {
                                    self->readNext();
                                } else if (ec == asio::error::eof) {
                                    self->finish(std::make_exception_ptr(TunnelError::closed()));
                                } else if (ec != asio::error::operation_aborted) {
                                    self->finish(std::make_exception_ptr(
                                        std::system_error(ec.value(), std::system_category(), ec.message())));
                                }
                            }));
}

void TCPByteLink::send(Bytes data, std::function<void()> accepted)
{
    asio::post(strand_, [weak = weak_from_this(), data = std::make_shared<const Bytes>(std::move(data)),
                         accepted = std::move(accepted)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) return;  // an ended link takes nothing, so `accepted` is not called
        }
        self->writes_.push_back({std::move(data), std::move(accepted)});
        if (!self->writing_) self->writeNext();
    });
}

void TCPByteLink::writeNext()
{
    if (writes_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    auto data = writes_.front().data;
    asio::async_write(
        socket_, asio::buffer(*data),
        asio::bind_executor(strand_, [weak = weak_from_this(), data](const error_code& ec, std::size_t) {
            auto self = weak.lock();
            if (!self || self->writes_.empty()) return;
            auto accepted = std::move(self->writes_.front().accepted);
            self->writes_.pop_front();
            // Called whether or not the write failed; a failure ends the link below.
            if (accepted) accepted();
            if (ec) {
                if (ec != asio::error::operation_aborted)
                    self->finish(std::make_exception_ptr(
                        std::system_error(ec.value(), std::system_category(), ec.message())));
                self->writing_ = false;
                return;
            }
            self->writeNext();
        }));
}

void TCPByteLink::close()
{
    asio::dispatch(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finish(nullptr);
    });
}

void TCPByteLink::finish(ErrorPtr error)
{
    CloseHandler onClose;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        onData_ = nullptr;
        onClose = std::move(onClose_);
        onClose_ = nullptr;
    }
    asio::dispatch(strand_, [self = shared_from_this()] {
        error_code ignored;
        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        self->socket_.close(ignored);
        self->writes_.clear();
    });
    if (onClose) onClose(error);
}

}  // namespace corvane
