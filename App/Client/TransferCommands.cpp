#include "App/Client/TransferCommands.h"

#include "App/Client/CommandOutput.h"
#include "App/Client/FileClient.h"
#include "Protocol/Json.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDirectoryRefusal = "directories cannot be downloaded directly";
constexpr std::string_view kDefaultHostDirectory = "~/Downloads";
constexpr auto kBarInterval = std::chrono::milliseconds(200);

std::string humanBytes(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string clock(double seconds)
{
    const auto s = static_cast<long long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// One line redrawn in place: bytes, rate and time left.
class ProgressBar {
public:
    ProgressBar(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}

    FileClient::ProgressHandler handler()
    {
        if (!enabled_) return {};
        started_ = std::chrono::steady_clock::now();
        last_ = {};
        return [this](const FileClient::Progress& p) { draw(p, false); };
    }
    void finish(const FileClient::Progress& p)
    {
        if (!enabled_) return;
        draw(p, true);
        err_ << "\n";
    }

private:
    void draw(const FileClient::Progress& p, bool force)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < kBarInterval) return;
        last_ = now;
        const double seconds = std::max(0.001, std::chrono::duration<double>(now - started_).count());
        const double rate = static_cast<double>(p.done) / seconds;
        const double left = rate > 0 ? static_cast<double>(p.total - p.done) / rate : 0;
        const int percent = p.total > 0 ? static_cast<int>(100 * p.done / p.total) : 100;
        err_ << "\r" << CommandOutput::printable(p.name) << "  " << percent << "%  " << humanBytes(p.done)
             << " / " << humanBytes(p.total) << "  " << humanBytes(rate) << "/s  ETA " << clock(left)
             << "\x1b[K" << std::flush;
    }

    std::ostream& err_;
    bool enabled_;
    std::chrono::steady_clock::time_point started_, last_;
};

struct Outcome {
    int status = kExitSuccess;
    void failed(int code) { status = std::max(status, code); }
};

}  // namespace

int runTransfers(const TransferRequest& request, ControlClient& control, std::uint16_t filePort,
                 std::chrono::milliseconds timeout, const ClientEnvironment& env)
{
    FileClient files(FileClient::Options{request.host, filePort, timeout});
    files.connect(control.sessionToken());
    ProgressBar bar(env.err, request.showBar);
    Outcome outcome;

    auto report = [&](const std::string& what, const std::exception& e, int code) {
        env.err << "corvane: " << CommandOutput::printable(what) << ": " << CommandOutput::printable(e.what())
                << "\n";
        outcome.failed(code);
    };
    // Only a host's verdict on one file lets the others go on; a broken connection ends the run.
    auto guarded = [&](const std::string& what, const std::function<void()>& body) {
        try {
            body();
        } catch (const ClientError& e) {
            report(what, e, kExitHostError);
        } catch (const std::system_error& e) {
            report(what, e, kExitHostError);
        }
    };

    if (request.upload) {
        std::vector<FileClient::UploadJob> jobs;
        for (const auto& path : request.paths) {
            const fs::path local(path);
            std::error_code ec;
            if (!fs::is_directory(local, ec)) {
                jobs.push_back({local, request.destDir});
                continue;
            }
            if (!request.recursive) {
                report(path, std::runtime_error("is a directory (use -r)"), kExitUsage);
                continue;
            }
            // The tree keeps its shape below the destination; its directories must exist on the host.
            const std::string base = request.destDir.value_or(std::string(kDefaultHostDirectory));
            for (fs::recursive_directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec)) {
                if (!it->is_regular_file()) continue;
                const auto parent = fs::relative(it->path().parent_path(), local.parent_path());
                jobs.push_back({it->path(), base + "/" + parent.string()});
            }
            if (ec) report(path, std::system_error(ec), kExitHostError);
        }
        files.uploadAll(
            jobs, request.conflict, [&] { return bar.handler(); },
            [&](const FileClient::UploadJob& job, const FileClient::Result* result,
                std::exception_ptr error) {
                guarded(job.local.string(), [&] {
                    if (error) std::rethrow_exception(error);
                    bar.finish({job.local.filename().string(), result->size, result->size});
                    env.out << "uploaded " << CommandOutput::printable(job.local.string()) << " -> "
                            << CommandOutput::printable(result->path) << " (" << result->size
                            << " bytes, sha256 " << result->sha256 << ")\n";
                });
            });
        return outcome.status;
    }

    std::function<void(const std::string&, const fs::path&)> fetch;
    auto fetchDirectory = [&](const std::string& remote, const fs::path& into) {
        auto listing = control.request("LIST_DIR", {{"path", remote}, {"showHidden", true}});
        if (listing.type != "DIR_CONTENT") throw ClientError("INTERNAL", "cannot list " + remote);
        const auto hostPath = stringValue(listing.data, "path").value_or(remote);
        const auto name = fs::path(hostPath).filename();
        const auto local = into / (name.empty() ? fs::path("root") : name);
        fs::create_directories(local);
        for (const auto& entry : listing.data.value("entries", nlohmann::json::array())) {
            auto child = stringValue(entry, "name");
            // Names from the host never climb out of the local directory.
            if (!child || child->find('/') != std::string::npos || *child == "." || *child == "..") continue;
            fetch((hostPath == "/" ? "" : hostPath) + "/" + *child, local);
        }
    };
    fetch = [&](const std::string& remote, const fs::path& into) {
        bool isDirectory = false;
        guarded(remote, [&] {
            try {
                auto result = files.download(remote, into, bar.handler());
                bar.finish({fs::path(result.path).filename().string(), result.size, result.size});
                env.out << "downloaded " << CommandOutput::printable(remote) << " -> "
                        << CommandOutput::printable(result.path) << " (" << result.size << " bytes, sha256 "
                        << result.sha256 << ")\n";
            } catch (const ClientError& e) {
                if (!request.recursive || e.message() != kDirectoryRefusal) throw;
                isDirectory = true;
            }
        });
        if (isDirectory) guarded(remote, [&] { fetchDirectory(remote, into); });
    };
    for (const auto& remote : request.paths)
        fetch(remote, request.toDirectory);
    return outcome.status;
}

}  // namespace corvane
