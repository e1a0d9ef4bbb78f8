#include "Services/BlockingPool.h"

#include "Support/Log.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace corvane {

// Shared with the threads, so one left to finish alone never touches a destroyed pool.
struct BlockingPool::State {
    std::size_t maxQueued = 0;
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;  // under mutex
    bool stopping = false;   // under mutex
};

BlockingPool::BlockingPool(std::string name, std::size_t threads, std::size_t maxQueued)
    : state_(std::make_shared<State>())
{
    state_->maxQueued = maxQueued;
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        threads_.emplace_back([state = state_, name] {
            // The kernel keeps at most 15 characters of a thread name.
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            for (;;) {
                Task task;
                {
                    std::unique_lock lock(state->mutex);
                    state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                    if (state->tasks.empty()) return;
                    task = std::move(state->tasks.front());
                    state->tasks.pop_front();
                }
                try {
                    task(state->stop.get_token());
                } catch (const std::exception& error) {
                    Log::app().error("pool task failed: {}", error.what());
                } catch (...) {
                    Log::app().error("pool task failed");
                }
            }
        });
    }
}

BlockingPool::~BlockingPool()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stop.request_stop();
    state_->wake.notify_all();
    for (auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

bool BlockingPool::post(Task task)
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->tasks.size() >= state_->maxQueued) return false;
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
    return true;
}

}  // namespace corvane
