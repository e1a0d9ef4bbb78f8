#pragma once

#include "Files/FileHashWorker.h"
#include "Network/Transport.h"
#include "Protocol/HostError.h"
#include "Services/TransferProgress.h"
#include "Support/Crypto.h"
#include "Support/UniqueFd.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

// A download as the handler's table knows it; the pump stops at its next step once cancelled.
struct Download {
    explicit Download(std::uint32_t id) : id(id) {}
    const std::uint32_t id;
    std::atomic<bool> cancelled{false};
    bool finished = false;  // complete sent, awaiting the client's acknowledgement; owner's lock
};

// Reads one file in chunks on its own strand ("file.download.N") and hands them to the owner, with
// at most kMaxChunksInFlight sends outstanding, so a client that never reads holds a few chunks of
// memory, not the file. The digest is of the bytes sent, in order.
class DownloadPump : public std::enable_shared_from_this<DownloadPump> {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        // Sends the chunk frame unless the download was cancelled meanwhile (then false). Checked and
        // sent under one lock, so no chunk of a cancelled download follows the cancel.
        virtual bool sendChunk(const Download& download, Bytes frame,
                               TransportConnection::SendHandler done) = 0;
        // The pump has stopped for good: success (no error) with the digest and byte count, or an error.
        virtual void downloadEnded(const std::shared_ptr<Download>& download, std::optional<HostError> error,
                                   const std::string& digest, std::int64_t sent) = 0;
        virtual void downloadProgress(const std::shared_ptr<Download>& download,
                                      const TransferProgress& progress) = 0;
    };

    struct Source {
        UniqueFd file;
        std::int64_t size = 0;  // when the download began
        std::string fileName;
        std::string progressKey;
    };

    DownloadPump(boost::asio::any_io_executor executor, std::weak_ptr<Owner> owner,
                 std::shared_ptr<Download> download, Source source);

    // Starts pumping on the pump's strand; the pump keeps itself alive while it has work.
    void start();

    const std::string& label() const { return label_; }

private:
    using Clock = std::chrono::steady_clock;

    void step();
    void sendCompleted(ErrorPtr error);
    void stopWith(std::optional<HostError> error);
    void report(bool force);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    const std::weak_ptr<Owner> owner_;
    const std::shared_ptr<Download> download_;
    const std::string label_;

    // Strand only.
    Source source_;
    // Large files are hashed beside the reads and sends, on a copy of each chunk; small ones here.
    crypto::Sha256 hasher_;
    std::unique_ptr<FileHashWorker> hashWorker_;
    std::uint32_t index_ = 0;
    std::int64_t sent_ = 0;
    int inFlight_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    Clock::time_point started_ = Clock::now();
    std::optional<Clock::time_point> lastReport_;
};

}  // namespace corvane
