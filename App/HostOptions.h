#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// What the command line of corvane-host decides.
struct HostOptions {
    bool headless = false;
    std::optional<std::uint16_t> portBase;  // N, N+1, N+2 instead of 8900-8902
    std::string listenAddress = "::";
};

}  // namespace corvane
