#include "Services/FileConnectionHandler.h"

#include "Services/FileConnectionUpload.h"

#include "Files/SafeOpen.h"
#include "Network/BinaryFraming.h"
#include "Protocol/Json.h"
#include "Support/Crypto.h"
#include "Support/Log.h"

#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

namespace corvane {

using namespace filexfer;
using namespace filexfer::text;

namespace {

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lastComponent(const std::string& path)
{
    auto parts = PathPolicy::components(path);
    return parts.empty() ? std::string("/") : std::string(parts.back());
}

}  // namespace

FileConnectionHandler::FileConnectionHandler(TransportConnectionPtr connection,
                                             std::shared_ptr<const FileTransferContext> context)
    : connection_(std::move(connection)), context_(std::move(context)), keyId_(upper(connection_->id()))
{
}

FileConnectionHandler::~FileConnectionHandler() = default;

void FileConnectionHandler::setOnFinished(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    onFinished_ = std::move(handler);
}

void FileConnectionHandler::setOnProgress(ProgressHandler handler)
{
    std::lock_guard lock(mutex_);
    onProgress_ = std::move(handler);
}

bool FileConnectionHandler::isAttached() const
{
    std::lock_guard lock(mutex_);
    return token_.has_value();
}

PathPolicy::Context FileConnectionHandler::pathContext() const
{
    return context_->pathContext ? context_->pathContext() : PathPolicy::Context::current(true);
}

std::string FileConnectionHandler::progressKey(bool upload, std::uint32_t id) const
{
    return std::string(upload ? kUploadKeyPrefix : kDownloadKeyPrefix) + keyId_ + "-" + std::to_string(id);
}

void FileConnectionHandler::start()
{
    std::weak_ptr<FileConnectionHandler> weak = weak_from_this();
    connection_->setOnClose([weak](ErrorPtr) {
        if (auto self = weak.lock()) self->cleanUp();
    });
    connection_->start();
    BinaryFraming::readLoop<FileFrameHeader>(
        connection_, FileFrameHeader::kSize, [](ByteView bytes) { return FileFrameHeader::parse(bytes); },
        [](const FileFrameHeader& header) { return static_cast<std::int64_t>(header.length); },
        static_cast<std::int64_t>(kMaxFilePayload),
        [weak](const FileFrameHeader& header, Bytes payload) {
            auto self = weak.lock();
            return self && self->onFrame(header, std::move(payload));
        },
        [weak](ErrorPtr) {
            auto self = weak.lock();
            if (!self) return;
            bool refused = false;
            {
                std::lock_guard lock(self->mutex_);
                refused = self->refused_;
            }
            // A refused hello is cancelled once its answer has left, not before.
            if (!refused) self->connection_->cancel();
        });
}

void FileConnectionHandler::stop()
{
    connection_->cancel();
    cleanUp();
}

bool FileConnectionHandler::onFrame(const FileFrameHeader& header, Bytes payload)
{
    bool attached = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || refused_) return false;
        attached = token_.has_value();
    }
    if (!attached) return hello(header, payload);
    try {
        dispatch(header, std::move(payload));
    } catch (const HostError& e) {
        sendError(header.transferId, e);
    } catch (const std::exception& e) {
        // Nothing a client sends may end more than its own transfer.
        sendError(header.transferId, HostError(ErrorCode::badRequest, e.what()));
    }
    deliverProgress();
    return true;
}

bool FileConnectionHandler::hello(const FileFrameHeader& header, const Bytes& payload)
{
    std::optional<std::string> token;
    if (header.type == rawValue(FileFrameType::json)) {
        if (auto object = JSON::parseObject(payload)) token = stringValue(*object, "sessionToken");
    }
    if (token && context_->sessions->attach(connection_, *token)) {
        bool closed = false;
        {
            std::lock_guard lock(mutex_);
            closed = closed_;
            if (!closed) token_ = token;
        }
        if (closed) {  // ended while attaching: nobody else will detach it
            context_->sessions->detach(*connection_, *token);
            return false;
        }
        sendJson(FileFrameType::json, 0, {{"ok", true}});
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        refused_ = true;
    }
    Log::file().error("file connection from {} refused: {}", connection_->remoteDescription(), kInvalidToken);
    std::weak_ptr<TransportConnection> weakConnection = connection_;
    sendJson(FileFrameType::json, 0,
             {{"ok", false},
              {"code", wireString(ErrorCode::authRequired)},
              {"message", std::string(kInvalidToken)}},
             [weakConnection](ErrorPtr) {
                 if (auto connection = weakConnection.lock()) connection->cancel();
             });
    // In case the send never completes.
    auto timer = std::make_shared<boost::asio::steady_timer>(context_->executor, context_->refusalCloseDelay);
    timer->async_wait([timer, weakConnection](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto connection = weakConnection.lock()) connection->cancel();
    });
    return false;
}

