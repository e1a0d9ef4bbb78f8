#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane {

// "host:port", with IPv6 literals in brackets.
inline std::string formatEndpoint(const std::string& host, std::uint16_t port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Runs `io` until `done` or the deadline; false on timeout.
inline bool runIoUntil(boost::asio::io_context& io, std::chrono::steady_clock::time_point deadline,
                       const bool& done)
{
    io.restart();
    while (!done) {
        if (io.run_one_until(deadline) == 0) break;
    }
    return done;
}

}  // namespace corvane
