#pragma once

#include "Support/Crypto.h"
#include "Tunnel/TunnelByteLink.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>

namespace corvane::testing {

inline Bytes randomPayload(std::size_t size, std::uint64_t seed)
{
    Bytes data(size);
    std::mt19937_64 random(seed);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
    return data;
}

// Collects what a link delivers and how it ended; every wait is bounded.
class LinkSink {
public:
    void attach(TunnelByteLink& link)
    {
        link.setOnData([this](Bytes data) {
            std::lock_guard lock(mutex_);
            hash_.update(data);
            if (keep_) received_.insert(received_.end(), data.begin(), data.end());
            size_ += data.size();
            changed_.notify_all();
        });
        link.setOnClose([this](ErrorPtr error) {
            std::lock_guard lock(mutex_);
            ++closes_;
            error_ = error;
            changed_.notify_all();
        });
    }

    // Keeps only the hash of what arrives (large transfers).
    void hashOnly() { keep_ = false; }

    bool waitForBytes(std::size_t size, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return size_ >= size || closes_ > 0; }) &&
               size_ >= size;
    }

    bool waitForClose(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return closes_ > 0; });
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return size_;
    }
    Bytes received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    crypto::Digest digest()
    {
        std::lock_guard lock(mutex_);
        return hash_.finalize();
    }
    int closes() const
    {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    ErrorPtr error() const
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    crypto::Sha256 hash_;
    Bytes received_;
    bool keep_ = true;
    std::size_t size_ = 0;
    int closes_ = 0;
    ErrorPtr error_;
};

// Sends `data` in chunks, each after the previous one was accepted (how the framer pushes back).
inline void sendPaced(const std::shared_ptr<TunnelByteLink>& link, std::shared_ptr<const Bytes> data,
                      std::size_t chunk, std::size_t offset = 0)
{
    if (offset >= data->size()) return;
    auto end = std::min(data->size(), offset + chunk);
    Bytes part(data->begin() + static_cast<std::ptrdiff_t>(offset),
               data->begin() + static_cast<std::ptrdiff_t>(end));
    std::weak_ptr<TunnelByteLink> weak = link;
    link->send(std::move(part), [weak, data, chunk, end] {
        if (auto live = weak.lock()) sendPaced(live, data, chunk, end);
    });
}

}  // namespace corvane::testing
