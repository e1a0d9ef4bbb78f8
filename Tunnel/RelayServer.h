#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// The relay's server side: pairs a host and a client that greet with the same token, answers both
// with the accept byte and then forwards bytes both ways, one bounded buffer per direction (a slow
// reader stalls its sender instead of filling our memory). It never sees plaintext.
class RelayServer : public std::enable_shared_from_this<RelayServer> {
public:
    struct Options {
        std::chrono::milliseconds greetingTimeout;
        std::chrono::milliseconds pairingTimeout;
        std::size_t maxWaiting;
        Options();
    };

    static std::shared_ptr<RelayServer> create(const boost::asio::any_io_executor& executor,
                                               Options options = {});
    ~RelayServer();

    // Throws boost::system::system_error when the address cannot be bound.
    void listen(const boost::asio::ip::tcp::endpoint& endpoint);
    std::uint16_t port() const;
    // Stops accepting and ends every waiting and paired connection.
    void stop();

    std::size_t waitingCount() const;
    std::size_t pairedCount() const;

    class Connection;
    class Pair;

private:
    RelayServer(const boost::asio::any_io_executor& executor, Options options);

    void acceptNext();
    void greeted(const std::shared_ptr<Connection>& connection, std::uint8_t role, const std::string& token);
    void expire(const std::string& token, const std::shared_ptr<Connection>& connection);
    void pairEnded(const Pair* pair);

    const boost::asio::any_io_executor executor_;
    const Options options_;
    boost::asio::ip::tcp::acceptor acceptor_;

    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint16_t port_ = 0;
    std::map<std::string, std::shared_ptr<Connection>> waiting_;  // by token, one end greeted
    std::map<const Pair*, std::shared_ptr<Pair>> pairs_;
    std::map<const Connection*, std::weak_ptr<Connection>> greeting_;
};

}  // namespace corvane
