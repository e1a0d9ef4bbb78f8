// Window video on a private 1920x1080 Xvfb display, against ffmpeg's x11grab + libx264 on the same
// content in the same run: frames per second, CPU per frame, and the CPU an idle window costs.
// Then the real host over loopback: glass-to-glass latency (paint to decoded frame) and the host's
// CPU for an idle window. Prints figures and ratios; passes or fails on nothing.
// Usage: corvane-capture-pipeline-bench [seconds per run] [seconds of the idle host run] [cpus]
// cpus (as taskset -c takes them, e.g. 0,1) confines our streamer, ffmpeg and the host to those
// processors; the X server and this process's decoder stay free.

#include "Capture/WindowStreamer.h"
#include "Platform/X11/X11WindowCapture.h"
#include "bench/GlassToGlass.h"
#include "support/XSession.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using corvane::testing::XSession;

// CLOCK_PROCESS_CPUTIME_ID adds up the CPU time of all threads in the process, so work done on the
// streamer's own threads is counted too. Only the difference between two calls is used.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// "0,1" or "0-3"; an empty set means no confinement.
cpu_set_t parseCpus(const std::string& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    // "0,2-3" splits into "0" and "2-3". atoi stops at the dash, so the second item gives first =
    // 2, and the text after the dash gives last = 3. An item without a dash is a range of one, and
    // an empty list yields no items, which leaves the set empty.
    for (std::string item; std::getline(in, item, ',');) {
        const auto dash = item.find('-');
        const int first = std::atoi(item.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
        for (int cpu = first; cpu <= last; ++cpu)
            CPU_SET(cpu, &set);
    }
    return set;
}

// Threads started while it lives inherit the confinement (the streamer's and the encoder's).
class Confined {
public:
    explicit Confined(const cpu_set_t& set)
    {
        // The order matters: the old mask is saved before the new one is applied, and active_
        // becomes true only if both calls succeed. An empty set stops at the first test and
        // changes nothing.
        active_ = CPU_COUNT(&set) > 0 && sched_getaffinity(0, sizeof saved_, &saved_) == 0 &&
                  sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~Confined()
    {
        // Pid 0 means the calling thread, so the object must be destroyed on the thread that made
        // it. Threads started in between keep the narrower mask.
        if (active_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    // A copy would restore the saved mask a second time, perhaps after a later confinement had
    // begun.
    Confined(const Confined&) = delete;
    Confined& operator=(const Confined&) = delete;

private:
    cpu_set_t saved_{};
    bool active_ = false;
};

// cpuPercent is relative to one core, so several busy threads can push it above 100.
struct Run {
    double fps = 0;
    double cpuMsPerFrame = 0;
    double cpuPercent = 0;
};

// Counts encoded frames and this process's CPU time over the same stretch of time, once the stream
// has settled.
Run streamWindow(const XSession& session, std::uint32_t window, int seconds, const cpu_set_t& cpus)
{
    // The counter is declared before the streamer so that it is destroyed after it, because the
    // callback holds a reference to it. It is atomic so that the callback may count on another
    // thread while this one reads.
    std::atomic<int> frames{0};
    corvane::WindowStreamer streamer(window, 1, {60, 8000, 1920, 1080},
                                     {corvane::X11WindowCapture::factory(session.display()), {}, {}});
    streamer.onVideo = [&](corvane::ByteView, bool, std::uint32_t) { ++frames; };
    {
        // The confinement covers start() alone. The threads created there inherit it, while this
        // thread gets its old mask back at the end of the block.
        const Confined confined(cpus);
        streamer.start();
    }
    std::this_thread::sleep_for(1s);  // past the first keyframe and the encoder's warm-up
    // Frames and CPU are both measured as differences from here, which leaves the warm-up second
    // out of the figures.
    const int startFrames = frames;
    const double start = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // CPU time is read before stop(), so the cost of shutting down is not charged to the frames.
    const double cpu = cpuSeconds() - start;
    const int count = frames - startFrames;
    streamer.stop();
    // With 300 frames and 0.6 CPU seconds in 5 s, this gives 60 fps, 2 ms per frame and 12 %. A
    // run without frames reports 0 ms per frame instead of dividing by zero.
    return {double(count) / seconds, count > 0 ? cpu * 1000 / count : 0, cpu * 100 / seconds};
}

// Runs ffmpeg as a child process on the same display, at the same size, frame rate and bitrate as
// streamWindow(), and takes its cost from the kernel's accounting for that child.
Run ffmpegReference(const XSession& session, int seconds, const cpu_set_t& cpus)
{
    // ffmpeg stops by itself after this many frames: 5 s at 60 fps is 300.
    const int frames = seconds * 60;
    const std::string ffmpeg = corvane::testing::which("ffmpeg");
    const pid_t pid = fork();
    if (pid == 0) {
        // The mask set here survives exec, so ffmpeg and its threads run under it.
        if (CPU_COUNT(&cpus) > 0) sched_setaffinity(0, sizeof cpus, &cpus);
        setenv("DISPLAY", session.display().c_str(), 1);
        execl(ffmpeg.c_str(), "ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
              "-video_size", "1920x1080", "-i", session.display().c_str(), "-frames:v",
              std::to_string(frames).c_str(), "-c:v", "libx264", "-preset", "ultrafast", "-tune",
              "zerolatency", "-pix_fmt", "yuv420p", "-profile:v", "main", "-b:v", "8000k", "-f", "null", "-",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and the flushing of stdio
        // buffers that the child copied from the parent.
        _exit(127);
    }
    // The clock starts right after the fork, so ffmpeg's start-up counts towards its wall time.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and reports the resources used by that child, so no CPU time of this
    // process gets into the reference.
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (status != 0) std::fprintf(stderr, "ffmpeg exited with %d\n", status);
    // The divisor is the number of frames asked for: 300 frames in 5.1 s of wall time come out as
    // 58.8 fps.
    return {frames / wall, cpu * 1000 / frames, cpu * 100 / wall};
}

std::uint32_t openWindow(const XSession& session, int fps,
                         std::unique_ptr<corvane::testing::ChildProcess>& app)
{
    app = session.spawn({CORVANE_TEST_WINDOW, "--size", "1920x1080", "--fps", std::to_string(fps)});
    std::uint32_t id = 0;
    corvane::testing::eventually([&] {
        // The window program prints its id as a decimal line. Waiting for the newline keeps a
        // half-read number from being parsed, such as "4194" out of "4194305".
        const std::string out = app->stdoutText();
        if (out.find('\n') == std::string::npos) return false;
        id = static_cast<std::uint32_t>(std::stoul(out));
        return true;
    });
    std::this_thread::sleep_for(500ms);  // mapped and painting
    return id;
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi returns 0 for text that is not a number, so such an argument ends up as the minimum of
    // 2 seconds.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;
    const int idleSeconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
    const std::string cpuList = argc > 3 ? argv[3] : "";
    const cpu_set_t cpus = parseCpus(cpuList);
    XSession session({false, "1920x1080x24"});

    std::unique_ptr<corvane::testing::ChildProcess> app;
    const std::uint32_t moving = openWindow(session, 60, app);
    const Run ours = streamWindow(session, moving, seconds, cpus);
    // x11grab records the whole display while ours records one window. The two are comparable
    // because the window has the size of the screen and is still open and painting.
    const Run reference = ffmpegReference(session, seconds, cpus);
    app.reset();

    const std::uint32_t still = openWindow(session, 0, app);
    const Run idle = streamWindow(session, still, seconds, cpus);
    app.reset();

    // If the host run throws, the figures keep their zero defaults and the earlier results are
    // still printed.
    corvane::bench::HostFigures host;
    try {
        host = corvane::bench::measureHost(session, seconds, idleSeconds, cpuList);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host run failed: %s\n", error.what());
    }

    std::printf(
        "1920x1080 window changing at 60 fps, %d s per run (this process only; the X server's work is "
        "not counted for either)\n",
        seconds);
    std::printf("  streamer, ffmpeg and host on cpus: %s\n", cpuList.empty() ? "any" : cpuList.c_str());
    std::printf("  ours     %6.1f fps  %6.2f CPU ms/frame\n", ours.fps, ours.cpuMsPerFrame);
    std::printf("  ffmpeg   %6.1f fps  %6.2f CPU ms/frame\n", reference.fps, reference.cpuMsPerFrame);
    // An fps ratio above 1 means ours delivered more frames. 2.1 ms against 3.0 ms of CPU per
    // frame gives 0.70, which just meets the goal.
    std::printf("  ratio    fps %.2f, CPU per frame %.2f (goal <= 0.70)\n", ours.fps / reference.fps,
                ours.cpuMsPerFrame / reference.cpuMsPerFrame);
    std::printf("idle window: %.2f %% of one core (goal <= 1 %%), %.1f fps sent\n", idle.cpuPercent,
                idle.fps);
    // One frame lasts 16.67 ms at 60 fps, so a latency of 12 ms prints as 0.72 intervals.
    constexpr double kInterval = 1000.0 / 60;
    std::printf("corvane-host over loopback, decoded here with libavcodec, %d s at 60 fps\n", seconds);
    std::printf("  host     %6.1f fps  %6.2f CPU ms/frame (ratio to ffmpeg %.2f)\n", host.fps,
                host.cpuMsPerFrame, host.cpuMsPerFrame / reference.cpuMsPerFrame);
    std::printf(
        "  glass to glass  p50 %.1f ms (%.2f intervals, goal <= 1)  p99 %.1f ms (%.2f intervals, goal <= 3)"
        "  %d frames, %d stamps unreadable\n",
        host.p50Ms, host.p50Ms / kInterval, host.p99Ms, host.p99Ms / kInterval, host.samples, host.misreads);
    std::printf("  idle window, host process: %.2f %% of one core over %d s (goal <= 1 %%), %.1f fps sent\n",
                host.idleCpuPercent, idleSeconds, host.idleFps);
    return 0;
}
