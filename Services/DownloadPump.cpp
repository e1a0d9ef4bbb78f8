#include "Services/DownloadPump.h"

#include "Network/FileFrame.h"
#include "Services/FileTransferConstants.h"
#include "Support/Log.h"

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvane {

DownloadPump::DownloadPump(boost::asio::any_io_executor executor, std::weak_ptr<Owner> owner,
                           std::shared_ptr<Download> download, Source source)
    : strand_(boost::asio::make_strand(std::move(executor))),
      owner_(std::move(owner)),
      download_(std::move(download)),
      label_("file.download." + std::to_string(download_->id)),
      source_(std::move(source))
{
    if (source_.size > FileHashWorker::kThreadedAbove) hashWorker_ = std::make_unique<FileHashWorker>();
}

void DownloadPump::start()
{
    boost::asio::post(strand_, [self = shared_from_this()] { self->step(); });
}

void DownloadPump::step()
{
    if (failed_) return;
    auto owner = owner_.lock();
    if (!owner || download_->cancelled) {
        failed_ = true;
        source_.file.reset();
        return;
    }
    while (inFlight_ < filexfer::kMaxChunksInFlight && !eof_) {
        // Read straight in behind the header: the frame is never copied.
        Bytes frame(FileFrameHeader::kSize + filexfer::kChunkSize);
        std::uint8_t* const body = frame.data() + FileFrameHeader::kSize;
        ssize_t n = 0;
        do {
            n = ::read(source_.file.get(), body, filexfer::kChunkSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            stopWith(HostError(ErrorCode::ioError, std::generic_category().message(errno)));
            return;
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        // Bytes beyond the announced size are never sent: the file grew.
        if (sent_ + n > source_.size) {
            stopWith(HostError(ErrorCode::sizeMismatch, std::string(filexfer::text::kFileChanged)));
            return;
        }
        const auto length = static_cast<std::size_t>(n);
        frame.resize(FileFrameHeader::kSize + length);
        if (hashWorker_) {
            // A copy costs a tenth of hashing in line; the frame itself belongs to the transport.
            Bytes& copy = hashWorker_->take();
            copy.assign(body, body + length);
            hashWorker_->submit(copy, 0, length);
        } else {
            hasher_.update(ByteView(body, length));
        }
        const auto index = index_++;
        sent_ += n;
        ++inFlight_;
        const auto header = FileFrameHeader::encodeHeader(rawValue(FileFrameType::chunk), download_->id,
                                                          index, static_cast<std::uint32_t>(length));
        std::copy(header.begin(), header.end(), frame.begin());
        auto done = [self = shared_from_this()](ErrorPtr error) {
            boost::asio::post(self->strand_, [self, error] { self->sendCompleted(error); });
        };
        if (!owner->sendChunk(*download_, std::move(frame), std::move(done))) {
            failed_ = true;
            source_.file.reset();
            return;
        }
    }
    report(false);
    if (eof_ && inFlight_ == 0) {
        if (sent_ == source_.size) {
            stopWith(std::nullopt);
        } else {
            stopWith(HostError(ErrorCode::sizeMismatch, std::string(filexfer::text::kFileChanged)));
        }
    }
}

void DownloadPump::sendCompleted(ErrorPtr error)
{
    --inFlight_;
    if (failed_) return;
    if (error) {
        // The connection is gone; its clean-up withdraws the download.
        failed_ = true;
        source_.file.reset();
        return;
    }
    step();
}

void DownloadPump::stopWith(std::optional<HostError> error)
{
    failed_ = true;
    source_.file.reset();
    std::string digest;
    if (!error) digest = crypto::hexEncode(hashWorker_ ? hashWorker_->finish() : hasher_.finalize());
    hashWorker_.reset();
    if (auto owner = owner_.lock()) owner->downloadEnded(download_, std::move(error), digest, sent_);
}

void DownloadPump::report(bool force)
{
    const auto now = Clock::now();
    if (!force && lastReport_ && now - *lastReport_ <= filexfer::kProgressInterval) return;
    lastReport_ = now;
    const double seconds =
        std::max(filexfer::kMinRateSeconds, std::chrono::duration<double>(now - started_).count());
    if (auto owner = owner_.lock()) {
        owner->downloadProgress(
            download_, TransferProgress{source_.progressKey, source_.fileName, false, source_.size, sent_,
                                        static_cast<double>(sent_) / seconds});
    }
}

}  // namespace corvane
