/*
 * Runs each chunk of an upload through two stages, hashing and writing, either inline in push() or
 * on two threads that share one ring. Three counters under the mutex carry the state: pushed_
 * leads, hashed_ and written_ follow independently, and the slower of the two decides how much is
 * still queued. drain() comes last, once no more chunks will be pushed.
 */
#include "Services/UploadSinkPipeline.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace corvane {

UploadSinkPipeline::UploadSinkPipeline(std::shared_ptr<UploadSink> sink, bool threaded)
    : sink_(std::move(sink))
{
    if (!threaded) return;
    ring_.resize(kQueuedChunks);
    hashThread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "file.up.hash");
        run(true);
    });
    writeThread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "file.up.write");
        run(false);
    });
}

UploadSinkPipeline::~UploadSinkPipeline()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    if (hashThread_.joinable()) hashThread_.join();
    if (writeThread_.joinable()) writeThread_.join();
}

void UploadSinkPipeline::push(std::shared_ptr<const Bytes> chunk)
{
    if (ring_.empty()) {
        if (error_) throw std::system_error(error_);
        try {
            sink_->write(*chunk);
        } catch (const std::system_error& e) {
            error_ = e.code();
            throw;
        }
        hasher_.update(*chunk);
        return;
    }
    std::unique_lock lock(mutex_);
    producerWaiting_ = true;
    // The slower stage sets the limit: with pushed_ at 20, hashed_ at 18 and written_ at 4, 16
    // chunks are queued and push() sleeps. The run() threads wake it only at 8 or fewer.
    room_.wait(lock, [&] { return pushed_ - std::min(hashed_, written_) < kQueuedChunks; });
    producerWaiting_ = false;
    if (error_) throw std::system_error(error_);
    ring_[pushed_ % kQueuedChunks] = std::move(chunk);
    ++pushed_;
    // A thread that isn't idle compares its count with pushed_ under the mutex before sleeping, so
    // it needs no wake-up.
    const bool wake = idleThreads_ > 0;
    lock.unlock();
    if (wake) work_.notify_all();
}

crypto::Digest UploadSinkPipeline::drain()
{
    std::unique_lock lock(mutex_);
    draining_ = true;
    if (!ring_.empty()) room_.wait(lock, [&] { return hashed_ == pushed_ && written_ == pushed_; });
    if (error_) throw std::system_error(error_);
    // The hashing thread's last update happened before it counted its chunk under the mutex.
    return hasher_.finalize();
}

void UploadSinkPipeline::run(bool hashing)
{
    std::uint64_t& done = hashing ? hashed_ : written_;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!stopping_ && done == pushed_) {
            ++idleThreads_;
            work_.wait(lock, [&] { return stopping_ || done < pushed_; });
            --idleThreads_;
        }
        if (stopping_) return;
        const auto index = done;
        // Holding a reference of its own lets the thread read the chunk with the mutex released.
        auto chunk = ring_[index % kQueuedChunks];
        // After a failed write the writer still counts chunks without writing them, so push() and
        // drain() don't wait forever.
        const bool skip = !hashing && error_;
        lock.unlock();
        std::error_code failure;
        if (hashing) {
            hasher_.update(*chunk);
        } else if (!skip) {
            try {
                sink_->write(*chunk);
            } catch (const std::system_error& e) {
                failure = e.code();
            }
        }
        chunk.reset();
        lock.lock();
        if (failure && !error_) error_ = failure;
        ++done;
        // The later of the two stages frees the slot.
        if (hashed_ > index && written_ > index) ring_[index % kQueuedChunks].reset();
        const auto queued = pushed_ - std::min(hashed_, written_);
        if ((producerWaiting_ && queued <= kQueuedChunks / 2) ||
            (draining_ && queued == 0 && hashed_ == written_)) {
            lock.unlock();
            room_.notify_all();
            lock.lock();
        }
    }
}

}  // namespace corvane
