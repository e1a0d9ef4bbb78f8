// The media channel through the real corvane client against the real corvane-host on a private X
// display: the stream is decoded by ffprobe, input lands in a real window that reports it (xev).

#include "App/Client/ClientAuth.h"
#include "App/Client/ControlClient.h"
#include "App/Client/MediaClient.h"
#include "Network/MediaFrame.h"
#include "Protocol/Json.h"
#include "support/FreePorts.h"
#include "support/Process.h"
#include "support/XSession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class MediaEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        x = std::make_unique<XSession>();
        auto shown = x->run({CORVANE_HOST_BINARY, "password", "show"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        password = shown.out.substr(0, 6);
        base = freePortBase();
        host = x->spawn({CORVANE_HOST_BINARY, "--headless", "--listen", "127.0.0.1", "--port-base",
                         std::to_string(base)});
        ASSERT_TRUE(waitForPort(base, 20s)) << host->stderrText();
        // xev paints nothing much but reports every event its window gets on stdout.
        recorder = x->spawn({which("xev"), "-geometry", "320x240+40+40", "-name", "corvane-media-test"});
        ASSERT_TRUE(eventually([] { return windowId() != 0; }, 10s));
    }

    static void TearDownTestSuite()
    {
        if (recorder) {
            recorder->signal(SIGKILL);
            recorder->wait(5s);
        }
        if (host) {
            host->signal(SIGTERM);
            host->wait(10s);
        }
        recorder.reset();
        host.reset();
        x.reset();
    }

    static RunResult client(std::vector<std::string> args, std::chrono::milliseconds timeout = 30s)
    {
        std::vector<std::string> argv{CORVANE_CLIENT_BINARY, "--port-base", std::to_string(base)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto env = x->env();
        env["CORVANE_PASSWORD"] = password;
        return run(argv, env, timeout);
    }

    static std::uint32_t windowId(const std::string& title = "corvane-media-test")
    {
        auto listed = client({"--json", "windows"}, 10s);
        auto windows = json::parse(listed.out, nullptr, false);
        if (!windows.is_object()) return 0;
        for (const auto& w : windows["windows"])
            if (w.value("title", "") == title) return w["windowId"].get<std::uint32_t>();
        return 0;
    }

    // A control session (kept open: the media channel lives within it) and its media connection.
    struct DirectStream {
        ControlClient control;
        MediaClient media;

        DirectStream(std::uint32_t window, const json& options)
            : control({"127.0.0.1", base, 10s}),
              media({"127.0.0.1", static_cast<std::uint16_t>(base + 1), 10s})
        {
            control.connect();
            control.hello(ClientAuth::passwordKey(password));
            media.open(control.sessionToken(), window, options);
        }

        // The next video frame, the stream information that came before it recorded in `info`.
        std::optional<MediaClient::Frame> nextVideo(std::chrono::milliseconds wait, json* info = nullptr)
        {
            const auto deadline = MediaClient::Clock::now() + wait;
            while (auto frame = media.read(deadline)) {
                if (frame->type == rawValue(MediaFrameType::info) && info != nullptr)
                    *info = JSON::parseObject(frame->payload).value_or(json::object());
                if (frame->type == rawValue(MediaFrameType::video) && !frame->payload.empty()) return frame;
            }
            return std::nullopt;
        }
    };

    static bool isKeyframe(const MediaClient::Frame& video) { return video.payload[0] == kVideoFlagKeyframe; }

    // NAL unit types of an access unit, in order (the flag byte skipped).
    static std::vector<int> nalTypes(const MediaClient::Frame& video)
    {
        std::vector<int> types;
        const auto& p = video.payload;
        for (std::size_t i = 1; i + 3 < p.size(); ++i)
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) types.push_back(p[i + 3] & 0x1f);
        return types;
    }

    static bool carriesParameterSets(const MediaClient::Frame& video)
    {
        auto types = nalTypes(video);
        auto has = [&](int type) { return std::find(types.begin(), types.end(), type) != types.end(); };
        return has(7) && has(8) && has(5);
    }

    static inline std::unique_ptr<XSession> x;
    static inline std::unique_ptr<ChildProcess> host;
    static inline std::unique_ptr<ChildProcess> recorder;
    static inline std::string password;
    static inline std::uint16_t base = 0;
};

