#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    std::optional<std::string> workingDirectory;
};

// Starts the program directly (no shell) in a session of its own, with stdin, stdout and stderr on
// /dev/null, default signal handling and none of the host's other descriptors. A thread of its own
// waits for exactly this child, so it never lingers as a zombie and no other child's status is taken.
// Throws HostError internal with the system's text when the program cannot be started.
pid_t spawnDetached(const SpawnRequest& request);

}  // namespace corvane
