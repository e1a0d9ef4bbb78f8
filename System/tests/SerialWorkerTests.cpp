#include "System/SerialWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, RunsTasksInOrderAndDrainsThemWhenDestroyed)
{
    std::vector<int> order;
    std::vector<bool> pauses;
    {
        SerialWorker worker("test.worker");
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        worker.post([opened] { opened.wait(); });
        for (int i = 0; i < 3; ++i) {
            // Pauses cut short by destruction: this test would take an hour otherwise.
            worker.post([&, i] {
                order.push_back(i);
                pauses.push_back(worker.pause(1h));
            });
        }
        std::thread opener([&] { gate.set_value(); });
        opener.join();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (bool completed : pauses)
        EXPECT_FALSE(completed);
}

TEST(SerialWorker, PauseCompletesWhileRunning)
{
    SerialWorker worker("test.worker");
    std::promise<bool> result;
    worker.post([&] { result.set_value(worker.pause(1ms)); });
    EXPECT_TRUE(result.get_future().get());
}

TEST(SerialWorker, MayBeDestroyedFromItsOwnTask)
{
    auto worker = std::make_shared<SerialWorker>("test.worker");
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    worker->post([done, w = worker]() mutable {
        w.reset();
        done->set_value();
    });
    worker.reset();
    finished.wait();
}

}  // namespace
}  // namespace corvane
