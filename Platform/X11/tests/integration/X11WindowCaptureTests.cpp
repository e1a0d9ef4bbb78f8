/*
 * Runs the X11 window capture, and the video streamer fed by it, against a real X server and a
 * test window living in a child process. A test opens the window, attaches a capture or streamer
 * to its id, then changes the window from outside with xdotool, a second X connection or a signal.
 * Those changes reach the capture with a delay, so most expectations are polled until a timeout.
 * Streamed frames are collected under a mutex and handed to ffprobe, which decodes them
 * independently.
 */
#include "Capture/AnnexB.h"
#include "Capture/WindowStreamer.h"
#include "Platform/X11/X11WindowCapture.h"
#include "Protocol/HostError.h"
#include "support/XSession.h"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::XSession;

// The colour the test window paints at 0 fps.
constexpr std::uint32_t kStillColour = 0x03f1f7;

class X11WindowCaptureTest : public ::testing::Test {
protected:
    // Starts the test window and returns its id.
    std::uint32_t openWindow(const std::string& size, int fps)
    {
        app = session.spawn({CORVANE_TEST_WINDOW, "--size", size, "--fps", std::to_string(fps)});
        std::uint32_t id = 0;
        eventually([&] {
            const std::string out = app->stdoutText();
            // Waiting for the newline keeps a half-written number from being parsed: "4194" could
            // arrive before the rest of "4194305".
            if (out.find('\n') == std::string::npos) return false;
            id = static_cast<std::uint32_t>(std::stoul(out));
            return true;
        });
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and 0 returned; callers must stop on 0 themselves.
        if (id == 0) ADD_FAILURE() << "test window did not start: " << app->stderrText();
        return id;
    }

    // Returns ffprobe's key=value lines for the first video stream. -count_frames makes it decode
    // the whole stream, which is what fills nb_read_frames.
    std::string ffprobe(const Bytes& stream, const std::string& entries)
    {
        const auto path = session.home() / "stream.h264";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ffprobe opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        return testing::run(
                   {testing::which("ffprobe"), "-v", "error", "-count_frames", "-select_streams", "v:0",
                    "-show_entries", entries, "-of", "default=noprint_wrappers=1", path.string()},
                   {}, 20s)
            .out;
    }

    // Declared before app so that it is destroyed after it: the window's process goes first, while
    // its X server is still there.
    XSession session;
    std::unique_ptr<ChildProcess> app;
};

// Until nothing changes. The window repaints once after each redirect (the server exposes it), so
// a grab may be needed first; a grab that itself damaged the window would never get there.
bool settles(X11WindowCapture& capture)
{
    return eventually(
        [&] {
            if (!capture.changed()) return true;
            capture.grab();
            return false;
        },
        10s);
}

// Collects what a streamer reports, with one mutex over all the lists so a test can read while
// callbacks add. The callbacks hold a pointer to this object, so it must outlive the streamer:
// declare it first.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<Bytes, bool>> frames;
    std::vector<StreamInfo> infos;
    // Entry i is the number of frames held when infos[i] arrived, and so the index of the first
    // frame after it. With 42 frames recorded before the second info, framesBeforeInfo[1] is 42
    // and frames[42] is the next one to come.
    std::vector<std::size_t> framesBeforeInfo;
    std::vector<std::string> ends;

    void attach(WindowStreamer& streamer)
    {
        streamer.onVideo = [this](ByteView data, bool isKey, std::uint32_t) {
            std::lock_guard lock(mutex);
            // The bytes are copied because the view does not own them and they are read long after
            // the callback has returned.
            frames.emplace_back(Bytes(data.begin(), data.end()), isKey);
        };
        streamer.onInfo = [this](const StreamInfo& info) {
            std::lock_guard lock(mutex);
            infos.push_back(info);
            framesBeforeInfo.push_back(frames.size());
        };
        streamer.onEnded = [this](const std::string& reason, const std::string& message) {
            std::lock_guard lock(mutex);
            ends.push_back(reason + ": " + message);
        };
    }
    std::size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Joins the frames from the given index on; an index past the end gives an empty stream. To be
    // decodable by itself the result has to begin at a key frame.
    Bytes stream(std::size_t from = 0)
    {
        std::lock_guard lock(mutex);
        Bytes out;
        for (std::size_t i = from; i < frames.size(); ++i)
            out.insert(out.end(), frames[i].first.begin(), frames[i].first.end());
        return out;
    }
};

