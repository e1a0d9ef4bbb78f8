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
    listener_.setOnState(std::move(handler));
}

void MediaServer::setOnStreamsChanged(StreamsChangedHandler handler)
{
    std::lock_guard lock(mutex_);
    onStreamsChanged_ = std::move(handler);
}

void MediaServer::start()
{
    handlers_.open();
    try {
        listener_.start(provider_, LogicalChannel::media, ServerListener::accepting(weak_from_this()));
    } catch (...) {
        handlers_.close();
        throw;
    }
}

void MediaServer::accept(TransportConnectionPtr connection)
{
    if (!connection) return;
    if (!handlers_.isOpen()) {  // stopped meanwhile
        connection->cancel();
        return;
    }
    const std::int64_t streamId = nextStreamId_++;
    Log::media().info("media connection from {} (stream {})", connection->remoteDescription(), streamId);
    auto handler = std::make_shared<MediaConnectionHandler>(connection, context_, streamId);
    const auto id = connection->id();
    std::weak_ptr<MediaServer> weak = weak_from_this();
    handler->setOnFinished([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        if (auto count = self->handlers_.remove(id)) self->streamsChanged(*count);  // else taken by stop()
    });
    std::size_t count = 0;
    if (!handlers_.add(id, handler, &count)) {
        connection->cancel();
        return;
    }
    streamsChanged(count);
    handler->start();
}

void MediaServer::stop()
{
    bool wasRunning = false;
    auto handlers = handlers_.close(&wasRunning);
    listener_.stop();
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
    return listener_.listener();
}

std::size_t MediaServer::handlerCount() const
{
    return handlers_.size();
}

}  // namespace corvane
