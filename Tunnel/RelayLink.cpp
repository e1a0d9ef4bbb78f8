#include "Tunnel/RelayLink.h"

#include "Tunnel/TcpByteLink.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/TunnelOnce.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>

namespace corvane {

namespace RelayGreeting {

std::optional<Bytes> encode(const std::string& token, bool isHost)
{
    if (token.size() > link::kRelayMaxTokenSize) return std::nullopt;
    Bytes greeting(link::kRelayMagic.begin(), link::kRelayMagic.end());
    greeting.push_back(isHost ? link::kRelayRoleHost : link::kRelayRoleClient);
    greeting.push_back(static_cast<std::uint8_t>(token.size()));
    greeting.insert(greeting.end(), token.begin(), token.end());
    return greeting;
}

std::optional<Header> parseHeader(ByteView fixed)
{
    if (fixed.size() < kFixedSize) return std::nullopt;
    if (!std::equal(link::kRelayMagic.begin(), link::kRelayMagic.end(), fixed.begin())) return std::nullopt;
    auto role = fixed[4];
    if (role != link::kRelayRoleHost && role != link::kRelayRoleClient) return std::nullopt;
    return Header{role, fixed[5]};
}

}  // namespace RelayGreeting

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The state of one connectRelay call; the strand plays "corvane.tunnel.relay.connect".
struct RelayConnect : std::enable_shared_from_this<RelayConnect> {
    RelayConnect(const asio::any_io_executor& executor, std::string host, TCPByteLink::ConnectCompletion done)
        : strand(asio::make_strand(executor)),
          resolver(strand),
          socket(strand),
          timer(strand),
          host(std::move(host)),
          completion(std::move(done))
    {
    }

    void fail(ErrorPtr error)
    {
        if (!once.fire()) return;
        timer.cancel();
        resolver.cancel();
        error_code ignored;
        socket.close(ignored);
        completion(std::move(error), nullptr);
    }

    void failSignaling(const error_code& ec)
    {
        if (ec == asio::error::operation_aborted) return;  // the timeout or another outcome came first
        fail(std::make_exception_ptr(TunnelError::signaling(ec.message())));
    }

    void configure()
    {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.set_option(asio::socket_base::keep_alive(true), ignored);
        int idle = static_cast<int>(link::kRelayKeepaliveIdle.count());
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    }

    void readReply()
    {
        socket.async_read_some(
            asio::buffer(reply), [self = shared_from_this()](const error_code& ec, std::size_t size) {
                if (ec == asio::error::operation_aborted || self->once.fired()) return;
                if (ec || size == 0)
                    return self->fail(std::make_exception_ptr(TunnelError::signaling("relay")));
                if (self->reply[0] != link::kRelayAccepted)
                    return self->fail(std::make_exception_ptr(TunnelError::server("RELAY_REJECTED")));
                if (!self->once.fire()) return;
                self->timer.cancel();
                // Whatever followed the reply byte is already the peer's tunnel data.
                Bytes early(self->reply.begin() + 1, self->reply.begin() + static_cast<std::ptrdiff_t>(size));
                auto link = TCPByteLink::create(std::move(self->socket), self->host, std::move(early));
                self->completion(nullptr, std::move(link));
            });
    }

    asio::strand<asio::any_io_executor> strand;
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer timer;
    std::string host;
    TCPByteLink::ConnectCompletion completion;
    TunnelOnce once;
    Bytes greeting;
    Bytes reply = Bytes(link::kRelayReplyReadMax);
};

}  // namespace

void TCPByteLink::connectRelay(const asio::any_io_executor& executor, const std::string& host, int port,
                               const std::string& token, bool isHost, std::chrono::milliseconds timeout,
                               ConnectCompletion completion)
{
    auto state = std::make_shared<RelayConnect>(executor, host, std::move(completion));
    auto greeting = RelayGreeting::encode(token, isHost);
    if (port < 1 || port > 65535) port = link::kRelayFallbackPort;
    asio::dispatch(state->strand, [state, greeting = std::move(greeting), port, timeout] {
        if (!greeting) {
            state->fail(std::make_exception_ptr(TunnelError::protocolError("relay token")));
            return;
        }
        state->greeting = *greeting;
        state->timer.expires_after(timeout);
        state->timer.async_wait([state](const error_code& ec) {
            if (!ec) state->fail(std::make_exception_ptr(TunnelError::timeout()));
        });
        state->resolver.async_resolve(
            state->host, std::to_string(port),
            [state](const error_code& ec, tcp::resolver::results_type results) {
                if (ec) return state->failSignaling(ec);
                asio::async_connect(state->socket, results,
                                    [state](const error_code& ec, const tcp::endpoint&) {
                                        if (ec) return state->failSignaling(ec);
                                        if (state->once.fired()) return;
                                        state->configure();
                                        asio::async_write(state->socket, asio::buffer(state->greeting),
                                                          [state](const error_code& ec, std::size_t) {
                                                              if (ec) return state->failSignaling(ec);
                                                              state->readReply();
                                                          });
                                    });
            });
    });
}

}  // namespace corvane
