#include "Network/ControlFraming.h"

#include "Network/TransportError.h"

#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane::ControlFraming {

Bytes encode(ByteView payload)
{
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("control payload of " + std::to_string(payload.size()) +
                                " bytes cannot be framed");
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes frame;
    frame.reserve(kHeaderLength + payload.size());
    frame.push_back(static_cast<std::uint8_t>(length >> 24));
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

namespace {

// Drives one connection. Receives may complete inside receive() (always for count 0), so a
// completion that arrives before receive() returns is handed back to the requesting loop instead
// of recursing; whichever side comes second carries on. The handoff is atomic because an
// asynchronous completion may run on the connection's strand while receive() is still returning.
class ReadLoop : public std::enable_shared_from_this<ReadLoop> {
public:
    ReadLoop(const TransportConnectionPtr& connection, std::function<bool(Bytes)> onFrame,
             std::function<void(ErrorPtr)> onEnd)
        : connection_(connection), onFrame_(std::move(onFrame)), onEnd_(std::move(onEnd))
    {
    }

    void run()
    {
        for (;;) {
            auto connection = connection_.lock();
            if (!connection) return;
            handoff_.store(Handoff::receiving);
            connection->receive(wanted_, [self = shared_from_this()](ErrorPtr error, Bytes bytes) {
                self->completed(std::move(error), std::move(bytes));
            });
            connection.reset();
            if (handoff_.exchange(Handoff::returned) != Handoff::completed) return;
            if (!handle()) return;
        }
    }

private:
    enum class Handoff { receiving, returned, completed };

    void completed(ErrorPtr error, Bytes bytes)
    {
        resultError_ = std::move(error);
        resultBytes_ = std::move(bytes);
        if (handoff_.exchange(Handoff::completed) != Handoff::returned) return;  // run() takes it
        if (handle()) run();
    }

    // Consumes the stored result; true when the next receive should be requested.
    bool handle()
    {
        auto error = std::exchange(resultError_, nullptr);
        auto bytes = std::exchange(resultBytes_, {});
        if (!error && bytes.size() != wanted_) error = std::make_exception_ptr(TransportError::closed());
        if (error) {
            end(error);
            return false;
        }
        if (readingHeader_) {
            const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
            if (length > kMaxFrameLength) {
                end(std::make_exception_ptr(TransportError::frameTooLarge(-1)));
                if (auto connection = connection_.lock()) connection->cancel();
                return false;
            }
            readingHeader_ = false;
            wanted_ = length;
            return true;
        }
        readingHeader_ = true;
        wanted_ = kHeaderLength;
        return onFrame_(std::move(bytes));
    }

    void end(ErrorPtr error)
    {
        auto onEnd = std::exchange(onEnd_, nullptr);
        onFrame_ = nullptr;
        if (onEnd) onEnd(std::move(error));
    }

    std::weak_ptr<TransportConnection> connection_;
    std::function<bool(Bytes)> onFrame_;
    std::function<void(ErrorPtr)> onEnd_;
    bool readingHeader_ = true;
    std::size_t wanted_ = kHeaderLength;
    std::atomic<Handoff> handoff_{Handoff::receiving};
    ErrorPtr resultError_;
    Bytes resultBytes_;
};

}  // namespace

void readLoop(TransportConnectionPtr connection, std::function<bool(Bytes)> onFrame,
              std::function<void(ErrorPtr)> onEnd)
{
    if (!connection) return;
    auto loop = std::make_shared<ReadLoop>(connection, std::move(onFrame), std::move(onEnd));
    connection.reset();  // a loop that completes inline must not keep the connection alive
    loop->run();
}

}  // namespace corvane::ControlFraming
