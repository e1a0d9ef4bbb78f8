#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct ProcessInfo {
    pid_t pid = 0;
    std::string exe;   // target of /proc/PID/exe, empty when unreadable
    std::string comm;  // kernel's short name (at most 15 bytes)
    pid_t session = 0;
};

// Processes of the current user (other users' applications are not "running" for this host).
std::vector<ProcessInfo> listUserProcesses(const std::filesystem::path& procRoot = "/proc");
std::optional<ProcessInfo> processInfo(pid_t pid, const std::filesystem::path& procRoot = "/proc");

// The program an Exec line really runs: its first word looked up on PATH, skipping an "env" prefix
// with its VAR=value assignments. None when it is not found.
std::optional<std::filesystem::path> execProgram(const std::vector<std::string>& argv,
                                                 std::string_view searchPath);

// A process runs `program` when its executable is that file (symlinks resolved) or, for scripts whose
// executable is the interpreter, when its short name is the program's file name cut to 15 bytes.
bool runsProgram(const ProcessInfo& process, const std::filesystem::path& program);

}  // namespace corvane