TEST_F(MediaEndToEnd, StreamDecodesAtTheWindowSize)
{
    const auto file = x->home() / "window.h264";
    auto streamed =
        client({"stream", std::to_string(windowId()), "--fps", "10", "--duration", "2", "-o", file.string()});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_NE(streamed.err.find("fps "), std::string::npos) << streamed.err;
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
    // The stream opens with a start code and the parameter sets (an access unit delimiter may lead).
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(64);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    ASSERT_GE(in.gcount(), 8);
    ASSERT_EQ((std::vector<unsigned char>(head.begin(), head.begin() + 4)),
              (std::vector<unsigned char>{0, 0, 0, 1}));
    bool spsFirst = false;
    for (std::size_t i = 0; i + 4 < head.size(); ++i) {
        if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1) {
            const int type = head[i + 3] & 0x1f;
            if (type == 9) continue;
            spsFirst = type == 7;
            break;
        }
    }
    EXPECT_TRUE(spsFirst);

    auto probe = run({which("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,width,height", "-of", "json", file.string()},
                     x->env(), 20s);
    ASSERT_EQ(probe.status, 0) << probe.err;
    auto streams = json::parse(probe.out, nullptr, false);
    ASSERT_TRUE(streams.is_object()) << probe.out;
    ASSERT_FALSE(streams["streams"].empty()) << probe.out;
    EXPECT_EQ(streams["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(streams["streams"][0]["width"], 320);
    EXPECT_EQ(streams["streams"][0]["height"], 240);
}

TEST_F(MediaEndToEnd, ClickAndTextReachTheWindow)
{
    const auto id = std::to_string(windowId());
    auto clicked = client({"click", id, "100", "80"});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    auto typed = client({"type", id, "hi"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_TRUE(eventually(
        [&] {
            auto out = recorder->stdoutText();
            return out.find("ButtonPress") != std::string::npos &&
                   out.find("(keysym 0x68, h)") != std::string::npos &&
                   out.find("(keysym 0x69, i)") != std::string::npos;
        },
        10s))
        << recorder->stdoutText().substr(0, 4000);
    EXPECT_NE(recorder->stdoutText().find("(100,80)"), std::string::npos);
}

TEST_F(MediaEndToEnd, ClosingTheWindowEndsTheStream)
{
    auto doomed = x->spawn({which("xev"), "-geometry", "200x150+300+40", "-name", "corvane-doomed"});
    std::uint32_t id = 0;
    ASSERT_TRUE(eventually(
        [&] {
            auto windows = json::parse(client({"--json", "windows"}, 10s).out, nullptr, false);
            if (!windows.is_object()) return false;
            for (const auto& w : windows["windows"])
                if (w.value("title", "") == "corvane-doomed") id = w["windowId"].get<std::uint32_t>();
            return id != 0;
        },
        10s));
    RunResult streamed;
    std::thread streaming([&] {
        streamed = client(
            {"stream", std::to_string(id), "--duration", "20", "-o", (x->home() / "doomed.h264").string()});
    });
    // Video has arrived: the window is being streamed when it goes.
    const auto partial = x->home() / "doomed.h264.partial";
    EXPECT_TRUE(eventually(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(partial, ec) > 0 && !ec;
        },
        15s));
    doomed->signal(SIGKILL);
    doomed->wait(5s);
    streaming.join();
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_NE(streamed.err.find("WINDOW_CLOSED: window " + std::to_string(id) + " closed"), std::string::npos)
        << streamed.err;
}

TEST_F(MediaEndToEnd, KeyframeRequestYieldsAKeyframe)
{
    DirectStream stream(windowId(), {{"fps", 30}});
    auto first = stream.nextVideo(10s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(isKeyframe(*first));
    EXPECT_TRUE(carriesParameterSets(*first));
    // The xev window is still: only the request makes the host encode again, and as a keyframe.
    const auto settled = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < settled && stream.nextVideo(300ms)) {
    }
    stream.media.send(rawValue(MediaFrameType::keyframeRequest), 0, {});
    auto requested = stream.nextVideo(5s);
    ASSERT_TRUE(requested);
    EXPECT_TRUE(isKeyframe(*requested));
    EXPECT_TRUE(carriesParameterSets(*requested));
}

TEST_F(MediaEndToEnd, ResizingTheWindowRestartsTheStreamAtTheNewSize)
{
    auto resized = x->spawn({which("xev"), "-geometry", "200x150+60+300", "-name", "corvane-resized"});
    std::uint32_t id = 0;
    ASSERT_TRUE(eventually([&] { return (id = windowId("corvane-resized")) != 0; }, 10s));
    DirectStream stream(id, {{"fps", 30}});
    json info;
    auto first = stream.nextVideo(10s, &info);
    ASSERT_TRUE(first);
    EXPECT_EQ(info.value("videoWidth", 0), 200);
    EXPECT_EQ(info.value("videoHeight", 0), 150);

    auto sized = x->run({"xdotool", "windowsize", std::to_string(id), "360", "280"});
    ASSERT_EQ(sized.status, 0) << sized.err;
    // Frames already under way may still have the old size; the new size comes with a keyframe.
    std::optional<MediaClient::Frame> keyframe;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!keyframe && std::chrono::steady_clock::now() < deadline) {
        auto video = stream.nextVideo(1s, &info);
        if (video && info.value("videoWidth", 0) == 360) keyframe = std::move(video);
    }
    ASSERT_TRUE(keyframe) << info.dump();
    EXPECT_EQ(info.value("videoHeight", 0), 280);
    EXPECT_TRUE(isKeyframe(*keyframe));
    ASSERT_TRUE(carriesParameterSets(*keyframe));

    // The parameter sets themselves carry the new size.
    const auto file = x->home() / "resized.h264";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(keyframe->payload.data() + 1),
                  static_cast<std::streamsize>(keyframe->payload.size() - 1));
    }
    auto probe = run({which("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height", "-of", "json", file.string()},
                     x->env(), 20s);
    ASSERT_EQ(probe.status, 0) << probe.err;
    auto streams = json::parse(probe.out, nullptr, false);
    ASSERT_TRUE(streams.is_object() && !streams["streams"].empty()) << probe.out;
    EXPECT_EQ(streams["streams"][0]["width"], 360);
    EXPECT_EQ(streams["streams"][0]["height"], 280);
    resized->signal(SIGKILL);
    resized->wait(5s);
}

TEST_F(MediaEndToEnd, MissingWindowEndsTheStreamWithItsReason)
{
    auto streamed =
        client({"stream", "4294967295", "--duration", "5", "-o", (x->home() / "none.h264").string()});
    EXPECT_EQ(streamed.status, 1) << streamed.err;
    EXPECT_NE(streamed.err.find("CAPTURE_FAILED"), std::string::npos) << streamed.err;
}

}  // namespace
}  // namespace corvane::testing