void FileConnectionHandler::dispatch(const FileFrameHeader& header, Bytes payload)
{
    switch (header.type) {
        case rawValue(FileFrameType::uploadBegin):
            beginUpload(header.transferId, payload);
            break;
        case rawValue(FileFrameType::downloadBegin):
            beginDownload(header.transferId, payload);
            break;
        case rawValue(FileFrameType::chunk):
            chunk(header.transferId, header.chunkIndex, std::move(payload));
            break;
        case rawValue(FileFrameType::complete):
            complete(header.transferId, payload);
            break;
        case rawValue(FileFrameType::abort):
            cancelTransfer(header.transferId);
            break;
        default:
            Log::file().debug("ignoring unknown file frame type {}", header.type);
            break;
    }
}

bool FileConnectionHandler::inUseLocked(std::uint32_t id) const
{
    return uploads_.count(id) > 0 || downloads_.count(id) > 0;
}

void FileConnectionHandler::beginDownload(std::uint32_t id, const Bytes& payload)
{
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (inUseLocked(id)) throw HostError(ErrorCode::badRequest, std::string(kTransferIdInUse));

    std::optional<std::string> requested;
    if (auto object = JSON::parseObject(payload)) requested = stringValue(*object, "path");
    const auto policy = pathContext();
    const auto path = PathPolicy::resolve(requested, policy);

    UniqueFd file;
    try {
        // Non-blocking, so that a FIFO named by a client cannot stall the handler.
        file = SafeOpen::openInsideRoots(path, O_RDONLY | O_NONBLOCK, 0, policy);
    } catch (const std::system_error& e) {
        const int error = e.code().value();
        if (error == ENOENT || error == ENOTDIR)
            throw HostError(ErrorCode::notFound, std::string(kNotFound) + path);
        throw HostError(ErrorCode::accessDenied, std::string(kCannotRead) + path);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throw HostError(ErrorCode::accessDenied, std::string(kCannotRead) + path);
    if (S_ISDIR(st.st_mode)) throw HostError(ErrorCode::badRequest, std::string(kDirectoryDownload));
    // Devices and pipes have no size to announce and may never end.
    if (!S_ISREG(st.st_mode)) throw HostError(ErrorCode::accessDenied, std::string(kCannotRead) + path);
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);

    const std::int64_t size = st.st_size;
    const std::int64_t modified = st.st_mtim.tv_sec;
    const auto fileName = lastComponent(path);
    auto download = std::make_shared<Download>(id);
    downloads_[id] = download;
    const auto totalChunks =
        (size + static_cast<std::int64_t>(kChunkSize) - 1) / static_cast<std::int64_t>(kChunkSize);
    sendJson(FileFrameType::downloadBegin, id,
             {{"fileName", fileName},
              {"size", size},
              {"chunkSize", kChunkSize},
              {"totalChunks", totalChunks},
              {"modified", modified}});
    Log::file().info("download {} begin {}", id, path);

    std::weak_ptr<DownloadPump::Owner> owner =
        std::static_pointer_cast<DownloadPump::Owner>(shared_from_this());
    auto pump = std::make_shared<DownloadPump>(
        context_->executor, owner, download,
        DownloadPump::Source{std::move(file), size, fileName, progressKey(false, id)});
    pump->start();
}

