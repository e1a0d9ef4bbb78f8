#pragma once

#include "App/Client/ClientCli.h"
#include "App/Client/ControlClient.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct TransferRequest {
    std::string host;
    bool upload = true;
    std::vector<std::string> paths;      // local files (upload) or host paths (download)
    std::optional<std::string> destDir;  // upload: host directory; none is the host's default
    std::string conflict = "rename";
    std::string toDirectory = ".";  // download: local directory
    bool recursive = false;
    bool showBar = false;  // a progress bar on the error stream instead of plain lines
};

// Runs every transfer on one file connection opened with the control client's session. A failed
// file is reported and the others still run; the status is that of the worst failure.
int runTransfers(const TransferRequest& request, ControlClient& control, std::uint16_t filePort,
                 std::chrono::milliseconds timeout, const ClientEnvironment& env);

}  // namespace corvane
