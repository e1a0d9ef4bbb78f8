#include "Tunnel/SecureFramer.h"

#include "Tunnel/TunnelConstants.h"
#include "Tunnel/TunnelError.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <utility>

namespace corvane {
namespace {

// A counter at this value has no unused successor: the framer ends rather than reuse a nonce.
constexpr std::uint64_t kExhaustedCounter = std::numeric_limits<std::uint64_t>::max();

std::uint32_t readLength(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

ErrorPtr recordLengthError(std::uint64_t length)
{
    return std::make_exception_ptr(TunnelError::protocolError("record " + std::to_string(length)));
}

}  // namespace

std::shared_ptr<SecureFramer> SecureFramer::create(std::shared_ptr<TunnelByteLink> link, TunnelKeys keys)
{
    std::shared_ptr<SecureFramer> framer(new SecureFramer(std::move(link), std::move(keys)));
    std::weak_ptr<SecureFramer> weak = framer;
    framer->link_->setOnData([weak](Bytes chunk) {
        if (auto self = weak.lock()) self->ingest(std::move(chunk));
    });
    framer->link_->setOnClose([weak](ErrorPtr error) {
        if (auto self = weak.lock()) self->close(std::move(error));
    });
    return framer;
}

SecureFramer::SecureFramer(std::shared_ptr<TunnelByteLink> link, TunnelKeys keys)
    : link_(std::move(link)),
      keys_(std::move(keys)),
      opener_(keys_.receiveKey, false),
      sealer_(keys_.sendKey, true)
{
}

std::array<std::uint8_t, 12> SecureFramer::nonce(std::uint64_t counter)
{
    std::array<std::uint8_t, tunnel::kRecordNonceSize> bytes{};
    for (std::size_t i = 0; i < 8; ++i)
        bytes[tunnel::kRecordNonceCounterOffset + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return bytes;
}

void SecureFramer::setOnRecord(RecordHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!closed_) onRecord_ = std::make_shared<RecordHandler>(std::move(handler));
}

void SecureFramer::setOnClose(CloseHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!closed_) onClose_ = std::move(handler);
}

bool SecureFramer::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

void SecureFramer::send(ByteView plaintext, std::function<void()> accepted)
{
    ErrorPtr failure;
    CloseHandler deferredHandler;
    ErrorPtr deferredError;
    bool deferred = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (plaintext.size() > tunnel::kMaxRecordPlaintext) {
            failure = recordLengthError(plaintext.size() + tunnel::kRecordTagSize);
        } else if (sendCounter_ == kExhaustedCounter) {
            failure = std::make_exception_ptr(TunnelError::closed());
        } else {
            const auto recordNonce = nonce(sendCounter_++);
            const auto length = static_cast<std::uint32_t>(plaintext.size() + tunnel::kRecordTagSize);
            Bytes record(tunnel::kRecordLengthSize + length);
            record[0] = static_cast<std::uint8_t>(length >> 24);
            record[1] = static_cast<std::uint8_t>(length >> 16);
            record[2] = static_cast<std::uint8_t>(length >> 8);
            record[3] = static_cast<std::uint8_t>(length);
            try {
                sealer_.seal(recordNonce, plaintext, record.data() + tunnel::kRecordLengthSize);
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
            if (!failure) {
                // Written under the lock so that link order equals counter order across threads.
                sendingThread_.store(std::this_thread::get_id());
                try {
                    link_->send(std::move(record), std::move(accepted));
                } catch (...) {
                    sendingThread_.store(std::thread::id{});
                    throw;
                }
                sendingThread_.store(std::thread::id{});
            }
        }
        if (closeDeferred_) {
            closeDeferred_ = false;
            deferred = true;
            deferredHandler = std::move(onClose_);
            deferredError = std::move(deferredError_);
            onClose_ = nullptr;
            onRecord_.reset();
        }
    }
    if (deferred) {
        if (deferredHandler) deferredHandler(std::move(deferredError));
        return;
    }
    if (failure) {
        close(std::move(failure));
        link_->close();
    }
}

void SecureFramer::close(ErrorPtr error)
{
    if (sendingThread_.load() == std::this_thread::get_id()) {
        // Only send() on this very thread stores our id, and it holds mutex_ meanwhile.
        if (!closed_) {
            closed_ = true;
            closeDeferred_ = true;
            deferredError_ = std::move(error);
        }
        return;
    }
    CloseHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        handler = std::move(onClose_);
        onClose_ = nullptr;
        onRecord_.reset();
    }
    if (handler) handler(std::move(error));
}

void SecureFramer::failIngest(ErrorPtr error)
{
    buffer_.clear();
    buffer_.shrink_to_fit();
    CloseHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        handler = std::move(onClose_);
        onClose_ = nullptr;
        onRecord_.reset();
    }
    // Closed before the link goes, so the link's own (orderly) end cannot replace our error.
    link_->close();
    if (handler) handler(std::move(error));
}

void SecureFramer::ingest(Bytes chunk)
{
    if (isClosed()) {
        buffer_.clear();  // consumed, never delivered
        return;
    }
    if (buffer_.empty())
        buffer_ = std::move(chunk);
    else
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());

    std::size_t position = 0;
    for (;;) {
        const std::size_t available = buffer_.size() - position;
        if (available < tunnel::kRecordLengthSize) break;
        const std::uint32_t length = readLength(buffer_.data() + position);
        if (length < tunnel::kMinRecordLength || length > tunnel::kMaxRecordLength) {
            failIngest(recordLengthError(length));
            return;
        }
        if (available < tunnel::kRecordLengthSize + length) break;
        if (receiveCounter_ == kExhaustedCounter) {
            failIngest(std::make_exception_ptr(TunnelError::closed()));
            return;
        }

        const auto recordNonce = nonce(receiveCounter_++);  // counted before authentication
        const auto* start = buffer_.data() + position + tunnel::kRecordLengthSize;
        const std::size_t cipherLength = length - tunnel::kRecordTagSize;
        position += tunnel::kRecordLengthSize + length;

        Bytes plaintext(cipherLength);
        if (!opener_.open(recordNonce, ByteView(start, cipherLength),
                          ByteView(start + cipherLength, tunnel::kRecordTagSize), plaintext.data())) {
            failIngest(std::make_exception_ptr(TunnelError::handshakeFailed()));
            return;
        }

        std::shared_ptr<RecordHandler> handler;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                buffer_.clear();
                return;
            }
            handler = onRecord_;
        }
        if (handler) (*handler)(std::move(plaintext));
    }
    if (position == buffer_.size())
        buffer_.clear();
    else if (position > 0)
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position));
}

}  // namespace corvane
