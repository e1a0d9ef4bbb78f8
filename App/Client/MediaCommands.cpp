#include "App/Client/MediaCommands.h"

#include "App/Client/ClientCli.h"
#include "App/Client/CommandOutput.h"
#include "Network/MediaFrame.h"
#include "Network/RemoteInput.h"
#include "Protocol/Json.h"
#include "Protocol/Rect.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <variant>
#include <vector>

extern char** environ;

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStatsInterval = std::chrono::seconds(1);
constexpr auto kInfoWait = std::chrono::seconds(10);
constexpr std::uint8_t kMouseClick = 3;
constexpr std::uint8_t kKeyText = 3;

// Where the Annex B bytes go: a file written under a temporary name and renamed when complete,
// standard output, or ffplay's standard input. ffplay is told not to probe, so that the first
// frame shows at once even when the window then stays still (no further frames come).
class StreamSink {
public:
    explicit StreamSink(const StreamRequest& request)
    {
        if (request.play) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
            std::vector<std::string> args{
                "ffplay",           "-fflags", "nobuffer",  "-flags", "low_delay", "-probesize", "32",
                "-analyzeduration", "0",       "-autoexit", "-f",     "h264",      "-"};
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            const int rc = ::posix_spawnp(&player_, "ffplay", &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            ::close(fds[0]);
            if (rc != 0) {
                ::close(fds[1]);
                throw std::runtime_error("cannot start ffplay: " + std::string(std::strerror(rc)));
            }
            fd_ = fds[1];
        } else if (request.output && *request.output != "-") {
            path_ = *request.output;
            temp_ = path_ + ".partial";
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd_ < 0) throw std::runtime_error("cannot write " + temp_ + ": " + std::strerror(errno));
        } else {
            fd_ = STDOUT_FILENO;
            owned_ = false;
        }
    }
    ~StreamSink() { finish(false); }

    // False once the reader is gone (the player closed).
    bool write(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Completes the file (renamed into place when `keep`), or lets the player drain and exit.
    void finish(bool keep)
    {
        if (fd_ < 0) return;
        if (!path_.empty() && keep && ::fsync(fd_) != 0) keep = false;
        if (owned_) ::close(fd_);
        fd_ = -1;
        if (!path_.empty()) {
            std::error_code ignored;
            if (keep)
                std::filesystem::rename(temp_, path_, ignored);
            else
                std::filesystem::remove(temp_, ignored);
        }
        if (player_ > 0) {
            int status = 0;
            ::waitpid(player_, &status, 0);
            player_ = -1;
        }
    }

private:
    int fd_ = -1;
    bool owned_ = true;
    std::string path_, temp_;
    pid_t player_ = -1;
};

nlohmann::json streamOptions(const StreamRequest& request)
{
    nlohmann::json options = nlohmann::json::object();
    if (request.fps) options["fps"] = *request.fps;
    if (request.bitrateKbps) options["bitrateKbps"] = *request.bitrateKbps;
    if (request.maxSize) {
        unsigned width = 0, height = 0;
        char rest = 0;
        if (std::sscanf(request.maxSize->c_str(), "%ux%u%c", &width, &height, &rest) != 2 || width == 0 ||
            height == 0 || width > 100'000 || height > 100'000)
            throw std::invalid_argument("--max-size must be WIDTHxHEIGHT, e.g. 1280x720");
        options["maxWidth"] = width;
        options["maxHeight"] = height;
    }
    return options;
}

// A close notice: reported; the window closing or the host stopping is a normal end.
int closed(const MediaClient::Frame& frame, std::ostream& err)
{
    auto notice = JSON::parseObject(frame.payload).value_or(nlohmann::json::object());
    const auto reason = stringValue(notice, "reason").value_or("");
    err << "stream ended: " << CommandOutput::printable(reason) << ": "
        << CommandOutput::printable(stringValue(notice, "message").value_or("")) << "\n";
    return reason == "WINDOW_CLOSED" || reason == "SESSION_ENDED" ? kExitSuccess : kExitHostError;
}

