#include "Network/IoPool.h"

#include "Support/Log.h"

#include <pthread.h>

#include <exception>
#include <string>

namespace corvane {

IoPool::IoPool(std::size_t threads) : guard_(io_.get_executor())
{
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this, i] {
            auto name = "corvane.io." + std::to_string(i);
            pthread_setname_np(pthread_self(), name.c_str());
            run();
        });
    }
}

IoPool::~IoPool()
{
    stop();
}

void IoPool::run()
{
    // A handler that throws must not take the whole host down with it: log and keep serving.
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& error) {
            Log::app().error("unhandled error in I/O handler: {}", error.what());
        } catch (...) {
            Log::app().error("unhandled error in I/O handler");
        }
    }
}

void IoPool::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        guard_.reset();
        io_.stop();
        threads.swap(threads_);
    }
    for (auto& thread : threads) {
        // stop() from one of our own handlers cannot join its own thread.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

}  // namespace corvane
