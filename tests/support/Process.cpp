/*
 * Runs programs for tests and captures their output in files inside a fresh temporary directory.
 * ChildProcess spawns in its constructor, wait() polls for the exit and keeps the status, and the
 * destructor kills what is still running and removes the directory. run() wraps these steps for a
 * program that is expected to end by itself. waitForPort() is for servers, which are ready only
 * when they accept connections.
 */
#include "support/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::testing {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path makeTempDir()
{
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and templ then holds
    // the real name.
    std::string templ = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extraEnv,
                           const std::vector<std::string>& unsetEnv)
    : dir_(makeTempDir())
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removals come before additions, so a name given in both lists ends up set to the value from
    // extraEnv.
    for (const auto& name : unsetEnv)
        env.erase(name);
    for (const auto& [k, v] : extraEnv)
        env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    // Pointers are taken only once envStrings is complete; growing that vector would move the
    // strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that reads it sees end of file instead of waiting on
    // the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    int rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(std::string("posix_spawn ") + argv.at(0) + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void ChildProcess::signal(int sig) const
{
    // After the child is reaped its PID may belong to another process, so nothing is sent.
    if (!reaped_) ::kill(pid_, sig);
}

// Returns nullopt on timeout and leaves the child running. The exit is checked before the
// deadline, so a zero timeout works as a poll, and later calls return the stored status.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // Death by a signal is mapped as shells do: SIGKILL, number 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string ChildProcess::stdoutText() const
{
    return readAll(dir_ / "stdout");
}
std::string ChildProcess::stderrText() const
{
    return readAll(dir_ / "stderr");
}

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
              std::chrono::milliseconds timeout)
{
    ChildProcess child(argv, extraEnv);
    RunResult result;
    auto status = child.wait(timeout);
    // -1 means the timeout passed. The output read below is what was written so far, and the child
    // is killed when this function returns.
    result.status = status.value_or(-1);
    result.out = child.stdoutText();
    result.err = child.stderrText();
    return result;
}

bool waitForPort(std::uint16_t port, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        // Pauses between attempts, since a refused loopback connection returns at once and the
        // loop would otherwise spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TempDir::TempDir() : path_(makeTempDir()) {}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace corvane::testing
