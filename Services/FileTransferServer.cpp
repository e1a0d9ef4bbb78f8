#include "Services/FileTransferServer.h"

#include "Support/Log.h"

#include <stdexcept>
#include <utility>

namespace corvane {

namespace {

FileTransferContext withDiskPool(FileTransferContext context)
{
    if (!context.diskPool)
        context.diskPool =
            std::make_shared<BlockingPool>("file.disk", filexfer::kDiskThreads, filexfer::kMaxQueuedFinishes);
    return context;
}

}  // namespace

FileTransferServer::FileTransferServer(TransportProvider& provider, FileTransferContext context)
    : provider_(provider),
      context_(std::make_shared<const FileTransferContext>(withDiskPool(std::move(context))))
{
    if (!context_->sessions) throw std::invalid_argument("FileTransferServer needs a session manager");
}

FileTransferServer::~FileTransferServer()
{
    stop();
}

void FileTransferServer::setOnListenerState(ListenerStateHandler handler)
{
    std::lock_guard lock(mutex_);
    onListenerState_ = std::move(handler);
}

void FileTransferServer::setOnProgress(ProgressHandler handler)
{
    std::lock_guard lock(mutex_);
    onProgress_ = std::move(handler);
}

void FileTransferServer::start()
{
    auto listener = provider_.makeListener(LogicalChannel::file);
    std::weak_ptr<FileTransferServer> weak = weak_from_this();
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

void FileTransferServer::accept(TransportConnectionPtr connection)
{
    if (!connection) return;
    Log::file().info("file connection from {}", connection->remoteDescription());
    auto handler = std::make_shared<FileConnectionHandler>(connection, context_);
    const auto id = connection->id();
    std::weak_ptr<FileTransferServer> weak = weak_from_this();
    handler->setOnProgress([weak](const std::optional<TransferProgress>& progress, const std::string& key) {
        auto self = weak.lock();
        if (!self) return;
        ProgressHandler forward;
        {
            std::lock_guard lock(self->mutex_);
            forward = self->onProgress_;
        }
        if (forward) forward(progress, key);
    });
    handler->setOnFinished([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<FileConnectionHandler> removed;  // released outside the lock
        std::lock_guard lock(self->mutex_);
        if (auto it = self->handlers_.find(id); it != self->handlers_.end()) {
            removed = std::move(it->second);
            self->handlers_.erase(it);
        }
    });
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            handlers_[id] = handler;
            accepted = true;
        }
    }
    if (!accepted) {  // stopped meanwhile
        connection->cancel();
        return;
    }
    handler->start();
}

void FileTransferServer::stop()
{
    TransportListenerPtr listener;
    std::map<std::string, std::shared_ptr<FileConnectionHandler>> handlers;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        listener = std::exchange(listener_, nullptr);
        handlers = std::exchange(handlers_, {});
    }
    if (listener) listener->stop();
    for (auto& [id, handler] : handlers)
        handler->stop();
}

TransportListenerPtr FileTransferServer::listener() const
{
    std::lock_guard lock(mutex_);
    return listener_;
}

std::size_t FileTransferServer::handlerCount() const
{
    std::lock_guard lock(mutex_);
    return handlers_.size();
}

}  // namespace corvane
