/*
 * Opens a listening socket, accepts connections one after another and hands each to the connection
 * handler as a TCPTransportConnection. start() binds, queues the state reports and arms the first
 * accept; onAccepted() then re-arms it, waits after a resource shortage, or gives up on other
 * errors. The acceptor and the settings are shared under mutex_, while handlers are called on the
 * strand without it. Each start and stop raises a generation number, by which accepts and timers
 * of an earlier run recognise that they are stale.
 */
#include "Network/TCPTransportListener.h"

#include "Network/TCPTransportConnection.h"
#include "Network/TransportError.h"
#include "Support/Log.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace corvane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

spdlog::logger& log()
{
    return Log::category("transport");
}

// Returns the first error that matters and leaves the acceptor closed on failure, so start() can
// open the same object again for another address family.
error_code listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint)
{
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return ec;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.address().is_v6()) {
        error_code ignored;  // dual stack where the system allows it
        // Has to come before bind. Its result goes to a separate variable so that it cannot
        // overwrite an error from reuse_address, which the next line still tests.
        acceptor.set_option(asio::ip::v6_only(false), ignored);
    }
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

bool isSystemError(const error_code& ec, std::initializer_list<int> values)
{
    // The same number means something else in another category, so values are compared only within
    // the system one. Success matches neither list below, which lets onAccepted() ask before it
    // tests ec itself.
    if (ec.category() != boost::system::system_category()) return false;
    for (int value : values)
        if (ec.value() == value) return true;
    return false;
}

// Out of descriptors or buffers: accepting again at once would only spin on the same error.
bool isResourceShortage(const error_code& ec)
{
    return isSystemError(ec, {EMFILE, ENFILE, ENOBUFS, ENOMEM});
}

// Linux hands a new connection's pending network error to accept(); those concern that one peer only.
bool isPeerError(const error_code& ec)
{
    return isSystemError(ec, {ECONNABORTED, ENETDOWN, EPROTO, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH,
                              EOPNOTSUPP, ENETUNREACH, ETIMEDOUT});
}

void configureAccepted(tcp::socket& socket)
{
    // Best effort: a socket that refuses an option still works, only less promptly.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // Asio has no portable options for the probe timing, so these three go through the native
    // descriptor. They take effect because keep_alive is on.
    int fd = socket.native_handle();
    int idle = kTcpKeepAliveIdleSeconds;
    int interval = kTcpKeepAliveIntervalSeconds;
    int probes = kTcpKeepAliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace

// Opens nothing and does not check the address; both happen in start(), which reports the errors.
TCPTransportListener::TCPTransportListener(asio::io_context& io, LogicalChannel channel, std::uint16_t port,
                                           std::string bindAddress)
    : io_(io),
      channel_(channel),
      bindAddress_(std::move(bindAddress)),
      strand_(asio::make_strand(io)),
      port_(port),
      label_("listener." + std::to_string(port))
{
}

// Closes the acceptor along with the object. Handlers still queued find their weak pointer empty,
// so no "stopped" report follows unless stop() ran and was reported before.
TCPTransportListener::~TCPTransportListener() = default;

// Gives the configured number until start() succeeds and the bound one from then on, also after
// stop().
std::uint16_t TCPTransportListener::port() const
{
    std::lock_guard lock(mutex_);
    return port_;
}

std::string TCPTransportListener::label() const
{
    std::lock_guard lock(mutex_);
    return label_;
}

// Looked up anew for each accepted connection, so a replacement applies from the next one.
// Connections that arrive while none is set are closed.
void TCPTransportListener::setOnConnection(ConnectionHandler handler)
{
    std::lock_guard lock(mutex_);
    onConnection_ = std::move(handler);
}

void TCPTransportListener::setOnStateChange(StateHandler handler)
{
    std::lock_guard lock(mutex_);
    onStateChange_ = std::move(handler);
}

std::string TCPTransportListener::failureReason(const error_code& ec) const
{
    auto port = std::to_string(port_);
    if (ec == boost::system::errc::address_in_use) return "port " + port + " is already in use";
    if (ec == boost::system::errc::permission_denied) return "permission denied for port " + port;
    return "port " + port + ": " + ec.message();
}

// The listener must already be owned by a shared_ptr, since the handlers reach it through
// weak_from_this(). Calling it again while started does nothing.
void TCPTransportListener::start()
{
    std::lock_guard lock(mutex_);
    if (started_) return;

    error_code ec;
    auto address = asio::ip::make_address(bindAddress_, ec);
    if (ec) throw TransportError::listenerFailed("invalid listen address " + bindAddress_);

    // Kept local until everything has worked: a throw closes it and leaves started_ false, so
    // start() can be tried again.
    tcp::acceptor acceptor(io_);
    ec = listenOn(acceptor, {address, port_});
    bool ipv6Missing = ec == boost::system::errc::address_family_not_supported ||
                       ec == boost::system::errc::address_not_available;
    // Only the wildcard address falls back to IPv4. A specific IPv6 address that is missing stays
    // an error, because listening elsewhere is not what was asked.
    if (ipv6Missing && address.is_v6() && address.is_unspecified())
        ec = listenOn(acceptor, {asio::ip::address_v4::any(), port_});
    if (ec) {
        auto reason = failureReason(ec);
        log().error("{}: cannot listen: {}", label_, reason);
        throw TransportError::listenerFailed(reason);
    }

    auto local = acceptor.local_endpoint(ec);
    // With port 0 this stores the number the system picked, so a stop() followed by start() asks
    // for that same port again.
    if (!ec) port_ = local.port();
    label_ = "listener." + std::to_string(port_);
    acceptor_.emplace(std::move(acceptor));
    started_ = true;
    auto generation = ++generation_;
    // Queued ahead of the first accept, so no connection is handed out before "ready".
    report(TransportListenerState::starting());
    report(TransportListenerState::ready());
    auto message = "listening on port " + std::to_string(port_) + " (" + description(channel_) + ")";
    // Posted like the reports, so the line appears after the state handler has seen "ready". The
    // label is copied because the listener may be gone by then.
    asio::post(strand_, [label = label_, message] { log().info("{}: {}", label, message); });
    acceptNext(generation);
}

void TCPTransportListener::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!started_) return;
        started_ = false;
        // Closing aborts a waiting accept, but one that has already succeeded may be queued with a
        // live socket. Started as 1, stopped as 2 and started again as 3, the listener drops an
        // accept that carries 1.
        ++generation_;
        if (acceptor_) {
            error_code ignored;
            acceptor_->close(ignored);
            acceptor_.reset();
        }
    }
    report(TransportListenerState::stopped());
}