TEST_F(X11WindowCaptureTest, ReadsTheWindowsPixelsAndItsChanges)
{
    const std::uint32_t id = openWindow("320x240", 0);
    ASSERT_NE(id, 0u);
    for (bool composite : {true, false}) {
        X11WindowCapture capture(id, session.display(), composite);
        EXPECT_EQ(capture.usesComposite(), composite);
        EXPECT_TRUE(capture.changed());
        const auto frame = capture.frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 320);
        EXPECT_EQ(frame->height, 240);
        EXPECT_EQ(capture.ownerPid(), app->pid());

        // The window is mapped and painted a moment after it exists.
        WindowCaptureSource::Grab grab;
        std::uint32_t colour = 0;
        EXPECT_TRUE(eventually(
            [&] {
                grab = capture.grab();
                if (grab.status != WindowCaptureSource::GrabStatus::captured) return false;
                EXPECT_EQ(grab.image.width, 320);
                EXPECT_EQ(grab.image.height, 240);
                // Row 200, column 160, at four bytes a pixel. Rows are stepped by stride, which
                // may be more than width * 4. The bytes lie blue, green, red, so f7 f1 03 reads
                // back as 0x03f1f7.
                const std::uint8_t* pixel = grab.image.pixels + 200 * grab.image.stride + 160 * 4;
                colour = (pixel[2] << 16) | (pixel[1] << 8) | pixel[0];
                return colour == kStillColour;
            },
            15s))
            << composite << " " << std::hex << colour;
        if (composite) {
            EXPECT_TRUE(settles(capture));
        }
    }

    X11WindowCapture capture(id, session.display());
    capture.grab();
    // The pointer is drawn in: moving it over the still window changes the picture.
    const auto frame = capture.frame();
    ASSERT_TRUE(frame);
    // The frame is in root coordinates, so adding 100 to its origin puts the pointer at pixel
    // 100,100 of the image. A window at 40,60 needs the pointer at 140,160.
    ASSERT_EQ(session
                  .run({"xdotool", "mousemove", std::to_string(int(frame->x) + 100),
                        std::to_string(int(frame->y) + 100)})
                  .status,
              0);
    EXPECT_TRUE(eventually([&] { return capture.changed(); }, 3s));
    WindowCaptureSource::Grab withCursor = capture.grab();
    ASSERT_EQ(withCursor.status, WindowCaptureSource::GrabStatus::captured);
    int cursorPixels = 0;
    // Looks at the 20 by 20 pixels around the pointer. The still window has a single colour there,
    // so each pixel that differs, counted as 1, belongs to the cursor.
    for (int y = 90; y < 110; ++y) {
        for (int x = 90; x < 110; ++x) {
            const std::uint8_t* pixel = withCursor.image.pixels + y * withCursor.image.stride + x * 4;
            cursorPixels += ((pixel[2] << 16) | (pixel[1] << 8) | pixel[0]) != kStillColour;
        }
    }
    EXPECT_GT(cursorPixels, 0);
    EXPECT_TRUE(settles(capture));

    ASSERT_EQ(session.run({"xdotool", "windowsize", std::to_string(id), "200", "160"}).status, 0);
    ASSERT_TRUE(eventually([&] { return capture.frame() && capture.frame()->width == 200; }, 5s));
    EXPECT_TRUE(capture.changed());
    WindowCaptureSource::Grab grab;
    // The new size in frame() does not promise that a grab already has it, so the picture is
    // waited for separately.
    ASSERT_TRUE(eventually(
        [&] {
            grab = capture.grab();
            return grab.status == WindowCaptureSource::GrabStatus::captured && grab.image.width == 200;
        },
        5s));
    EXPECT_EQ(grab.image.height, 160);

    app->signal(SIGTERM);
    ASSERT_TRUE(app->wait(5s));
    // The server destroys the window when the client's connection closes, which the capture may
    // learn of a little after the process has ended.
    EXPECT_TRUE(eventually([&] { return !capture.frame(); }, 5s));
    EXPECT_EQ(capture.grab().status, WindowCaptureSource::GrabStatus::gone);
}

// What the pointer looks like in a grab: the pixels around where it is, as colours.
std::vector<std::uint32_t> pointerArea(const WindowCaptureSource::Grab& grab)
{
    // Copies out 50 by 50 colours, x and y from 80 to 129, so the result stays valid after later
    // grabs. The image must be at least 130 pixels each way, and two results compare meaningfully
    // only if the pointer stayed put.
    std::vector<std::uint32_t> colours;
    for (int y = 80; y < 130; ++y)
        for (int x = 80; x < 130; ++x) {
            const std::uint8_t* pixel = grab.image.pixels + y * grab.image.stride + x * 4;
            colours.push_back((pixel[2] << 16) | (pixel[1] << 8) | pixel[0]);
        }
    return colours;
}

