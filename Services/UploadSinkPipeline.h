#pragma once

#include "Services/UploadSink.h"
#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane {

// Writes one upload's chunks to its sink and hashes them, each in order. A large upload does both on
// two threads of its own, so the connection reads the next chunk while the last one is still being
// hashed and written; at most kQueuedChunks wait, and push() blocks past that, which stops the
// connection's reads: a slow disk pushes back on the client instead of growing our memory. A small
// upload does both inline, where threads would only add latency.
class UploadSinkPipeline {
public:
    static constexpr std::size_t kQueuedChunks = 16;
    // Declared sizes above this get the two threads.
    static constexpr std::int64_t kThreadedAbove = 1'048'576;

    UploadSinkPipeline(std::shared_ptr<UploadSink> sink, bool threaded);
    // Stops the threads after the chunk each is on; chunks still queued are neither written nor hashed.
    ~UploadSinkPipeline();

    UploadSinkPipeline(const UploadSinkPipeline&) = delete;
    UploadSinkPipeline& operator=(const UploadSinkPipeline&) = delete;

    // Throws std::system_error for the first write failure, met by this chunk or an earlier one;
    // nothing is written after a failure.
    void push(std::shared_ptr<const Bytes> chunk);
    // Waits for every pushed chunk; throws the write failure; else the digest of all pushed bytes.
    // Once.
    crypto::Digest drain();

private:
    void run(bool hashing);

    const std::shared_ptr<UploadSink> sink_;
    crypto::Sha256 hasher_;  // the hashing thread's until drain() has seen it finish

    // Wake-ups are what such a pipeline mostly costs: consumers are woken only when they sleep, the
    // producer only once half the queue is free again, drain() only at the end.
    std::mutex mutex_;
    std::condition_variable work_;  // the two threads wait for chunks here
    std::condition_variable room_;  // push() and drain() wait here
    int idleThreads_ = 0;
    bool producerWaiting_ = false;
    bool draining_ = false;
    std::vector<std::shared_ptr<const Bytes>> ring_;  // chunk n in slot n % kQueuedChunks
    std::uint64_t pushed_ = 0;
    std::uint64_t hashed_ = 0;
    std::uint64_t written_ = 0;
    std::error_code error_;
    bool stopping_ = false;

    std::thread hashThread_;
    std::thread writeThread_;
};

}  // namespace corvane
