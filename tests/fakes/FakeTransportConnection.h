#pragma once

#include "Network/Transport.h"
#include "Network/TransportError.h"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::testing {

// In-memory connection that behaves like the TCP one as seen from above: exact-count receives,
// "connection closed" when the peer ends mid-block, one onClose. Single-threaded: completions are
// delivered by run() (or deliver()), never from inside receive(), so read loops cannot recurse.
class FakeTransportConnection : public TransportConnection {
public:
    explicit FakeTransportConnection(std::string remote = "127.0.0.1:50000")
        : id_("fake-" + remote), remote_(std::move(remote))
    {
    }

    // --- TransportConnection
    const std::string& id() const override { return id_; }
    const std::string& remoteDescription() const override { return remote_; }
    void setOnClose(CloseHandler handler) override { onClose_ = std::move(handler); }
    void start() override { ++startCount; }

    void receive(std::size_t count, ReceiveHandler completion) override
    {
        ++receiveCalls;
        if (count == 0) {
            completion(nullptr, {});
            return;
        }
        pending_.push_back({count, std::move(completion)});
    }

    void cancel() override
    {
        ++cancelCount;
        cancelled_ = true;
        finish(nullptr);
    }

    // --- test side
    void feed(ByteView bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    void endInput() { inputEnded_ = true; }
    void failInput(ErrorPtr error) { inputError_ = std::move(error); }

    // Completes every receive that can complete now, in order.
    void run()
    {
        while (!pending_.empty()) {
            auto& next = pending_.front();
            if (inputError_) {
                auto handler = take();
                auto error = inputError_;
                handler(error, {});
                finish(error);
            } else if (input_.size() >= next.count && !cancelled_) {
                Bytes block(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(next.count));
                input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(next.count));
                take()(nullptr, std::move(block));
            } else if (inputEnded_ || cancelled_) {
                take()(std::make_exception_ptr(TransportError::closed()), {});
                cancel();
            } else {
                return;
            }
        }
    }

    void deliver(ByteView bytes)
    {
        feed(bytes);
        run();
    }

    bool hasPendingReceive() const { return !pending_.empty(); }
    std::size_t pendingReceiveCount() const { return pending_.empty() ? 0 : pending_.front().count; }
    const Bytes& sentBytes() const { return sent_; }
    const std::vector<Bytes>& sends() const { return sends_; }
    bool closed() const { return closed_; }

    int startCount = 0;
    int cancelCount = 0;
    int closeCount = 0;
    int receiveCalls = 0;
    ErrorPtr closeError;

protected:
    void doSend(Bytes data, SendHandler completion) override
    {
        sent_.insert(sent_.end(), data.begin(), data.end());
        sends_.push_back(std::move(data));
        if (completion) completion(closed_ ? std::make_exception_ptr(TransportError::closed()) : nullptr);
    }

private:
    struct Pending {
        std::size_t count;
        ReceiveHandler handler;
    };

    ReceiveHandler take()
    {
        auto handler = std::move(pending_.front().handler);
        pending_.pop_front();
        return handler;
    }

    void finish(ErrorPtr error)
    {
        if (closed_) return;
        closed_ = true;
        ++closeCount;
        closeError = error;
        auto handler = std::exchange(onClose_, nullptr);
        if (handler) handler(error);
    }

    std::string id_;
    std::string remote_;
    CloseHandler onClose_;
    std::deque<Pending> pending_;
    std::deque<std::uint8_t> input_;
    bool inputEnded_ = false;
    bool cancelled_ = false;
    bool closed_ = false;
    ErrorPtr inputError_;
    Bytes sent_;
    std::vector<Bytes> sends_;
};

}  // namespace corvane::testing
