#include "Tunnel/TunnelStream.h"

#include "Tunnel/TunnelConstants.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/TunnelMux.h"

#include <boost/asio/post.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace corvane {
namespace {

namespace asio = boost::asio;

ErrorPtr closedError()
{
    return std::make_exception_ptr(TunnelError::closed());
}

}  // namespace

TunnelStream::TunnelStream(const asio::any_io_executor& executor, std::weak_ptr<TunnelMux> mux,
                           std::uint32_t streamId, std::uint16_t channel, const std::string& pathDescription)
    : id_(boost::uuids::to_string(boost::uuids::random_generator()())),
      streamId_(streamId),
      channel_(channel),
      remote_(pathDescription + " #" + std::to_string(streamId)),
      mux_(std::move(mux)),
      callbackQueue_(asio::make_strand(executor)),
      credit_(tunnel::kInitialStreamCredit),
      receiveWindow_(tunnel::kInitialStreamCredit)
{
}

TunnelStream::~TunnelStream() = default;

void TunnelStream::post(std::function<void()> task)
{
    asio::post(callbackQueue_, std::move(task));
}

bool TunnelStream::isEnded() const
{
    std::lock_guard lock(mutex_);
    return ended_;
}

void TunnelStream::setOnClose(CloseHandler handler)
{
    std::unique_lock lock(mutex_);
    if (closeUnclaimed_) {
        // The stream ended before its owner listened: tell the owner now rather than never.
        closeUnclaimed_ = false;
        auto error = endError_;
        lock.unlock();
        if (handler) post([handler = std::move(handler), error] { handler(error); });
        return;
    }
    onClose_ = std::move(handler);
}

void TunnelStream::receive(std::size_t count, ReceiveHandler completion)
{
    if (count == 0) {
        post([completion = std::move(completion)] { completion(nullptr, {}); });
        return;
    }
    std::unique_lock lock(mutex_);
    if (pending_) {
        lock.unlock();
        post([completion = std::move(completion)] {
            completion(std::make_exception_ptr(std::logic_error("a receive is already pending")), {});
        });
        return;
    }
    pending_ = PendingReceive{count, std::move(completion)};
    tryDeliver(lock);
}

void TunnelStream::doSend(Bytes data, SendHandler completion)
{
    auto mux = mux_.lock();
    if (!mux) {
        if (completion) post([completion = std::move(completion)] { completion(closedError()); });
        return;
    }
    mux->onStrand([weakMux = mux_, self = shared_from_this(), data = std::move(data),
                   completion = std::move(completion)]() mutable {
        auto mux = weakMux.lock();
        if (!mux || self->isEnded()) {
            if (completion) self->post([completion = std::move(completion)] { completion(closedError()); });
            return;
        }
        self->appendSend(std::move(data), std::move(completion));
        mux->pump();
    });
}

void TunnelStream::cancel()
{
    auto mux = mux_.lock();
    if (!mux) {
        // No mux left to tell the peer; still end here so the owner hears onClose.
        end(nullptr);
        return;
    }
    mux->onStrand([weakMux = mux_, self = shared_from_this()] {
        if (auto mux = weakMux.lock()) mux->streamClosedLocally(self);
        self->end(nullptr);
    });
}

void TunnelStream::appendSend(Bytes data, SendHandler completion)
{
    if (data.empty()) {
        // An empty send completes with the item before it, or at once when nothing is queued.
        if (!completion) return;
        if (sendItems_.empty()) {
            post([completion = std::move(completion)] { completion(nullptr); });
        } else {
            auto& last = sendItems_.back().completion;
            last = [first = std::move(last), second = std::move(completion)](ErrorPtr error) {
                if (first) first(error);
                second(error);
            };
        }
        return;
    }
    sendItems_.push_back(SendItem{std::move(data), 0, std::move(completion)});
}

