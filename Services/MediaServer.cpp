#include "Services/MediaServer.h"

#include "Support/Log.h"

#include <stdexcept>
#include <utility>

namespace corvane {

MediaServer::MediaServer(TransportProvider& provider, MediaContext context)
    : provider_(provider), context_(std::make_shared<const MediaContext>(std::move(context)))
{
    if (!context_->sessions) throw std::invalid_argument("MediaServer needs a session manager");
    if (!context_->makeStreamer) throw std::invalid_argument("MediaServer needs a streamer factory");
}

MediaServer::~MediaServer()
{
    stop();
}

void MediaServer::setOnListenerState(ListenerStateHandler handler)
{
    std::lock_guard lock(mutex_);
    onListenerState_ = std::move(handler);
}

void MediaServer::setOnStreamsChanged(StreamsChangedHandler handler)
{
    std::lock_guard lock(mutex_);
    onStreamsChanged_ = std::move(handler);
}

void MediaServer::start()
{
    auto listener = provider_.makeListener(LogicalChannel::media);
    std::weak_ptr<MediaServer> weak = weak_from_this();
    listener->setOnStateChange([weak](const TransportListenerState& state) {
        auto self = weak.lock();
        if (!self) return;
        ListenerStateHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->onListenerState_;
        }
        if (handler) handler(state);
    });
    listener->setOnConnection([weak](TransportConnectionPtr connection) {
        if (auto self = weak.lock()) {
            self->accept(std::move(connection));
        } else if (connection) {
            connection->cancel();
        }
    });
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    try {
        listener->start();
    } catch (...) {
        std::lock_guard lock(mutex_);
        running_ = false;
        throw;
    }
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void MediaServer::accept(TransportConnectionPtr connection)
{
    if (!connection) return;
    std::int64_t streamId = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            streamId = -1;
        } else {
            streamId = nextStreamId_++;
        }
    }
    if (streamId < 0) {  // stopped meanwhile
        connection->cancel();
        return;
    }
    Log::media().info("media connection from {} (stream {})", connection->remoteDescription(), streamId);
    auto handler = std::make_shared<MediaConnectionHandler>(connection, context_, streamId);
    const auto id = connection->id();
    std::weak_ptr<MediaServer> weak = weak_from_this();
    handler->setOnFinished([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<MediaConnectionHandler> removed;  // released outside the lock
        std::size_t count = 0;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->handlers_.find(id);
            if (it == self->handlers_.end()) return;  // taken by stop()
            removed = std::move(it->second);
            self->handlers_.erase(it);
            count = self->handlers_.size();
        }
        self->streamsChanged(count);
    });
    std::size_t count = 0;
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            handlers_[id] = handler;
            count = handlers_.size();
            accepted = true;
        }
    }
    if (!accepted) {
        connection->cancel();
        return;
    }
    streamsChanged(count);
    handler->start();
}

void MediaServer::stop()
{
    TransportListenerPtr listener;
    std::map<std::string, std::shared_ptr<MediaConnectionHandler>> handlers;
    bool wasRunning = false;
    {
        std::lock_guard lock(mutex_);
        wasRunning = running_;
        running_ = false;
        listener = std::exchange(listener_, nullptr);
        handlers = std::exchange(handlers_, {});
    }
    if (listener) listener->stop();
    for (auto& [id, handler] : handlers)
        handler->close(std::string(media::reason::kSessionEnded), std::string(media::text::kHostStopped));
    if (wasRunning) streamsChanged(0);
}

void MediaServer::streamsChanged(std::size_t count)
{
    StreamsChangedHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = onStreamsChanged_;
    }
    if (handler) handler(count);
}

TransportListenerPtr MediaServer::listener() const
{
    std::lock_guard lock(mutex_);
    return listener_;
}

std::size_t MediaServer::handlerCount() const
{
    std::lock_guard lock(mutex_);
    return handlers_.size();
}

}  // namespace corvane
