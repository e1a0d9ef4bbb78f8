#include "System/SerialWorker.h"

#include "Support/Log.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace corvane {

// Shared with the thread, so a thread left to finish alone never touches a destroyed worker.
struct SerialWorker::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
};

SerialWorker::SerialWorker(std::string name) : state_(std::make_shared<State>())
{
    thread_ = std::thread([state = state_, name = std::move(name)] {
        // The kernel keeps at most 15 characters of a thread name.
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                if (state->tasks.empty()) return;
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            try {
                task();
            } catch (const std::exception& error) {
                Log::app().error("worker task failed: {}", error.what());
            } catch (...) {
                Log::app().error("worker task failed");
            }
        }
    });
}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialWorker::post(std::function<void()> task)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_all();
}

bool SerialWorker::pause(std::chrono::nanoseconds duration)
{
    std::unique_lock lock(state_->mutex);
    return !state_->wake.wait_for(lock, duration, [&] { return state_->stopping; });
}

bool SerialWorker::stopping() const
{
    std::lock_guard lock(state_->mutex);
    return state_->stopping;
}

}  // namespace corvane
