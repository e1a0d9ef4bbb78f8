/*
 * Connects two in-process ends that behave like a network byte stream. A send on one end is
 * logged, handed to the peer's receive(), cut into items there and posted to the peer's strand,
 * where deliver() calls the data handler. Items that arrive before start() wait in early_ and are
 * posted in order once it is called. Closing travels the same way, as an end item behind the data
 * already queued, and each end reports its close at most once. The mutex guards the mutable state,
 * while the strand gives the order of the callbacks.
 */
#pragma once

#include "Support/Bytes.h"
#include "Support/Errors.h"
#include "Tunnel/TunnelByteLink.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::testing {

// Each end has its own set: failOperation counts the sends of the end that holds it, but seed and
// maxChunk shape what that end receives.
struct MemoryByteLinkOptions {
    std::uint64_t seed = 1;
    std::size_t maxChunk = 0;       // 0: each write arrives whole; else pieces of 1..maxChunk bytes
    std::size_t failOperation = 0;  // 1-based number of the send that fails the link; 0: none
    std::string path = "memory";
};

// An in-memory byte link: loss-free and ordered like the real ones, but each write reaches the peer
// split at seeded random boundaries, and the Nth send can be made to fail the link. Delivery and
// `accepted` run on the receiving / sending end's own strand.
class MemoryByteLink : public TunnelByteLink, public std::enable_shared_from_this<MemoryByteLink> {
public:
    using Options = MemoryByteLinkOptions;
    using Ptr = std::shared_ptr<MemoryByteLink>;
    // Sees (and may change) every write before the peer gets it; `offset` counts earlier bytes.
    using Tamper = std::function<void(Bytes& data, std::size_t offset)>;

    // random_ reads the member options_, not the moved-from parameter, so options_ must stay
    // declared before random_.
    MemoryByteLink(const boost::asio::any_io_executor& executor, Options options)
        : options_(std::move(options)), strand_(boost::asio::make_strand(executor)), random_(options_.seed)
    {
    }

    // The ends hold each other weakly, so the caller must keep both pointers; once one is gone,
    // sends from the other are still logged and accepted but reach nobody.
    static std::pair<Ptr, Ptr> makePair(const boost::asio::any_io_executor& executor, Options a = {},
                                        Options b = {})
    {
        auto first = std::make_shared<MemoryByteLink>(executor, std::move(a));
        auto second = std::make_shared<MemoryByteLink>(executor, std::move(b));
        first->peer_ = second;
        second->peer_ = first;
        return {first, second};
    }

    // --- TunnelByteLink
    std::string pathDescription() const override { return options_.path; }
    bool isRelay() const override { return false; }
    void setOnData(DataHandler handler) override
    {
        std::lock_guard lock(mutex_);
        onData_ = std::move(handler);
    }
    void setOnClose(CloseHandler handler) override
    {
        std::lock_guard lock(mutex_);
        onClose_ = std::move(handler);
    }

    // Set the data handler before this call, since deliver() drops bytes that find no handler. A
    // repeated start only raises startCount_.
    void start() override
    {
        std::lock_guard lock(mutex_);
        ++startCount_;
        if (started_) return;
        started_ = true;
        // Posted under the lock, so an item received meanwhile cannot overtake the early ones.
        for (auto& item : early_)
            postItem(std::move(item));
        early_.clear();
    }

    void send(Bytes data, std::function<void()> accepted) override
    {
        std::shared_ptr<MemoryByteLink> peer;
        {
            std::lock_guard lock(mutex_);
            // A send on a closed link is not counted, and its accepted callback is not called.
            if (closed_) return;
            ++sendCount_;
            // With failOperation 3, two sends go through; the third is counted, but its bytes are
            // neither logged nor delivered and accepted is dropped. Both ends then report the same
            // error.
            if (options_.failOperation != 0 && sendCount_ == options_.failOperation) {
                auto error = std::make_exception_ptr(
                    std::system_error(ECONNRESET, std::system_category(), "injected link failure"));
                endLocally(error);
                if (auto other = peer_.lock()) other->receiveEnd(error);
                return;
            }
            // Runs under mutex_, so the hook must not call this link's locking methods. The log
            // keeps the changed bytes, and the offset is its length: after writes of 5 and 3 bytes
            // the next one sees 8.
            if (tamper_) tamper_(data, sentBytes_.size());
            sentBytes_.insert(sentBytes_.end(), data.begin(), data.end());
            peer = peer_.lock();
        }
        // Called after the lock is released, because receive() takes the peer's mutex and may post
        // work.
        if (peer) peer->receive(std::move(data));
        if (accepted) boost::asio::post(strand_, std::move(accepted));
    }

