/*
 * Starts a host process, streams a window from it over loopback and works out how long a painted
 * frame takes to reach a decoded picture here. The window paints the current monotonic time into
 * its pixels, the decoder turns the received video back into pictures, and the stamp read from the
 * luma plane is subtracted from the time at which decoding finished. The host's CPU time comes
 * from /proc, so decoding in this process does not count towards it. A second pass with a still
 * window gives the idle cost. Both passes use the same host but a new window and new connections.
 */
#include "bench/GlassToGlass.h"

#include "App/Client/ClientAuth.h"
#include "App/Client/ControlClient.h"
#include "App/Client/MediaClient.h"
#include "Capture/FfmpegHandles.h"
#include "Network/MediaFrame.h"
#include "support/FreePorts.h"
#include "support/Process.h"

#include <time.h>
#include <unistd.h>

#include <signal.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// As the test window paints them.
constexpr int kStampBits = 32;
// In pixels. 32 blocks of 24 make each stamp row 768 pixels wide, and the two rows take up 48
// lines.
constexpr int kStampBlock = 24;

std::uint32_t monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(std::uint64_t(now.tv_sec) * 1000000 +
                                      std::uint64_t(now.tv_nsec) / 1000);
}

// utime + stime of a process, in seconds.
double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in the second field is wrapped in parentheses and may itself hold spaces or
    // a ')', so fields can be counted reliably only after the last one.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 because the text now begins with the third field of the stat line.
    // Fields 14 and 15 are user and system time in clock ticks: 150 + 50 ticks at 100 per second
    // make 2.0 s.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::optional<std::uint32_t> readStamp(const AVFrame& frame)
{
    // A picture smaller than 768x48 cannot hold the whole stamp, and reading it would run past the
    // plane.
    if (frame.width < kStampBits * kStampBlock || frame.height < 2 * kStampBlock) return std::nullopt;
    std::uint32_t rows[2] = {0, 0};
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < kStampBits; ++i) {
            // Samples the middle of each block, at x = 12, 36, 60 and so on, as far as possible
            // from the edges that compression blurs.
            const int x = i * kStampBlock + kStampBlock / 2;
            const int y = row * kStampBlock + kStampBlock / 2;
            // The first block is the highest bit. Lines are linesize bytes apart, which can be
            // more than the picture's width.
            rows[row] = (rows[row] << 1) | (frame.data[0][y * frame.linesize[0] + x] > 128 ? 1u : 0u);
        }
    // The second row holds the inverse of the first, so a single misread bit in either row makes
    // the stamp invalid instead of giving a wrong time.
    if (rows[0] != ~rows[1]) return std::nullopt;
    return rows[0];
}

class Decoder {
public:
    Decoder()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec == nullptr) throw std::runtime_error("no H.264 decoder");
        context_.reset(avcodec_alloc_context3(codec));
        // Asks for pictures as soon as they are ready, since any delay in the decoder would be
        // added to the measured latency.
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->thread_count = 1;  // frame threads would hold frames back
        if (avcodec_open2(context_.get(), codec, nullptr) < 0)
            throw std::runtime_error("cannot open decoder");
    }

    // Calls `onFrame` for every picture the access unit completes.
    template <typename OnFrame>
    void decode(ByteView accessUnit, OnFrame onFrame)
    {
        // The packet only borrows the caller's bytes, so the view must stay valid for the whole
        // call. FFmpeg's field is not const, hence the cast.
        packet_->data = const_cast<std::uint8_t*>(accessUnit.data());
        packet_->size = static_cast<int>(accessUnit.size());
        // An access unit that the decoder refuses is skipped, and onFrame is not called for it.
        if (avcodec_send_packet(context_.get(), packet_.get()) < 0) return;
        // One packet may yield no picture or several, so this reads until the decoder has none
        // left. The frame is reused, so onFrame must not keep a reference to it.
        while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
            onFrame(*frame_);
            av_frame_unref(frame_.get());
        }
    }

private:
    ffmpeg::CodecContextPtr context_;
    ffmpeg::PacketPtr packet_{av_packet_alloc()};
    ffmpeg::FramePtr frame_{av_frame_alloc()};
};

std::unique_ptr<testing::ChildProcess> openWindow(const testing::XSession& session,
                                                  std::vector<std::string> args, std::uint32_t& id)
{
    args.insert(args.begin(), {CORVANE_TEST_WINDOW, "--size", "1920x1080"});
    auto app = session.spawn(args);
    testing::eventually([&] {
        const std::string out = app->stdoutText();
        if (out.find('\n') == std::string::npos) return false;
        id = static_cast<std::uint32_t>(std::stoul(out));
        return true;
    });
    std::this_thread::sleep_for(500ms);  // mapped and painting
    return app;
}

// The members are connected in a fixed order: media.open() needs the session token, which is read
// after the control channel's hello. The media port is the one after the control port.
struct Session {
    ControlClient control;
    MediaClient media;

