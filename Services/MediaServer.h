#pragma once

#include "Network/Transport.h"
#include "Services/ConnectionTable.h"
#include "Services/MediaConnectionHandler.h"
#include "Services/MediaContext.h"
#include "Services/ServerListener.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// Listens on the media channel and gives every connection a MediaConnectionHandler with the next
// stream identifier (1, 2, ... for the life of the server). Create it with std::make_shared:
// callbacks hold it weakly. The provider must outlive the server.
class MediaServer : public std::enable_shared_from_this<MediaServer> {
public:
    using ListenerStateHandler = std::function<void(const TransportListenerState&)>;
    using StreamsChangedHandler = std::function<void(std::size_t)>;

    MediaServer(TransportProvider& provider, MediaContext context);
    ~MediaServer();

    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Set before start().
    void setOnListenerState(ListenerStateHandler handler);
    // The number of media connections after every change.
    void setOnStreamsChanged(StreamsChangedHandler handler);
    // Throws what the listener throws; the listener is then not kept.
    void start();
    // Stops listening and sends every connection "SESSION_ENDED" / "host stopped" before it is cut.
    void stop();

    // Hands a connection to the server as the listener would (also for tests and the fuzz target).
    void accept(TransportConnectionPtr connection);

    TransportListenerPtr listener() const;
    std::size_t handlerCount() const;

private:
    void streamsChanged(std::size_t count);

    TransportProvider& provider_;
    const std::shared_ptr<const MediaContext> context_;
    ServerListener listener_;
    ConnectionTable<MediaConnectionHandler> handlers_;
    std::atomic<std::int64_t> nextStreamId_{1};

    mutable std::mutex mutex_;
    StreamsChangedHandler onStreamsChanged_;  // under mutex_
};

}  // namespace corvane
