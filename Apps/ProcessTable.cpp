#include "Apps/ProcessTable.h"

#include "Apps/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Linux's TASK_COMM_LEN less the terminator.
constexpr std::size_t kCommLength = 15;

std::optional<pid_t> parsePid(const std::string& name)
{
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Session id from /proc/PID/stat: the comm field may hold spaces and parentheses, so parse after the last
// ')'.
pid_t sessionFromStat(const fs::path& statFile)
{
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    if (!(fields >> state >> ppid >> pgrp >> session)) return 0;
    return static_cast<pid_t>(session);
}

}  // namespace

std::optional<ProcessInfo> processInfo(pid_t pid, const fs::path& procRoot)
{
    const fs::path dir = procRoot / std::to_string(pid);
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
    ProcessInfo process;
    process.pid = pid;
    std::error_code ec;
    process.exe = fs::read_symlink(dir / "exe", ec).string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (process.exe.ends_with(kDeleted)) process.exe.resize(process.exe.size() - kDeleted.size());
    std::ifstream comm(dir / "comm");
    std::getline(comm, process.comm);
    process.session = sessionFromStat(dir / "stat");
    return process;
}

std::vector<ProcessInfo> listUserProcesses(const fs::path& procRoot)
{
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        auto pid = parsePid(it->path().filename().string());
        if (!pid) continue;
        if (auto process = processInfo(*pid, procRoot)) out.push_back(std::move(*process));
    }
    return out;
}

std::optional<fs::path> execProgram(const std::vector<std::string>& argv, std::string_view searchPath)
{
    std::size_t index = 0;
    if (!argv.empty() && fs::path(argv[0]).filename() == "env") {
        index = 1;
        while (index < argv.size() &&
               (argv[index].find('=') != std::string::npos || argv[index].starts_with('-'))) {
            ++index;
        }
    }
    if (index >= argv.size()) return std::nullopt;
    auto found = findExecutable(argv[index], searchPath);
    if (!found) return std::nullopt;
    std::error_code ec;
    auto canonical = fs::canonical(*found, ec);
    return ec ? *found : canonical;
}

bool runsProgram(const ProcessInfo& process, const fs::path& program)
{
    if (!process.exe.empty() && process.exe == program.string()) return true;
    const std::string name = program.filename().string();
    return !process.comm.empty() && process.comm == name.substr(0, kCommLength);
}

}  // namespace corvane
