#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct PortReport {
    std::string channel;  // "control(8900)"
    std::uint16_t port = 0;
    std::string failure;  // empty when reachable
};

// Tries a TCP connect to each of the host's three ports in turn.
std::vector<PortReport> checkPorts(const std::string& host, std::uint16_t portBase,
                                   std::chrono::milliseconds timeout);

}  // namespace corvane
