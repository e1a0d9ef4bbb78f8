/*
 * Finds ports for test servers by binding to them on loopback and closing the socket again.
 * Nothing is reserved, so another process can take a port between the check and its use.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace corvane::testing {

// A failure to create the socket also counts as not free.
inline bool portIsFree(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// A base N such that N, N+1 and N+2 are free on loopback right now.
inline std::uint16_t freePortBase()
{
    std::mt19937 rng(std::random_device{}());
    // The upper bound leaves room for the two following ports: 60000 gives 60002 at most, within
    // 16 bits.
    std::uniform_int_distribution<int> pick(20000, 60000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto base = static_cast<std::uint16_t>(pick(rng));
        if (portIsFree(base) && portIsFree(base + 1) && portIsFree(base + 2)) return base;
    }
    throw std::runtime_error("no three consecutive free ports found");
}

}  // namespace corvane::testing