TEST_F(X11WindowCaptureTest, ChangesArriveOnTheConnectionAndANewPointerShapeIsDrawn)
{
    const std::uint32_t id = openWindow("320x240", 0);
    ASSERT_NE(id, 0u);
    X11WindowCapture capture(id, session.display());
    const auto signal = capture.changeSignal();
    ASSERT_GE(signal.fd, 0);
    EXPECT_GT(signal.maxWait.count(), 0);  // pointer moves come with no event
    const auto frame = capture.frame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(session
                  .run({"xdotool", "mousemove", std::to_string(int(frame->x) + 100),
                        std::to_string(int(frame->y) + 100)})
                  .status,
              0);
    ASSERT_TRUE(
        eventually([&] { return capture.grab().status == WindowCaptureSource::GrabStatus::captured; }, 15s));
    ASSERT_TRUE(settles(capture));
    const WindowCaptureSource::Grab before = capture.grab();
    ASSERT_EQ(before.status, WindowCaptureSource::GrabStatus::captured);
    const auto arrowArea = pointerArea(before);
    // Takes in whatever arrived since the last grab, so that the poll below waits for the cursor
    // change and not for older events.
    ASSERT_TRUE(settles(capture));

    // Another client gives the window another pointer shape: the server says so on our connection.
    std::unique_ptr<Display, int (*)(Display*)> other(XOpenDisplay(session.display().c_str()), XCloseDisplay);
    ASSERT_TRUE(other);
    XDefineCursor(other.get(), id, XCreateFontCursor(other.get(), XC_watch));
    // XDefineCursor only queues the request; this sends it and waits until the server has handled
    // it.
    XSync(other.get(), False);
    pollfd news{signal.fd, POLLIN, 0};
    // Polled before changed() is called again, so the descriptor itself has to report the news. A
    // result of 0 would mean ten seconds passed in silence.
    EXPECT_EQ(poll(&news, 1, 10'000), 1);
    EXPECT_TRUE(eventually([&] { return capture.changed(); }, 5s));
    const WindowCaptureSource::Grab after = capture.grab();
    ASSERT_EQ(after.status, WindowCaptureSource::GrabStatus::captured);
    EXPECT_NE(pointerArea(after), arrowArea);  // not the shape fetched before
}

// The constructor itself must throw for an id no window has. The message gives the id in decimal:
// 0x7ffff0 is 8388592.
TEST_F(X11WindowCaptureTest, UnknownWindowIsNotFound)
{
    try {
        X11WindowCapture capture(0x7ffff0, session.display());
        ADD_FAILURE();
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), ErrorCode::notFound);
        EXPECT_EQ(error.message(), "window 8388592 not found");
    }
}

TEST_F(X11WindowCaptureTest, StreamsDecodableMainProfileVideoFollowsResizeAndEnds)
{
    const std::uint32_t id = openWindow("320x240", 30);
    ASSERT_NE(id, 0u);
    Recorder recorder;
    WindowStreamer streamer(id, 1, {30, 2000, 3840, 2160},
                            {X11WindowCapture::factory(session.display()), {}, {}});
    // Attached before start() so that the first info and the first key frame are not missed.
    recorder.attach(streamer);
    streamer.start();
    ASSERT_TRUE(eventually([&] { return recorder.frameCount() >= 30; }, 10s))
        << recorder.frameCount() << " frames, size " << streamer.pixelSize().width << "x"
        << streamer.pixelSize().height;
    {
        // The lock ends with this block because recorder.stream() takes the same mutex, which is
        // not recursive; holding it any longer would deadlock.
        std::lock_guard lock(recorder.mutex);
        ASSERT_TRUE(recorder.frames[0].second);
    }
    const std::string probe = ffprobe(recorder.stream(), "stream=width,height,profile,nb_read_frames");
    EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
    EXPECT_NE(probe.find("profile=Main"), std::string::npos) << probe;
    const auto counted = probe.find("nb_read_frames=");
    ASSERT_NE(counted, std::string::npos) << probe;
    // 15 is the length of "nb_read_frames=", so atoi starts at the digits and stops at the line's
    // end. Text that is not a number gives 0 and fails the check.
    EXPECT_GE(std::atoi(probe.c_str() + counted + 15), 30) << probe;

    ASSERT_EQ(session.run({"xdotool", "windowsize", std::to_string(id), "400", "300"}).status, 0);
    std::size_t firstAfter = 0;
    // The first info describes the original size; the second announces the resize, and its frame
    // count marks where the new video begins.
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(recorder.mutex);
            if (recorder.infos.size() < 2) return false;
            firstAfter = recorder.framesBeforeInfo[1];
            return true;
        },
        5s));
    ASSERT_TRUE(eventually([&] { return recorder.frameCount() >= firstAfter + 5; }, 5s));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.infos[1].videoWidth, 400);
        EXPECT_EQ(recorder.infos[1].videoHeight, 300);
        // A decoder that starts at the new size has no earlier picture to build on, so the first
        // frame after the change must be a key frame.
        EXPECT_TRUE(recorder.frames[firstAfter].second);
    }
    const std::string resized = ffprobe(recorder.stream(firstAfter), "stream=width,height");
    EXPECT_NE(resized.find("width=400"), std::string::npos) << resized;
    EXPECT_NE(resized.find("height=300"), std::string::npos) << resized;

    app->signal(SIGTERM);
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(recorder.mutex);
            return !recorder.ends.empty();
        },
        5s));
    // Declared after the streamer and so released before the streamer is destroyed; a callback
    // waiting for the mutex can then finish.
    std::lock_guard lock(recorder.mutex);
    // Comparing the whole list also proves that the end was reported just once.
    EXPECT_EQ(recorder.ends,
              std::vector<std::string>{"WINDOW_CLOSED: window " + std::to_string(id) + " closed"});
}

}  // namespace
}  // namespace corvane