// The window frame from the first stream information, or the exit status when the stream ends first.
std::variant<Rect, int> waitForFrame(MediaClient& media, std::ostream& err)
{
    const auto deadline = Clock::now() + kInfoWait;
    while (auto frame = media.read(deadline)) {
        if (frame->type == rawValue(MediaFrameType::close)) return closed(*frame, err);
        if (frame->type != rawValue(MediaFrameType::info)) continue;
        auto info = JSON::parseObject(frame->payload).value_or(nlohmann::json::object());
        const auto& window = info.contains("windowFrame") ? info["windowFrame"] : nlohmann::json::object();
        Rect rect{doubleValue(window, "x").value_or(0), doubleValue(window, "y").value_or(0),
                  doubleValue(window, "width").value_or(0), doubleValue(window, "height").value_or(0)};
        if (rect.width > 0 && rect.height > 0) return rect;
    }
    throw ConnectionError(ConnectionError::Kind::timeout, media.endpoint(),
                          "waiting for the stream to start");
}

// Sends an input frame and waits until the host has read it (its ping echo follows it).
int sendInput(MediaClient& media, std::uint8_t type, const Bytes& payload)
{
    media.send(type, 0, payload);
    const Bytes marker{0x43, 0x56};
    media.send(rawValue(MediaFrameType::ping), 1, marker);
    const auto deadline = Clock::now() + kInfoWait;
    while (auto frame = media.read(deadline))
        if (frame->type == rawValue(MediaFrameType::ping) && frame->payload == marker) return kExitSuccess;
    throw ConnectionError(ConnectionError::Kind::timeout, media.endpoint(),
                          "waiting for the host to take the input");
}

}  // namespace

void checkStreamRequest(const StreamRequest& request)
{
    streamOptions(request);
}

int runStream(MediaClient& media, const std::string& sessionToken, const StreamRequest& request,
              std::ostream& out, std::ostream& err)
{
    (void)out;
    auto options = streamOptions(request);
    // A player that quits must end the stream, not the process.
    ::signal(SIGPIPE, SIG_IGN);
    StreamSink sink(request);
    const auto streamId = media.open(sessionToken, request.windowId, options);
    err << "stream " << streamId << " of window " << request.windowId << "\n";

    const auto started = Clock::now();
    const auto end = request.durationSeconds
                         ? started + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(*request.durationSeconds))
                         : Clock::time_point::max();
    auto nextStats = started + kStatsInterval;
    std::size_t frames = 0, bytes = 0;
    int width = 0, height = 0;
    while (true) {
        const auto now = Clock::now();
        if (now >= end) break;
        if (now >= nextStats) {
            err << "fps " << frames << "  bitrate " << bytes * 8 / 1000 << " kbit/s  video " << width << "x"
                << height << "\n";
            frames = bytes = 0;
            nextStats += kStatsInterval;
        }
        auto frame = media.read(std::min(end, nextStats));
        if (!frame) continue;
        if (frame->type == rawValue(MediaFrameType::close)) {
            sink.finish(true);
            return closed(*frame, err);
        }
        if (frame->type == rawValue(MediaFrameType::info)) {
            auto info = JSON::parseObject(frame->payload).value_or(nlohmann::json::object());
            width = static_cast<int>(integerValue(info, "videoWidth", 0, 1 << 16).value_or(0));
            height = static_cast<int>(integerValue(info, "videoHeight", 0, 1 << 16).value_or(0));
            continue;
        }
        if (frame->type != rawValue(MediaFrameType::video) || frame->payload.empty()) continue;
        ++frames;
        bytes += frame->payload.size() - 1;
        if (!sink.write(frame->payload.data() + 1, frame->payload.size() - 1)) {
            err << "the player closed\n";
            break;
        }
    }
    media.close();
    sink.finish(true);
    return kExitSuccess;
}

int runClick(MediaClient& media, const std::string& sessionToken, std::uint32_t windowId, double x, double y,
             std::ostream& err)
{
    media.open(sessionToken, windowId);
    auto frame = waitForFrame(media, err);
    if (auto* status = std::get_if<int>(&frame)) return *status;
    const auto& rect = std::get<Rect>(frame);
    RemoteMouseEvent click{
        kMouseClick, 0, static_cast<float>(x / rect.width), static_cast<float>(y / rect.height), {}};
    return sendInput(media, rawValue(MediaFrameType::mouse), encode(click));
}

int runType(MediaClient& media, const std::string& sessionToken, std::uint32_t windowId,
            const std::string& text, std::ostream& err)
{
    media.open(sessionToken, windowId);
    auto frame = waitForFrame(media, err);
    if (auto* status = std::get_if<int>(&frame)) return *status;
    return sendInput(media, rawValue(MediaFrameType::key), encode(RemoteKeyEvent{kKeyText, 0, {}, text}));
}

}  // namespace corvane