// Needs an open acceptor. Each path that calls it does so once the previous accept has completed,
// so a single accept is outstanding.
void TCPTransportListener::acceptNext(std::uint64_t generation)
{
    acceptor_->async_accept(asio::bind_executor(
        strand_, [weak = weak_from_this(), generation](const error_code& ec, tcp::socket socket) {
            // A listener that is gone lets the socket close right here.
            if (auto self = weak.lock()) self->onAccepted(generation, ec, std::move(socket));
        }));
}

void TCPTransportListener::onAccepted(std::uint64_t generation, const error_code& ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted) return;
    ConnectionHandler handler;
    {
        std::unique_lock lock(mutex_);
        // Returning here destroys the socket parameter, which closes a connection that belongs to
        // an earlier run.
        if (generation != generation_ || !acceptor_) return;
        if (isPeerError(ec)) {
            acceptNext(generation);
            return;
        }
        if (isResourceShortage(ec)) {
            log().error("{}: accept failed ({}); retrying shortly", label_, ec.message());
            lock.unlock();
            retryAcceptLater(generation);
            return;
        }
        // Gives up for good. started_ stays true, so start() does nothing until stop() has been
        // called.
        if (ec) {
            auto reason = failureReason(ec);
            log().error("{}: accept failed: {}", label_, reason);
            error_code ignored;
            acceptor_->close(ignored);
            acceptor_.reset();
            lock.unlock();
            report(TransportListenerState::failed(reason));
            return;
        }
        // Armed before the handler runs and while the lock still protects the acceptor. The
        // handler is copied and called after the unlock, so it may call stop() or port() without a
        // deadlock.
        acceptNext(generation);
        handler = onConnection_;
    }
    // Without a receiver nobody would ever start or end the connection: drop it unserved.
    if (!handler) return;
    configureAccepted(socket);
    // The handler receives the only reference; if it keeps none, the connection is destroyed and
    // its socket closed.
    handler(std::make_shared<TCPTransportConnection>(std::move(socket)));
}

void TCPTransportListener::retryAcceptLater(std::uint64_t generation)
{
    auto timer = std::make_shared<asio::steady_timer>(io_, kAcceptRetryDelay);
    // The timer is captured by its own handler, which keeps it alive until it fires. stop() does
    // not cancel it; the generation check makes a late one do nothing.
    timer->async_wait(
        asio::bind_executor(strand_, [weak = weak_from_this(), generation, timer](const error_code&) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            if (generation == self->generation_ && self->acceptor_) self->acceptNext(generation);
        }));
}

// Only posts, so it may be called with mutex_ held.
void TCPTransportListener::report(const TransportListenerState& state)
{
    // The handler is looked up when the post runs, not when the state changes, and called without
    // the lock so that it may call back into the listener. The strand keeps reports in the order
    // they were posted.
    asio::post(strand_, [weak = weak_from_this(), state] {
        auto self = weak.lock();
        if (!self) return;
        StateHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->onStateChange_;
        }
        if (handler) handler(state);
    });
}

}  // namespace corvane
