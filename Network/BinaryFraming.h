#pragma once

#include "Network/Transport.h"
#include "Network/TransportError.h"
#include "Support/Bytes.h"
#include "Support/Errors.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvane::BinaryFraming {

namespace detail {

// One read loop: a fixed-size header, then the payload it announces, repeated. The loop state lives
// only as long as a receive is outstanding; it holds the connection weakly so an owner dropping its
// connection frees the loop too.
template <class Header>
class ReadLoop : public std::enable_shared_from_this<ReadLoop<Header>> {
public:
    struct Callbacks {
        std::function<Header(ByteView)> parse;
        std::function<std::int64_t(const Header&)> payloadLength;
        std::int64_t maxPayload;
        std::function<bool(const Header&, Bytes)> onFrame;
        std::function<void(ErrorPtr)> onEnd;
    };

    ReadLoop(const TransportConnectionPtr& connection, std::size_t headerSize, Callbacks callbacks)
        : connection_(connection), headerSize_(headerSize), callbacks_(std::move(callbacks))
    {
    }

    void start() { drive(Step{headerSize_, std::nullopt}); }

private:
    // The next receive: a header when `header` is empty, else that header's payload.
    struct Step {
        std::size_t count;
        std::optional<Header> header;
    };

    // Tells a completion delivered from inside receive() (count 0 does that) from a later one, so the
    // former is handled by the loop in drive() instead of by a nested call. Atomic because the first
    // receive may be issued off the connection's queue.
    struct Receipt {
        enum : int { issuing, issued, completedInline };
        std::atomic<int> state{issuing};
        ErrorPtr error;
        Bytes data;
    };

    void drive(std::optional<Step> step)
    {
        while (step) {
            auto connection = connection_.lock();
            if (!connection) {
                end(std::make_exception_ptr(TransportError::closed()));
                return;
            }
            auto receipt = std::make_shared<Receipt>();
            connection->receive(step->count, [self = this->shared_from_this(), receipt,
                                              header = step->header](ErrorPtr error, Bytes data) mutable {
                receipt->error = std::move(error);
                receipt->data = std::move(data);
                int expected = Receipt::issuing;
                if (receipt->state.compare_exchange_strong(expected, Receipt::completedInline,
                                                           std::memory_order_acq_rel))
                    return;
                self->drive(
                    self->handle(std::move(header), std::move(receipt->error), std::move(receipt->data)));
            });
            connection.reset();
            int expected = Receipt::issuing;
            if (receipt->state.compare_exchange_strong(expected, Receipt::issued, std::memory_order_acq_rel))
                return;
            step = handle(std::move(step->header), std::move(receipt->error), std::move(receipt->data));
        }
    }

    // Processes one completed receive; gives the next receive, or nothing once the loop has ended.
    std::optional<Step> handle(std::optional<Header> header, ErrorPtr error, Bytes data)
    {
        if (ended_) return std::nullopt;
        if (error) {
            // The transport reports its own failure; cancelling is the owner's call.
            end(std::move(error));
            return std::nullopt;
        }
        if (!header) return payloadStep(std::move(data));
        bool keepReading = false;
        try {
            keepReading = callbacks_.onFrame(*header, std::move(data));
        } catch (...) {
            // An escaping exception would unwind through the transport's queue; end this connection only.
            fail(std::current_exception());
            return std::nullopt;
        }
        if (!keepReading) {
            end(nullptr);
            return std::nullopt;
        }
        return Step{headerSize_, std::nullopt};
    }

    std::optional<Step> payloadStep(Bytes headerBytes)
    {
        std::optional<Header> header;
        std::int64_t length = 0;
        try {
            header.emplace(callbacks_.parse(headerBytes));
            length = callbacks_.payloadLength(*header);
        } catch (...) {
            fail(std::current_exception());
            return std::nullopt;
        }
        if (length < 0 || length > callbacks_.maxPayload) {
            fail(std::make_exception_ptr(TransportError::frameTooLarge(length)));
            return std::nullopt;
        }
        return Step{static_cast<std::size_t>(length), std::move(header)};
    }

    // The peer sent something unacceptable: report, then end the connection.
    void fail(ErrorPtr error)
    {
        end(std::move(error));
        if (auto connection = connection_.lock()) connection->cancel();
    }

    void end(ErrorPtr error)
    {
        if (ended_) return;
        ended_ = true;
        auto onEnd = std::move(callbacks_.onEnd);
        callbacks_ = {};
        if (onEnd) onEnd(std::move(error));
    }

    std::weak_ptr<TransportConnection> connection_;
    std::size_t headerSize_;
    Callbacks callbacks_;
    bool ended_ = false;  // touched only from completions, which the connection serialises
};

}  // namespace detail

// Reads frames of a fixed-size header and the payload it announces until the connection fails, the
// peer sends a bad header or an oversized length, or onFrame gives false. onEnd is called exactly
// once: with the transport's error, the parse error or frameTooLarge(n) (the last two followed by
// cancel()), or with no error when onFrame refused. Every callback runs on the queue that completes
// the connection's receives; the next header is requested only after onFrame returns.
template <class Header>
void readLoop(TransportConnectionPtr connection, std::size_t headerSize,
              std::function<Header(ByteView)> parse, std::function<std::int64_t(const Header&)> payloadLength,
              std::int64_t maxPayload, std::function<bool(const Header&, Bytes)> onFrame,
              std::function<void(ErrorPtr)> onEnd)
{
    using Loop = detail::ReadLoop<Header>;
    auto loop =
        std::make_shared<Loop>(connection, headerSize,
                               typename Loop::Callbacks{std::move(parse), std::move(payloadLength),
                                                        maxPayload, std::move(onFrame), std::move(onEnd)});
    loop->start();
}

}  // namespace corvane::BinaryFraming