    void close() override
    {
        std::shared_ptr<MemoryByteLink> peer;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            // The close handler runs later on the strand, not inside close(). Data items still
            // queued for this end are dropped by deliver(), which sees closed_.
            endLocally(nullptr);
            peer = peer_.lock();
        }
        if (peer) peer->receiveEnd(nullptr);
    }

    // --- test side
    // Bytes as if the peer had sent them (also works on an unpaired link).
    void inject(Bytes data) { receive(std::move(data)); }
    // The peer's end, as if it closed (null) or failed.
    void injectEnd(ErrorPtr error) { receiveEnd(std::move(error)); }
    void setTamper(Tamper tamper)
    {
        std::lock_guard lock(mutex_);
        tamper_ = std::move(tamper);
    }
    Bytes sentBytes() const
    {
        std::lock_guard lock(mutex_);
        return sentBytes_;
    }
    std::size_t sendCount() const
    {
        std::lock_guard lock(mutex_);
        return sendCount_;
    }
    int startCount() const
    {
        std::lock_guard lock(mutex_);
        return startCount_;
    }
    bool isClosed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    struct Item {
        Bytes data;
        bool end = false;
        ErrorPtr error;
    };

    void receive(Bytes data)
    {
        std::lock_guard lock(mutex_);
        // An empty write must take this path: the loop below would produce no item for it.
        if (options_.maxChunk == 0 || data.size() <= 1) {
            queue(Item{std::move(data), false, nullptr});
            return;
        }
        std::size_t at = 0;
        while (at < data.size()) {
            // With maxChunk 4, a 10-byte write that draws 3, 4 and 4 arrives as 3, 4 and 3 bytes,
            // the last piece being cut to what is left. The same seed and the same writes repeat
            // the same cuts.
            std::uniform_int_distribution<std::size_t> size(1, options_.maxChunk);
            const std::size_t n = std::min(size(random_), data.size() - at);
            queue(Item{Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + n)),
                       false, nullptr});
            at += n;
        }
    }

    void receiveEnd(ErrorPtr error)
    {
        std::lock_guard lock(mutex_);
        queue(Item{{}, true, std::move(error)});
    }

    // Under mutex_.
    void queue(Item item)
    {
        if (started_)
            postItem(std::move(item));
        else
            early_.push_back(std::move(item));
    }

    // Under mutex_.
    void postItem(Item item)
    {
        // The weak pointer keeps queued work from prolonging the link's life. It is empty unless a
        // shared_ptr owns the link, and then nothing would be delivered.
        boost::asio::post(strand_, [weak = weak_from_this(), item = std::move(item)]() mutable {
            if (auto self = weak.lock()) self->deliver(std::move(item));
        });
    }

    // Under mutex_: the local end (close() or a failure) is reported on our strand.
    void endLocally(ErrorPtr error)
    {
        closed_ = true;
        boost::asio::post(strand_, [weak = weak_from_this(), error] {
            if (auto self = weak.lock()) self->reportClose(error);
        });
    }

    void deliver(Item item)
    {
        if (item.end) {
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
            }
            reportClose(std::move(item.error));
            return;
        }
        DataHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            // Copied under the lock and called outside it, so the handler may call send() or
            // close() on this link.
            handler = onData_;
        }
        if (handler) handler(std::move(item.data));
    }

    void reportClose(ErrorPtr error)
    {
        CloseHandler handler;
        {
            std::lock_guard lock(mutex_);
            // When both ends close, each gets its own report and the peer's end item; the first to
            // run wins and the other stops here.
            if (closeReported_) return;
            closeReported_ = true;
            // Both handlers are released after the first report, so whatever they captured is not
            // held until the link dies.
            handler = std::move(onClose_);
            onClose_ = nullptr;
            onData_ = nullptr;
        }
        if (handler) handler(std::move(error));
    }

    const Options options_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::weak_ptr<MemoryByteLink> peer_;  // set once by makePair

    mutable std::mutex mutex_;
    std::mt19937_64 random_;
    DataHandler onData_;
    CloseHandler onClose_;
    Tamper tamper_;
    bool started_ = false;
    bool closed_ = false;
    bool closeReported_ = false;
    int startCount_ = 0;
    std::size_t sendCount_ = 0;
    std::vector<Item> early_;
    Bytes sentBytes_;
};

}  // namespace corvane::testing
