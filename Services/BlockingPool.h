#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace corvane {

// A few threads for tasks that block for seconds, with a bounded queue. Destruction requests stop
// on every task's token, lets the queued tasks run (each sees the request at once) and joins the
// threads; destroying the pool from one of its own tasks is allowed, that thread then ends alone.
class BlockingPool {
public:
    using Task = std::function<void(std::stop_token)>;

    BlockingPool(std::string name, std::size_t threads, std::size_t maxQueued);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // False, and the task dropped, when `maxQueued` tasks already wait to start.
    bool post(Task task);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
};

}  // namespace corvane
