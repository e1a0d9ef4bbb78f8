#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// A child process started without a shell, its stdout and stderr going to files in a temp dir.
// Destruction kills it (SIGKILL) if it still runs, so a failing test never leaves it behind.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& extraEnv = {},
                 const std::vector<std::string>& unsetEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Exit status (or 128 + signal), or nullopt on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    std::string stdoutText() const;
    std::string stderrText() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::filesystem::path dir_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs to completion (killed after the timeout, status then -1).
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Polls until a TCP connect to 127.0.0.1:port succeeds.
bool waitForPort(std::uint16_t port, std::chrono::milliseconds timeout);

// A fresh directory under the system temp dir, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace corvane::testing
