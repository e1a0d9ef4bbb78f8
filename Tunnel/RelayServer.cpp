#include "Tunnel/RelayServer.h"

#include "Support/Bytes.h"
#include "Support/Log.h"
#include "Tunnel/LinkConstants.h"
#include "Tunnel/RelayLink.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <vector>

namespace corvane {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

spdlog::logger& log()
{
    return Log::category("relay");
}

}  // namespace

RelayServer::Options::Options()
    : greetingTimeout(link::kRelayGreetingTimeout),
      pairingTimeout(link::kRelayPairingTimeout),
      maxWaiting(link::kRelayMaxWaiting)
{
}

// One accepted socket, from its greeting until it is paired or dropped. Strand only.
class RelayServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(tcp::socket socket)
        : strand(asio::make_strand(socket.get_executor())), socket(std::move(socket)), timer(strand)
    {
    }

    void closeSocket()
    {
        asio::dispatch(strand, [self = shared_from_this()] {
            self->timer.cancel();
            error_code ignored;
            self->socket.close(ignored);
        });
    }

    asio::strand<asio::any_io_executor> strand;
    tcp::socket socket;
    asio::steady_timer timer;
    std::array<std::uint8_t, RelayGreeting::kFixedSize> fixed{};
    std::string token;
    std::uint8_t role = 0;
};

// Two paired sockets forwarding both ways on one strand.
class RelayServer::Pair : public std::enable_shared_from_this<Pair> {
public:
    Pair(const asio::any_io_executor& executor, std::shared_ptr<Connection> a, std::shared_ptr<Connection> b,
         std::weak_ptr<RelayServer> server)
        : strand_(asio::make_strand(executor)), server_(std::move(server))
    {
        ends_[0].socket = std::move(a->socket);
        ends_[1].socket = std::move(b->socket);
    }

    void start()
    {
        asio::dispatch(strand_, [self = shared_from_this()] {
            for (int i = 0; i < 2; ++i) {
                auto accept = std::make_shared<std::array<std::uint8_t, 1>>(std::array{link::kRelayAccepted});
                asio::async_write(
                    self->ends_[i].socket, asio::buffer(*accept),
                    asio::bind_executor(self->strand_, [self, accept, i](const error_code& ec, std::size_t) {
                        if (ec) return self->end();
                        self->forward(i, 1 - i);
                    }));
            }
        });
    }

    void stop()
    {
        asio::dispatch(strand_, [self = shared_from_this()] { self->end(); });
    }

private:
    struct End {
        tcp::socket socket;
        Bytes buffer = Bytes(link::kRelayForwardBuffer);
        bool finished = false;  // its reading side saw the end
    };

    // Reads from `from` wait for the write to `to`: one buffer per direction is all we hold.
    void forward(int from, int to)
    {
        if (ended_) return;
        auto self = shared_from_this();
        ends_[from].socket.async_read_some(
            asio::buffer(ends_[from].buffer),
            asio::bind_executor(strand_, [self, from, to](const error_code& ec, std::size_t size) {
                if (self->ended_) return;
                if (ec == asio::error::eof) {
                    self->ends_[from].finished = true;
                    error_code ignored;
                    self->ends_[to].socket.shutdown(tcp::socket::shutdown_send, ignored);
                    if (self->ends_[to].finished) self->end();
                    return;
                }
                if (ec) return self->end();
                asio::async_write(
                    self->ends_[to].socket, asio::buffer(self->ends_[from].buffer.data(), size),
                    asio::bind_executor(self->strand_, [self, from, to](const error_code& ec, std::size_t) {
                        if (ec) return self->end();
                        self->forward(from, to);
                    }));
            }));
    }

    void end()
    {
        if (ended_) return;
        ended_ = true;
        for (auto& end : ends_) {
            error_code ignored;
            end.socket.shutdown(tcp::socket::shutdown_both, ignored);
            end.socket.close(ignored);
        }
        if (auto server = server_.lock()) server->pairEnded(this);
    }

    asio::strand<asio::any_io_executor> strand_;
    std::weak_ptr<RelayServer> server_;
    std::array<End, 2> ends_{End{tcp::socket(strand_)}, End{tcp::socket(strand_)}};
    bool ended_ = false;
};

std::shared_ptr<RelayServer> RelayServer::create(const asio::any_io_executor& executor, Options options)
{
    return std::shared_ptr<RelayServer>(new RelayServer(executor, options));
}

RelayServer::RelayServer(const asio::any_io_executor& executor, Options options)
    : executor_(executor), options_(options), acceptor_(asio::make_strand(executor))
{
}

RelayServer::~RelayServer() = default;

void RelayServer::listen(const tcp::endpoint& endpoint)
{
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    {
        std::lock_guard lock(mutex_);
        port_ = acceptor_.local_endpoint().port();
    }
    asio::dispatch(acceptor_.get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->acceptNext();
    });
}

std::uint16_t RelayServer::port() const
{
    std::lock_guard lock(mutex_);
    return port_;
}