    Session(std::uint16_t base, const std::string& password, std::uint32_t window)
        : control({"127.0.0.1", base, 10s}), media({"127.0.0.1", static_cast<std::uint16_t>(base + 1), 10s})
    {
        control.connect();
        control.hello(ClientAuth::passwordKey(password));
        media.open(control.sessionToken(), window, {{"fps", 60}, {"bitrateKbps", 8000}});
    }
};

double percentile(std::vector<double>& values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // With 10 values, p = 0.50 picks index 5, the sixth smallest. p = 1.0 would give index 10, so
    // the index is limited to the last element.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

}  // namespace

HostFigures measureHost(const testing::XSession& session, int seconds, int idleSeconds,
                        const std::string& cpus)
{
    HostFigures figures;
    auto shown = session.run({CORVANE_HOST_BINARY, "password", "show"});
    const std::string password = shown.out.substr(0, 6);
    const auto base = testing::freePortBase();
    std::vector<std::string> command = {CORVANE_HOST_BINARY, "--headless",  "--listen",
                                        "127.0.0.1",         "--port-base", std::to_string(base)};
    // taskset replaces itself with the host, so the process measured is still the host.
    if (!cpus.empty()) command.insert(command.begin(), {testing::which("taskset"), "-c", cpus});
    auto host = session.spawn(command);
    if (!testing::waitForPort(base, 20s)) throw std::runtime_error("the host did not start");

    {
        // The block ends this window and its connections before the idle pass opens its own.
        std::uint32_t id = 0;
        auto app = openWindow(session, {"--fps", "60", "--stamp"}, id);
        Session stream(base, password, id);
        Decoder decoder;
        std::vector<double> latencies;
        const auto warm = Clock::now() + 1s;  // past the first keyframe and the encoder's warm-up
        // These pictures are not measured but must still be decoded, because later H.264 frames
        // refer to earlier ones.
        while (Clock::now() < warm)
            if (auto frame = stream.media.read(warm); frame && frame->type == rawValue(MediaFrameType::video))
                decoder.decode(ByteView(frame->payload).subspan(1), [](const AVFrame&) {});
        int frames = 0;
        const double cpuStart = processCpuSeconds(host->pid());
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            auto frame = stream.media.read(end);
            // Also keeps an empty payload from reaching subspan(1), which drops the byte ahead of
            // the video data.
            if (!frame || frame->type != rawValue(MediaFrameType::video) || frame->payload.empty()) continue;
            ++frames;
            decoder.decode(ByteView(frame->payload).subspan(1), [&](const AVFrame& picture) {
                // Taken before the stamp is read, so the work of reading the pixels does not add
                // to the latency.
                const auto now = monotonicMicros();
                if (auto stamp = readStamp(picture)) {
                    // Unsigned subtraction stays right across the wrap: a stamp of 4294967000 and
                    // a reading of 704 give 1000 microseconds.
                    const std::uint32_t elapsed = now - *stamp;
                    // A stamp slightly later than the reading would wrap to a huge value, so
                    // anything from 10 seconds up is left out. It counts neither as a sample nor
                    // as a misread.
                    if (elapsed < 10'000'000) latencies.push_back(elapsed / 1000.0);
                } else {
                    ++figures.misreads;
                }
            });
        }
        const double cpu = processCpuSeconds(host->pid()) - cpuStart;
        figures.samples = static_cast<int>(latencies.size());
        figures.p50Ms = percentile(latencies, 0.50);
        figures.p99Ms = percentile(latencies, 0.99);
        // Counts video messages received, whether or not they decoded or had a readable stamp.
        figures.fps = double(frames) / seconds;
        figures.cpuMsPerFrame = frames > 0 ? cpu * 1000 / frames : 0;
    }
    {
        std::uint32_t id = 0;
        auto app = openWindow(session, {"--fps", "0"}, id);
        Session stream(base, password, id);
        const auto warm = Clock::now() + 1s;
        // Frames that arrive in the first second are read and thrown away, so the opening of the
        // stream does not count as idle work.
        while (Clock::now() < warm)
            stream.media.read(warm);
        int frames = 0;
        const double cpuStart = processCpuSeconds(host->pid());
        const auto end = Clock::now() + std::chrono::seconds(idleSeconds);
        while (Clock::now() < end)
            if (auto frame = stream.media.read(end); frame && frame->type == rawValue(MediaFrameType::video))
                ++frames;
        // 0.05 s of CPU time over 10 s is 0.5 %.
        figures.idleCpuPercent = (processCpuSeconds(host->pid()) - cpuStart) * 100 / idleSeconds;
        figures.idleFps = double(frames) / idleSeconds;
    }
    host->signal(SIGTERM);
    host->wait(10s);
    return figures;
}

}  // namespace corvane::bench
