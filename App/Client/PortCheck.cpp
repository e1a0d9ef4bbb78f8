#include "App/Client/PortCheck.h"

#include "Network/LogicalChannel.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvane {

namespace asio = boost::asio;

namespace {

// Empty string when reachable, else the reason.
std::string tryConnect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::socket socket(io);
    std::string failure;
    bool finished = false;
    resolver.async_resolve(
        host, std::to_string(port), [&](const boost::system::error_code& ec, auto results) {
            if (ec) {
                failure = ec.message();
                finished = true;
                return;
            }
            asio::async_connect(socket, results,
                                [&](const boost::system::error_code& connectError, const auto&) {
                                    failure = connectError ? connectError.message() : "";
                                    finished = true;
                                });
        });
    io.run_for(timeout);
    const bool timedOut = !finished;
    // Let cancelled handlers run before their captures go away.
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return timedOut ? "timed out" : failure;
}

}  // namespace

std::vector<PortReport> checkPorts(const std::string& host, std::uint16_t portBase,
                                   std::chrono::milliseconds timeout)
{
    std::vector<PortReport> reports;
    for (auto channel : kAllLogicalChannels) {
        const auto port =
            static_cast<std::uint16_t>(portBase + (rawValue(channel) - rawValue(LogicalChannel::control)));
        reports.push_back({description(channel), port, tryConnect(host, port, timeout)});
    }
    return reports;
}

}  // namespace corvane
