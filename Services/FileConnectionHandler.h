#pragma once

#include "Network/FileFrame.h"
#include "Network/Transport.h"
#include "Protocol/HostError.h"
#include "Services/DownloadPump.h"
#include "Services/FileTransferContext.h"
#include "Services/TransferProgress.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// One file connection: the token hello, then any number of concurrent uploads and downloads by
// transfer identifier. Frames are handled one at a time on the connection's queue (the read loop
// waits for each); downloads pump on strands of their own. State is under one mutex; progress and
// onFinished are called outside it. Every error of a transfer ends that transfer only.
class FileConnectionHandler : public std::enable_shared_from_this<FileConnectionHandler>,
                              public DownloadPump::Owner {
public:
    FileConnectionHandler(TransportConnectionPtr connection,
                          std::shared_ptr<const FileTransferContext> context);
    ~FileConnectionHandler() override;

    FileConnectionHandler(const FileConnectionHandler&) = delete;
    FileConnectionHandler& operator=(const FileConnectionHandler&) = delete;

    // Set before start(). onFinished is called once, after the clean-up.
    void setOnFinished(std::function<void()> handler);
    void setOnProgress(ProgressHandler handler);
    void start();
    // Cancels the connection and cleans up at once, without waiting for the close callback.
    void stop();

    const TransportConnectionPtr& connection() const { return connection_; }
    bool isAttached() const;

private:
    struct Upload;
    using Clock = std::chrono::steady_clock;

    bool onFrame(const FileFrameHeader& header, Bytes payload);
    bool hello(const FileFrameHeader& header, const Bytes& payload);
    void dispatch(const FileFrameHeader& header, Bytes payload);
    void beginUpload(std::uint32_t id, const Bytes& payload);
    void chunk(std::uint32_t id, std::uint32_t index, Bytes payload);
    void complete(std::uint32_t id, const Bytes& payload);
    // The disk part of a completion, off the connection's queue, then its verdict.
    void runDiskWork(std::function<void(std::stop_token)> work);
    void finishUpload(std::uint32_t id, std::uint64_t serial, std::optional<HostError> error,
                      const std::string& hostDigest);
    void beginDownload(std::uint32_t id, const Bytes& payload);
    void cancelTransfer(std::uint32_t id);
    void cleanUp();

    // With mutex_ held.
    bool inUseLocked(std::uint32_t id) const;
    void abortUploadLocked(std::map<std::uint32_t, std::unique_ptr<Upload>>::iterator it,
                           const HostError& error);
    void reportUploadLocked(Upload& upload, bool force);
    void endProgressLocked(const std::string& key);

    void sendJson(FileFrameType type, std::uint32_t id, const nlohmann::json& object,
                  TransportConnection::SendHandler done = {});
    void sendError(std::uint32_t id, const HostError& error);
    void deliverProgress();
    std::string progressKey(bool upload, std::uint32_t id) const;
    PathPolicy::Context pathContext() const;

    // DownloadPump::Owner
    bool sendChunk(const Download& download, Bytes frame, TransportConnection::SendHandler done) override;
    void downloadEnded(const std::shared_ptr<Download>& download, std::optional<HostError> error,
                       const std::string& digest, std::int64_t sent) override;
    void downloadProgress(const std::shared_ptr<Download>& download,
                          const TransferProgress& progress) override;

    const TransportConnectionPtr connection_;
    const std::shared_ptr<const FileTransferContext> context_;
    const std::string keyId_;  // the connection id in upper case, for progress keys

    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::map<std::uint32_t, std::unique_ptr<Upload>> uploads_;
    std::uint64_t nextSerial_ = 0;
    std::map<std::uint32_t, std::shared_ptr<Download>> downloads_;
    std::vector<std::pair<std::optional<TransferProgress>, std::string>> pendingProgress_;
    std::function<void()> onFinished_;
    ProgressHandler onProgress_;
    bool refused_ = false;
    bool closed_ = false;

    // Held while pending progress is delivered, so reports reach the owner in the order they were made.
    std::mutex deliveryMutex_;
};

}  // namespace corvane
