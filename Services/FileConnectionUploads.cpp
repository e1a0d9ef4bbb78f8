// The upload half of the file connection: begin, chunks, completion and placement.
#include "Services/FileConnectionHandler.h"

#include "Files/SafeOpen.h"
#include "Protocol/Json.h"
#include "Services/FileConnectionUpload.h"
#include "Support/Log.h"

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <sys/statvfs.h>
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

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

bool isOutOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

HostError writeError(const std::system_error& e)
{
    return HostError(isOutOfSpace(e.code().value()) ? ErrorCode::diskFull : ErrorCode::ioError,
                     e.code().message());
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::max(kMinRateSeconds,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

void FileConnectionHandler::beginUpload(std::uint32_t id, const Bytes& payload)
{
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (inUseLocked(id)) throw HostError(ErrorCode::badRequest, std::string(kTransferIdInUse));

    const HostError invalid(ErrorCode::badRequest, std::string(kNameAndSizeRequired));
    auto object = JSON::parseObject(payload);
    if (!object) throw invalid;
    auto rawName = stringValue(*object, "fileName");
    auto name = rawName ? PathPolicy::sanitizeFileName(*rawName) : std::nullopt;
    auto size = integerValue(*object, "size", 0, std::numeric_limits<std::int64_t>::max());
    if (!name || !size) throw invalid;
    std::optional<double> modified = doubleValue(*object, "modified");
    if (modified && (!std::isfinite(*modified) || std::fabs(*modified) > kMaxModifiedSeconds)) throw invalid;

    const auto conflict = uploadConflictFromWire(stringValue(*object, "conflict").value_or("rename"));
    std::string destination;
    if (auto dest = stringValue(*object, "destDir")) {
        destination = *dest;
    } else {
        destination = context_->defaultUploadDirectory ? context_->defaultUploadDirectory() : "";
        if (destination.empty()) destination = kDefaultDestination;
    }
    const auto policy = pathContext();
    const auto directory = PathPolicy::resolve(destination, policy);

    UniqueFd directoryFd;
    try {
        directoryFd = SafeOpen::openInsideRoots(directory, O_PATH | O_DIRECTORY, 0, policy);
    } catch (const std::system_error& e) {
        const int error = e.code().value();
        if (error == ENOENT || error == ENOTDIR)
            throw HostError(ErrorCode::notFound, std::string(kDestinationNotFound) + directory);
        throw HostError(ErrorCode::accessDenied, std::string(kDirectoryNotWritable) + directory);
    }
    if (::faccessat(directoryFd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw HostError(ErrorCode::accessDenied, std::string(kDirectoryNotWritable) + directory);

    struct statvfs volume {};
    if (::fstatvfs(directoryFd.get(), &volume) == 0) {
        // Compared in blocks: bytes could overflow on a very large volume.
        const auto needed = (static_cast<std::uint64_t>(*size) + volume.f_frsize - 1) /
                            std::max<std::uint64_t>(volume.f_frsize, 1);
        if (volume.f_frsize > 0 && static_cast<std::uint64_t>(volume.f_bavail) < needed)
            throw HostError(ErrorCode::diskFull, std::string(kNotEnoughSpace));
    }

    std::string finalName = *name;
    if (existsAt(directoryFd.get(), finalName)) {
        if (conflict == UploadConflict::fail)
            throw HostError(ErrorCode::alreadyExists,
                            std::string(kFileExists) + joinPath(directory, finalName));
        if (conflict == UploadConflict::rename) finalName = uniqueNameAt(directoryFd.get(), finalName);
    }

    auto upload = std::make_unique<Upload>();
    try {
        upload->sink = std::make_shared<UploadSink>(std::move(directoryFd), directory, finalName);
        upload->pipeline =
            std::make_shared<UploadSinkPipeline>(upload->sink, *size > UploadSinkPipeline::kThreadedAbove);
    } catch (const std::system_error&) {
        throw HostError(ErrorCode::ioError, std::string(kCannotCreate) + directory);
    }
    upload->id = id;
    upload->serial = ++nextSerial_;
    upload->directory = directory;
    upload->finalName = finalName;
    upload->finalPath = joinPath(directory, finalName);
    upload->size = *size;
    upload->modified = modified;
    upload->conflict = conflict;
    upload->key = progressKey(true, id);
    auto& stored = *(uploads_[id] = std::move(upload));

    Log::file().info("upload {} begin {} ({} bytes)", id, stored.finalPath, stored.size);
    sendJson(FileFrameType::uploadBegin, id,
             {{"accepted", true}, {"path", stored.finalPath}, {"chunkSize", kChunkSize}});
    reportUploadLocked(stored, true);
}

void FileConnectionHandler::chunk(std::uint32_t id, std::uint32_t index, Bytes payload)
{
    std::unique_lock lock(mutex_);
    if (closed_) return;
    auto it = uploads_.find(id);
    // Once completed the upload takes no more data, as if it were already gone.
    if (it == uploads_.end() || it->second->finishing)
        throw HostError(ErrorCode::unknownTransfer, std::string(kNoSuchUpload));
    auto& upload = *it->second;
    if (index != upload.nextChunk) {
        abortUploadLocked(it, HostError(ErrorCode::outOfOrder,
                                        std::string(kExpectedChunk) + std::to_string(upload.nextChunk) +
                                            std::string(kGot) + std::to_string(index)));
        return;
    }
    if (static_cast<std::int64_t>(payload.size()) > upload.size - upload.received) {
        abortUploadLocked(it, HostError(ErrorCode::sizeMismatch, std::string(kReceivedTooMuch)));
        return;
    }
    const auto length = static_cast<std::int64_t>(payload.size());
    const auto serial = upload.serial;
    auto pipeline = upload.pipeline;
    // Counted before the push: the next frame of this connection is not read before we return.
    upload.received += length;
    ++upload.nextChunk;
    std::optional<HostError> failure;
    lock.unlock();
    try {
        // May wait for room in the pipeline, which is what holds back a client faster than the disk;
        // without the lock, so the connection's other transfers go on meanwhile.
        pipeline->push(std::make_shared<const Bytes>(std::move(payload)));
    } catch (const std::system_error& e) {
        failure = writeError(e);
    }
    pipeline.reset();  // so that an abort below removes the temporary file before it is reported
    lock.lock();
    it = uploads_.find(id);
    if (closed_ || it == uploads_.end() || it->second->serial != serial) return;
    if (failure) {
        abortUploadLocked(it, *failure);
        return;
    }
    reportUploadLocked(*it->second, false);
}

void FileConnectionHandler::complete(std::uint32_t id, const Bytes& payload)
{
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (auto download = downloads_.find(id); download != downloads_.end()) {
        // An acknowledgement, or the end of a download still running: its pump stops too, so a new
        // transfer under this identifier gets only its own chunks.
        download->second->cancelled = true;
        if (!download->second->finished) endProgressLocked(progressKey(false, id));
        downloads_.erase(download);
        return;
    }
    auto it = uploads_.find(id);
    if (it == uploads_.end() || it->second->finishing) return;
    auto& upload = *it->second;

    std::string clientDigest;
    if (auto object = JSON::parseObject(payload))
        clientDigest = lower(stringValue(*object, "sha256").value_or(""));
    if (upload.received != upload.size) {
        abortUploadLocked(it, HostError(ErrorCode::sizeMismatch,
                                        std::string(kExpected) + std::to_string(upload.size) +
                                            std::string(kBytesGot) + std::to_string(upload.received)));
        return;
    }
    upload.finishing = true;
    std::weak_ptr<FileConnectionHandler> weak = weak_from_this();
    auto work = [weak, id, serial = upload.serial, pipeline = upload.pipeline, sink = upload.sink,
                 modified = upload.modified, clientDigest](std::stop_token stop) mutable {
        auto self = weak.lock();
        if (!self || stop.stop_requested()) return;  // the record's end removes the temporary file
        std::optional<HostError> error;
        std::string hostDigest;
        try {
            hostDigest = crypto::hexEncode(pipeline->drain());
        } catch (const std::system_error& e) {
            error = writeError(e);
        }
        if (!error && (clientDigest.empty() || clientDigest != hostDigest))
            error = HostError(ErrorCode::checksumMismatch, std::string(kChecksumMismatch) + hostDigest + ")");
        if (!error) {
            try {
                sink->finish(modified);
            } catch (const std::system_error& e) {
                error = writeError(e);
            }
        }
        // Dropped first, so a record withdrawn meanwhile takes its temporary file with it.
        pipeline.reset();
        sink.reset();
        self->finishUpload(id, serial, std::move(error), hostDigest);
    };
    lock.unlock();
    runDiskWork(std::move(work));
}

void FileConnectionHandler::runDiskWork(std::function<void(std::stop_token)> work)
{
    if (context_->diskPool) {
        // Refused when the pool is saturated: this connection then does the work and reads no more
        // meanwhile.
        if (!context_->diskPool->post(work)) work(std::stop_token());
        return;
    }
    boost::asio::post(context_->executor, [work = std::move(work)] { work(std::stop_token()); });
}

void FileConnectionHandler::finishUpload(std::uint32_t id, std::uint64_t serial,
                                         std::optional<HostError> error, const std::string& hostDigest)
{
    std::shared_ptr<UploadSink> placed;
    Bytes reply;
    {
        std::lock_guard lock(mutex_);
        auto it = uploads_.find(id);
        // Cancelled or closed while flushing: nothing is placed and nothing more is said.
        if (closed_ || it == uploads_.end() || it->second->serial != serial) return;
        auto& upload = *it->second;
        std::string placedName;
        if (!error) {
            // Placed under the lock, so a cancel either comes first and nothing is placed, or finds the
            // upload done.
            try {
                placedName = upload.sink->place(upload.finalName, upload.conflict);
            } catch (const std::system_error& e) {
                error = HostError(ErrorCode::ioError, e.code().message());
            }
        }
        if (error) {
            abortUploadLocked(it, *error);
        } else {
            const auto placedPath = joinPath(upload.directory, placedName);
            placed = upload.sink;
            reply = FileFrameHeader::encode(
                rawValue(FileFrameType::complete), id, 0,
                JSON::encode(
                    {{"ok", true}, {"path", placedPath}, {"size", upload.size}, {"sha256", hostDigest}}));
            endProgressLocked(upload.key);
            uploads_.erase(it);
            Log::file().info("upload {} done {}", id, placedPath);
        }
    }
    if (placed) {
        // Outside the lock: the flush may take a while, and concurrent ones share the journal commit.
        placed->syncDirectory();
        placed.reset();
        connection_->send(std::move(reply));
    }
    deliverProgress();
}

void FileConnectionHandler::abortUploadLocked(std::map<std::uint32_t, std::unique_ptr<Upload>>::iterator it,
                                              const HostError& error)
{
    const auto id = it->first;
    const auto key = it->second->key;
    uploads_.erase(it);
    sendError(id, error);
    endProgressLocked(key);
}

void FileConnectionHandler::reportUploadLocked(Upload& upload, bool force)
{
    const auto now = Clock::now();
    if (!force && upload.lastReport && now - *upload.lastReport <= kProgressInterval) return;
    upload.lastReport = now;
    pendingProgress_.emplace_back(
        TransferProgress{upload.key, upload.finalName, true, upload.size, upload.received,
                         static_cast<double>(upload.received) / secondsSince(upload.started)},
        upload.key);
}

}  // namespace corvane
