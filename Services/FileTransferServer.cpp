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
    listener_.setOnState(std::move(handler));
}

void FileTransferServer::setOnProgress(ProgressHandler handler)
{
    std::lock_guard lock(mutex_);
    onProgress_ = std::move(handler);
}

void FileTransferServer::start()
{
    handlers_.open();
    try {
        listener_.start(provider_, LogicalChannel::file, ServerListener::accepting(weak_from_this()));
    } catch (...) {
        handlers_.close();
        throw;
    }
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
        if (auto self = weak.lock()) self->handlers_.remove(id);
    });
    if (!handlers_.add(id, handler)) {  // stopped meanwhile
        connection->cancel();
        return;
    }
    handler->start();
}

void FileTransferServer::stop()
{
    auto handlers = handlers_.close();
    listener_.stop();
    for (auto& [id, handler] : handlers)
        handler->stop();
}

TransportListenerPtr FileTransferServer::listener() const
{
    return listener_.listener();
}

std::size_t FileTransferServer::handlerCount() const
{
    return handlers_.size();
}

}  // namespace corvane
