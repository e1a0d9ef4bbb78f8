#pragma once

#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

// SHA-256 over a stream of buffers on a thread of its own, in order, while the caller reads or sends
// the next one. The worker owns a few buffers: the caller takes a free one, fills it, submits it,
// and may go on reading (never writing) it until its next take(); a buffer is free again once hashed.
// So memory stays at kBuffers buffers whatever the file size.
class FileHashWorker {
public:
    static constexpr std::size_t kBuffers = 8;
    // Streams up to this size gain less from a thread than starting one costs.
    static constexpr std::int64_t kThreadedAbove = 1'048'576;

    // Unthreaded, every submit() is hashed at once, in the caller's thread.
    explicit FileHashWorker(bool threaded = true);
    ~FileHashWorker();

    FileHashWorker(const FileHashWorker&) = delete;
    FileHashWorker& operator=(const FileHashWorker&) = delete;

    // A free buffer, of whatever size it last had; the caller resizes it as it needs. Waits while
    // every buffer is queued.
    Bytes& take();
    // Hashes `length` bytes of a buffer from take(), starting at `offset`.
    void submit(Bytes& buffer, std::size_t offset, std::size_t length);
    // Waits for every submitted buffer; the digest of all their bytes, in submission order. Once.
    crypto::Digest finish();

private:
    struct Job {
        Bytes* buffer;
        std::size_t offset;
        std::size_t length;
    };

    void run();

    std::array<Bytes, kBuffers> buffers_;
    crypto::Sha256 hasher_;  // the worker's until finish() has seen the queue empty

    // Each side is woken only when it sleeps; the caller only once half the buffers are free again.
    std::mutex mutex_;
    std::condition_variable work_;   // the worker waits for jobs here
    std::condition_variable freed_;  // take() and finish() wait here
    bool workerIdle_ = false;
    bool callerWaiting_ = false;
    std::vector<Bytes*> free_;
    std::deque<Job> queue_;
    bool busy_ = false;  // the worker holds a job outside the lock
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace corvane
