#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

// One io_context run by a few threads ("corvane.io.N"). A work guard keeps it running until stop().
// Objects using the context must be destroyed before the pool.
class IoPool {
public:
    explicit IoPool(std::size_t threads = 2);
    ~IoPool();

    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    boost::asio::io_context& context() { return io_; }

    // Stops the context and joins the threads; idempotent. Pending handlers are not run.
    void stop();

private:
    void run();

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::mutex mutex_;  // guards threads_ against concurrent stop()
    std::vector<std::thread> threads_;
};

}  // namespace corvane
