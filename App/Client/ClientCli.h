#pragma once

#include "App/Client/SecretInput.h"

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

// Exit statuses scripts rely on.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitHostError = 1;   // the host answered ERROR; "CODE: message" on stderr
inline constexpr int kExitUsage = 2;       // bad command line or input
inline constexpr int kExitConnection = 3;  // no connection, no answer in time, protocol violation

// What the command line reaches outside itself; tests pass their own.
struct ClientEnvironment {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    std::function<std::optional<std::string>(const std::string& name)> variable;
    std::function<bool()> stdinIsTerminal;
    std::function<SecretText(std::string_view prompt)> promptSecret;
    std::string machineName;  // shown to the host as "corvane CLI on <machineName>"
    std::string version;
};

// The process's own streams, environment, terminal and host name.
ClientEnvironment processEnvironment(std::string version);

// Runs `corvane [options] COMMAND ...` and returns the exit status.
int runClient(int argc, const char* const* argv, const ClientEnvironment& environment);

}  // namespace corvane
