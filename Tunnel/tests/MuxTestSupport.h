#pragma once

#include "Network/IoPool.h"
#include "Tunnel/MuxFrame.h"
#include "Tunnel/TunnelConstants.h"
#include "Tunnel/TunnelError.h"
#include "Tunnel/TunnelMux.h"
#include "Tunnel/TunnelStream.h"
#include "Tunnel/tests/TunnelTestSupport.h"

#include <future>
#include <memory>
#include <utility>

namespace corvane::testing {

inline bool isTunnelError(const ErrorPtr& actual, const TunnelError& expected)
{
    if (!actual) return false;
    try {
        std::rethrow_exception(actual);
    } catch (const TunnelError& error) {
        return error == expected;
    } catch (...) {
        return false;
    }
}

inline std::string describeOrNone(const ErrorPtr& error)
{
    return error ? describe(error) : std::string("none");
}

struct ReceiveResult {
    ErrorPtr error;
    Bytes bytes;
};

// One receive, waited for (bounded).
inline std::optional<ReceiveResult> receiveNow(TransportConnection& connection, std::size_t count)
{
    auto promise = std::make_shared<std::promise<ReceiveResult>>();
    auto future = promise->get_future();
    connection.receive(count, [promise](ErrorPtr error, Bytes bytes) {
        promise->set_value({std::move(error), std::move(bytes)});
    });
    return waitFor(future);
}

// One send, its completion waited for (bounded); none when it never completed.
inline std::optional<ErrorPtr> sendNow(TransportConnection& connection, Bytes data)
{
    auto promise = std::make_shared<std::promise<ErrorPtr>>();
    auto future = promise->get_future();
    connection.send(std::move(data), [promise](ErrorPtr error) { promise->set_value(std::move(error)); });
    return waitFor(future);
}

// A mux end with its owner callbacks collected.
struct MuxEnd {
    struct Boxes {
        Inbox<std::shared_ptr<TunnelStream>> incoming;
        Inbox<ErrorPtr> closes;
        Inbox<ErrorPtr> started;
    };
    // Callbacks hold the inboxes, not this end: one may still run while a test replaces the end.
    std::shared_ptr<Boxes> boxes = std::make_shared<Boxes>();
    Inbox<std::shared_ptr<TunnelStream>>& incoming = boxes->incoming;
    Inbox<ErrorPtr>& closes = boxes->closes;
    Inbox<ErrorPtr>& started = boxes->started;
    std::shared_ptr<TunnelMux> mux;

    MuxEnd(const boost::asio::any_io_executor& executor, MemoryByteLink::Ptr link, TunnelKeys keys,
           TunnelMux::Role role, TunnelMux::Timing timing = {})
        : mux(TunnelMux::create(executor, SecureFramer::create(std::move(link), std::move(keys)), role,
                                timing))
    {
        mux->setOnIncomingStream([boxes = boxes](std::shared_ptr<TunnelStream> stream, std::uint16_t) {
            boxes->incoming.push(std::move(stream));
        });
        mux->setOnClose([boxes = boxes](ErrorPtr error) { boxes->closes.push(std::move(error)); });
    }
    void start(std::chrono::milliseconds timeout = tunnel::kHandshakeTimeout)
    {
        mux->start(timeout, [boxes = boxes](ErrorPtr error) { boxes->started.push(std::move(error)); });
    }
};

inline Bytes dataFrame(std::uint32_t streamId, const Bytes& payload)
{
    return MuxFrame::encode(tunnel::kFrameData, streamId, payload);
}

inline Bytes clientHello()
{
    return MuxFrame::encodeHello(tunnel::kRoleClient);
}

}  // namespace corvane::testing