std::optional<TunnelStream::Chunk> TunnelStream::takeChunk(std::size_t max)
{
    if (credit_ == 0 || sendItems_.empty()) return std::nullopt;
    auto& item = sendItems_.front();
    const std::size_t n = std::min({max, static_cast<std::size_t>(credit_), item.data.size() - item.offset});
    credit_ -= static_cast<std::uint32_t>(n);
    Chunk chunk;
    const auto begin = item.data.begin() + static_cast<std::ptrdiff_t>(item.offset);
    chunk.bytes.assign(begin, begin + static_cast<std::ptrdiff_t>(n));
    item.offset += n;
    if (item.offset == item.data.size()) {
        chunk.completion = std::move(item.completion);
        sendItems_.pop_front();
    }
    return chunk;
}

bool TunnelStream::consumeReceiveWindow(std::size_t bytes)
{
    if (bytes > receiveWindow_) return false;
    receiveWindow_ -= bytes;
    return true;
}

void TunnelStream::deliverData(ByteView payload)
{
    std::unique_lock lock(mutex_);
    if (ended_) return;
    if (recvHead_ > 0 && recvHead_ * 2 >= recvBuffer_.size()) {
        recvBuffer_.erase(recvBuffer_.begin(), recvBuffer_.begin() + static_cast<std::ptrdiff_t>(recvHead_));
        recvHead_ = 0;
    }
    recvBuffer_.insert(recvBuffer_.end(), payload.begin(), payload.end());
    tryDeliver(lock);
}

void TunnelStream::tryDeliver(std::unique_lock<std::mutex>& lock)
{
    if (!pending_) return;
    const std::size_t buffered = recvBuffer_.size() - recvHead_;
    if (buffered >= pending_->count) {
        const auto begin = recvBuffer_.begin() + static_cast<std::ptrdiff_t>(recvHead_);
        Bytes bytes(begin, begin + static_cast<std::ptrdiff_t>(pending_->count));
        recvHead_ += pending_->count;
        if (recvHead_ == recvBuffer_.size()) {
            recvBuffer_.clear();
            recvHead_ = 0;
        }
        auto completion = std::move(pending_->completion);
        consumedSinceUpdate_ += pending_->count;
        pending_.reset();
        std::uint64_t credit = 0;
        if (consumedSinceUpdate_ >= tunnel::kCreditUpdateThreshold) {
            credit = consumedSinceUpdate_;
            consumedSinceUpdate_ = 0;
        }
        lock.unlock();
        if (credit > 0) {
            if (auto mux = mux_.lock()) {
                mux->onStrand([weakMux = mux_, self = shared_from_this(), credit] {
                    if (auto mux = weakMux.lock()) mux->streamConsumed(self, credit);
                });
            }
        }
        post([completion = std::move(completion), bytes = std::move(bytes)]() mutable {
            completion(nullptr, std::move(bytes));
        });
        return;
    }
    if (ended_) {
        auto completion = std::move(pending_->completion);
        pending_.reset();
        auto error = endError_ ? endError_ : closedError();
        lock.unlock();
        post([completion = std::move(completion), error] { completion(error, {}); });
    }
}

void TunnelStream::end(ErrorPtr error)
{
    std::unique_lock lock(mutex_);
    if (ended_) return;
    ended_ = true;
    endError_ = error;
    // Send items belong to the mux strand; end() runs there, or once no mux is left to touch them.
    auto items = std::move(sendItems_);
    sendItems_.clear();
    lock.unlock();
    for (auto& item : items) {
        if (item.completion) post([completion = std::move(item.completion)] { completion(closedError()); });
    }
    lock.lock();
    tryDeliver(lock);
    if (lock.owns_lock()) lock.unlock();
    post([self = shared_from_this(), error] {
        CloseHandler handler;
        {
            std::lock_guard guard(self->mutex_);
            handler = std::move(self->onClose_);
            self->onClose_ = nullptr;
            if (!handler) self->closeUnclaimed_ = true;
        }
        if (handler) handler(error);
    });
}

}  // namespace corvane
