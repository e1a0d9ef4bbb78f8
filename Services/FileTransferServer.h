#pragma once

#include "Network/Transport.h"
#include "Services/ConnectionTable.h"
#include "Services/FileConnectionHandler.h"
#include "Services/FileTransferContext.h"
#include "Services/ServerListener.h"
#include "Services/TransferProgress.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// Listens on the file channel and gives every connection a FileConnectionHandler. Create it with
// std::make_shared: callbacks hold it weakly. The provider must outlive the server.
class FileTransferServer : public std::enable_shared_from_this<FileTransferServer> {
public:
    using ListenerStateHandler = std::function<void(const TransportListenerState&)>;

    FileTransferServer(TransportProvider& provider, FileTransferContext context);
    ~FileTransferServer();

    FileTransferServer(const FileTransferServer&) = delete;
    FileTransferServer& operator=(const FileTransferServer&) = delete;

    // Set before start().
    void setOnListenerState(ListenerStateHandler handler);
    // Every transfer's progress, from the thread of the event; no progress means the key ended.
    void setOnProgress(ProgressHandler handler);
    // Throws what the listener throws; the listener is then not kept.
    void start();
    // Stops listening and ends every handler: running uploads lose their temporary files.
    void stop();

    TransportListenerPtr listener() const;
    std::size_t handlerCount() const;

private:
    friend class ServerListener;
    void accept(TransportConnectionPtr connection);

    TransportProvider& provider_;
    const std::shared_ptr<const FileTransferContext> context_;
    ServerListener listener_;
    ConnectionTable<FileConnectionHandler> handlers_;

    mutable std::mutex mutex_;
    ProgressHandler onProgress_;  // under mutex_
};

}  // namespace corvane