std::size_t RelayServer::waitingCount() const
{
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t RelayServer::pairedCount() const
{
    std::lock_guard lock(mutex_);
    return pairs_.size();
}

void RelayServer::acceptNext()
{
    acceptor_.async_accept(asio::make_strand(executor_), [weak = weak_from_this()](const error_code& ec,
                                                                                   tcp::socket socket) {
        auto self = weak.lock();
        if (!self || ec == asio::error::operation_aborted) return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->stopped_) return;
        }
        if (!ec) {
            auto connection = std::make_shared<Connection>(std::move(socket));
            {
                std::lock_guard lock(self->mutex_);
                self->greeting_[connection.get()] = connection;
            }
            asio::dispatch(connection->strand, [weak, connection] {
                connection->timer.expires_after(weak.lock() ? weak.lock()->options_.greetingTimeout
                                                            : std::chrono::milliseconds(0));
                connection->timer.async_wait([connection](const error_code& ec) {
                    if (!ec) connection->closeSocket();  // greeting too slow
                });
                asio::async_read(
                    connection->socket, asio::buffer(connection->fixed),
                    asio::bind_executor(connection->strand, [weak, connection](const error_code& ec,
                                                                               std::size_t) {
                        auto header = ec ? std::nullopt : RelayGreeting::parseHeader(connection->fixed);
                        auto self = weak.lock();
                        if (!header || !self) {
                            if (self) self->greeted(connection, 0, {});
                            return connection->closeSocket();
                        }
                        connection->role = header->role;
                        connection->token.resize(header->tokenSize);
                        asio::async_read(
                            connection->socket, asio::buffer(connection->token),
                            asio::bind_executor(
                                connection->strand, [weak, connection](const error_code& ec, std::size_t) {
                                    auto self = weak.lock();
                                    if (!self) return connection->closeSocket();
                                    if (ec) {
                                        self->greeted(connection, 0, {});
                                        return connection->closeSocket();
                                    }
                                    connection->timer.cancel();
                                    self->greeted(connection, connection->role, connection->token);
                                }));
                    }));
            });
        }
        self->acceptNext();
    });
}

// Role 0: the greeting failed; the connection only leaves the greeting table.
void RelayServer::greeted(const std::shared_ptr<Connection>& connection, std::uint8_t role,
                          const std::string& token)
{
    std::shared_ptr<Pair> pair;
    bool refuse = false;
    {
        std::lock_guard lock(mutex_);
        greeting_.erase(connection.get());
        if (role == 0 || stopped_) {
            refuse = role != 0;
        } else if (auto it = waiting_.find(token); it == waiting_.end()) {
            if (waiting_.size() >= options_.maxWaiting) {
                refuse = true;
            } else {
                waiting_.emplace(token, connection);
            }
        } else if (it->second->role == role) {
            refuse = true;  // that end is already here; the first one keeps its place
        } else {
            auto host = role == link::kRelayRoleHost ? connection : it->second;
            auto client = role == link::kRelayRoleHost ? it->second : connection;
            auto waiting = it->second;
            waiting_.erase(it);
            asio::post(waiting->strand, [waiting] { waiting->timer.cancel(); });
            pair = std::make_shared<Pair>(executor_, host, client, weak_from_this());
            pairs_.emplace(pair.get(), pair);
        }
    }
    if (role == 0) return;
    if (refuse) {
        auto refused = std::make_shared<std::array<std::uint8_t, 1>>(std::array{link::kRelayRefused});
        asio::async_write(
            connection->socket, asio::buffer(*refused),
            asio::bind_executor(connection->strand, [connection, refused](const error_code&, std::size_t) {
                connection->closeSocket();
            }));
        return;
    }
    if (pair) {
        log().info("relay paired a session");
        pair->start();
        return;
    }
    connection->timer.expires_after(options_.pairingTimeout);
    connection->timer.async_wait(asio::bind_executor(
        connection->strand, [weak = weak_from_this(), token, connection](const error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->expire(token, connection);
        }));
}

void RelayServer::expire(const std::string& token, const std::shared_ptr<Connection>& connection)
{
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(token);
        if (it == waiting_.end() || it->second != connection) return;
        waiting_.erase(it);
    }
    connection->closeSocket();
}

void RelayServer::pairEnded(const Pair* pair)
{
    std::shared_ptr<Pair> keep;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = pairs_.find(pair);
    if (it == pairs_.end()) return;
    keep = std::move(it->second);
    pairs_.erase(it);
}

void RelayServer::stop()
{
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::shared_ptr<Pair>> pairs;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        for (auto& [token, connection] : waiting_)
            connections.push_back(connection);
        for (auto& [raw, weak] : greeting_)
            if (auto connection = weak.lock()) connections.push_back(connection);
        for (auto& [raw, pair] : pairs_)
            pairs.push_back(pair);
        waiting_.clear();
        greeting_.clear();
    }
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        error_code ignored;
        self->acceptor_.close(ignored);
    });
    for (auto& connection : connections)
        connection->closeSocket();
    for (auto& pair : pairs)
        pair->stop();
}

}  // namespace corvane
