#include "Files/FileHashWorker.h"

#include <pthread.h>

namespace corvane {

FileHashWorker::FileHashWorker(bool threaded)
{
    for (auto& buffer : buffers_)
        free_.push_back(&buffer);
    if (!threaded) return;
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "file.hash");
        run();
    });
}

FileHashWorker::~FileHashWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Bytes& FileHashWorker::take()
{
    if (!thread_.joinable()) return buffers_.front();
    std::unique_lock lock(mutex_);
    if (free_.empty()) {
        callerWaiting_ = true;
        freed_.wait(lock, [&] { return !free_.empty(); });
        callerWaiting_ = false;
    }
    Bytes* buffer = free_.back();
    free_.pop_back();
    return *buffer;
}

void FileHashWorker::submit(Bytes& buffer, std::size_t offset, std::size_t length)
{
    if (!thread_.joinable()) {
        hasher_.update(ByteView(buffer).subspan(offset, length));
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({&buffer, offset, length});
        wake = workerIdle_;
    }
    if (wake) work_.notify_one();
}

crypto::Digest FileHashWorker::finish()
{
    std::unique_lock lock(mutex_);
    callerWaiting_ = true;
    freed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    callerWaiting_ = false;
    return hasher_.finalize();
}

void FileHashWorker::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!stopping_ && queue_.empty()) {
            workerIdle_ = true;
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            workerIdle_ = false;
        }
        if (stopping_) return;
        const Job job = queue_.front();
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        hasher_.update(ByteView(*job.buffer).subspan(job.offset, job.length));
        lock.lock();
        busy_ = false;
        free_.push_back(job.buffer);
        if (callerWaiting_ && (free_.size() >= kBuffers / 2 || queue_.empty())) freed_.notify_one();
    }
}

}  // namespace corvane