void FileConnectionHandler::cancelTransfer(std::uint32_t id)
{
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (auto it = uploads_.find(id); it != uploads_.end()) {
        const auto key = it->second->key;
        uploads_.erase(it);
        endProgressLocked(key);
        Log::file().info("upload {} cancelled by client", id);
        return;
    }
    if (auto it = downloads_.find(id); it != downloads_.end()) {
        it->second->cancelled = true;
        if (!it->second->finished) endProgressLocked(progressKey(false, id));
        downloads_.erase(it);
        Log::file().info("download {} cancelled by client", id);
    }
}

void FileConnectionHandler::endProgressLocked(const std::string& key)
{
    pendingProgress_.emplace_back(std::nullopt, key);
}

void FileConnectionHandler::deliverProgress()
{
    std::lock_guard delivery(deliveryMutex_);
    std::vector<std::pair<std::optional<TransferProgress>, std::string>> pending;
    ProgressHandler handler;
    {
        std::lock_guard lock(mutex_);
        pending = std::exchange(pendingProgress_, {});
        handler = onProgress_;
    }
    if (!handler) return;
    for (const auto& [progress, key] : pending)
        handler(progress, key);
}

void FileConnectionHandler::sendJson(FileFrameType type, std::uint32_t id, const nlohmann::json& object,
                                     TransportConnection::SendHandler done)
{
    connection_->send(FileFrameHeader::encode(rawValue(type), id, 0, JSON::encode(object)), std::move(done));
}

void FileConnectionHandler::sendError(std::uint32_t id, const HostError& error)
{
    Log::file().error("transfer {} error {}: {}", id, wireString(error.code()), error.message());
    sendJson(FileFrameType::abort, id, {{"code", wireString(error.code())}, {"message", error.message()}});
}

bool FileConnectionHandler::sendChunk(const Download& download, Bytes frame,
                                      TransportConnection::SendHandler done)
{
    std::lock_guard lock(mutex_);
    if (closed_ || download.cancelled) return false;
    connection_->send(std::move(frame), std::move(done));
    return true;
}

void FileConnectionHandler::downloadEnded(const std::shared_ptr<Download>& download,
                                          std::optional<HostError> error, const std::string& digest,
                                          std::int64_t sent)
{
    {
        std::lock_guard lock(mutex_);
        auto it = downloads_.find(download->id);
        if (closed_ || download->cancelled || it == downloads_.end() || it->second != download) return;
        if (error) {
            downloads_.erase(it);
            sendError(download->id, *error);
        } else {
            // Kept until the client acknowledges: the identifier stays in use meanwhile.
            download->finished = true;
            sendJson(FileFrameType::complete, download->id, {{"sha256", digest}, {"size", sent}});
            Log::file().info("download {} done ({} bytes)", download->id, sent);
        }
        endProgressLocked(progressKey(false, download->id));
    }
    deliverProgress();
}

void FileConnectionHandler::downloadProgress(const std::shared_ptr<Download>& download,
                                             const TransferProgress& progress)
{
    {
        std::lock_guard lock(mutex_);
        // A report racing the cancel must not bring back an entry the cancel withdrew.
        auto it = downloads_.find(download->id);
        if (closed_ || it == downloads_.end() || it->second != download || download->cancelled ||
            download->finished)
            return;
        pendingProgress_.emplace_back(progress, progress.id);
    }
    deliverProgress();
}

void FileConnectionHandler::cleanUp()
{
    auto self = shared_from_this();  // onFinished may drop the last owner
    std::map<std::uint32_t, std::unique_ptr<Upload>> uploads;
    std::optional<std::string> token;
    std::function<void()> onFinished;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        uploads = std::exchange(uploads_, {});
        for (const auto& [id, upload] : uploads)
            endProgressLocked(upload->key);
        for (const auto& [id, download] : downloads_) {
            download->cancelled = true;
            if (!download->finished) endProgressLocked(progressKey(false, id));
        }
        downloads_.clear();
        token = std::exchange(token_, std::nullopt);
        onFinished = std::exchange(onFinished_, nullptr);
    }
    uploads.clear();  // removes the temporary files
    if (token) context_->sessions->detach(*connection_, *token);
    deliverProgress();
    {
        std::lock_guard lock(mutex_);
        onProgress_ = nullptr;
    }
    if (onFinished) onFinished();
}

}  // namespace corvane
