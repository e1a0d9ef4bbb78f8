#include "Capture/StreamClock.h"
#include "Support/UniqueFd.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    Pipe()
    {
        int fds[2] = {-1, -1};
        if (pipe(fds) == 0) {
            readEnd.reset(fds[0]);
            writeEnd.reset(fds[1]);
        }
    }
};

// Deadlines far beyond any test's run: returning at all shows the early wake-up.
constexpr auto kFar = std::chrono::hours(1);

TEST(SteadyStreamClockTest, WaitReturnsWhenTheDescriptorIsReadable)
{
    SteadyStreamClock clock;
    Pipe news;
    ASSERT_TRUE(news.readEnd);
    ASSERT_EQ(write(news.writeEnd.get(), "x", 1), 1);
    std::stop_source stop;
    clock.waitUntil(clock.now() + kFar, stop.get_token(), news.readEnd.get());
}

TEST(SteadyStreamClockTest, WaitReturnsOnStopFromAnotherThread)
{
    SteadyStreamClock clock;
    Pipe quiet;
    ASSERT_TRUE(quiet.readEnd);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    clock.waitUntil(clock.now() + kFar, stop.get_token(), quiet.readEnd.get());
    stopper.join();
    EXPECT_TRUE(stop.stop_requested());

    // Stopped already: no wait at all.
    clock.waitUntil(clock.now() + kFar, stop.get_token(), quiet.readEnd.get());
}

TEST(SteadyStreamClockTest, WaitWithoutNewsLastsUntilTheDeadline)
{
    SteadyStreamClock clock;
    Pipe quiet;
    ASSERT_TRUE(quiet.readEnd);
    std::stop_source stop;
    const auto deadline = clock.now() + 30ms;
    clock.waitUntil(deadline, stop.get_token(), quiet.readEnd.get());
    EXPECT_GE(clock.now(), deadline);
    // No descriptor: an ordinary sleep.
    const auto later = clock.now() + 10ms;
    clock.waitUntil(later, stop.get_token(), -1);
    EXPECT_GE(clock.now(), later);
}

}  // namespace
}  // namespace corvane
