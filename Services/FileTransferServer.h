#pragma once

#include "Network/Transport.h"
#include "Services/FileConnectionHandler.h"
#include "Services/FileTransferContext.h"
#include "Services/TransferProgress.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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
    void accept(TransportConnectionPtr connection);

    TransportProvider& provider_;
    const std::shared_ptr<const FileTransferContext> context_;

    mutable std::mutex mutex_;
    TransportListenerPtr listener_;
    bool running_ = false;
    ListenerStateHandler onListenerState_;
    ProgressHandler onProgress_;
    std::map<std::string, std::shared_ptr<FileConnectionHandler>> handlers_;  // by connection id
};

}  // namespace corvane
