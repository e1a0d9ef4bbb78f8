#pragma once

#include "support/XSession.h"

#include <string>

namespace corvane::bench {

struct HostFigures {
    int samples = 0;   // decoded frames whose painted time was read back
    int misreads = 0;  // decoded frames whose stamp failed its check
    double p50Ms = 0;  // paint to decoded frame
    double p99Ms = 0;
    double fps = 0;             // video frames received while the window changes at 60 fps
    double cpuMsPerFrame = 0;   // of the host process
    double idleCpuPercent = 0;  // of one core, host process, window still
    double idleFps = 0;
};

// The real corvane-host on `session`, a 1920x1080 window painting its paint time at 60 fps,
// streamed over loopback and decoded here with libavcodec; then a still window for `idleSeconds`.
// A non-empty `cpus` (taskset -c syntax) confines the host to those processors.
HostFigures measureHost(const testing::XSession& session, int seconds, int idleSeconds,
                        const std::string& cpus = {});

}  // namespace corvane::bench
