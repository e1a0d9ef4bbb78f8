#include "Apps/ProcessSpawner.h"

#include "Protocol/HostError.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace corvane {

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
    posix_spawnattr_t attr;
    Attributes() { posix_spawnattr_init(&attr); }
    ~Attributes() { posix_spawnattr_destroy(&attr); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

[[noreturn]] void fail(int error)
{
    throw HostError(ErrorCode::internal, std::strerror(error));
}

void check(int result)
{
    if (result != 0) fail(result);
}

}  // namespace

pid_t spawnDetached(const SpawnRequest& request)
{
    if (request.argv.empty() || request.argv.front().empty())
        throw HostError(ErrorCode::internal, "launch failed");

    FileActions files;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        check(posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null",
                                               fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
    }
    // Host sockets and files must not leak into the application, whether or not they carry CLOEXEC.
    check(posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1));
    if (request.workingDirectory) {
        check(posix_spawn_file_actions_addchdir_np(&files.actions, request.workingDirectory->c_str()));
    }

    Attributes attributes;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t all;
    sigfillset(&all);
    check(posix_spawnattr_setsigmask(&attributes.attr, &empty));
    check(posix_spawnattr_setsigdefault(&attributes.attr, &all));
    check(posix_spawnattr_setflags(&attributes.attr,
                                   POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<char*> argv;
    for (const auto& arg : request.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    check(posix_spawnp(&pid, argv[0], &files.actions, &attributes.attr, argv.data(), environ));

    // waitpid on this pid only: other parts of the host (and tests) reap their own children.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

}  // namespace corvane
