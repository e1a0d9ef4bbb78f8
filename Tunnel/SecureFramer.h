#pragma once

#include "Support/Bytes.h"
#include "Support/Errors.h"
#include "Tunnel/RecordCipher.h"
#include "Tunnel/TunnelByteLink.h"
#include "Tunnel/TunnelKeys.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

// Authenticated, encrypted records over a loss-free ordered byte link. Records carry no nonce: both
// ends count them. Nothing reaches onRecord unless it authenticated, and the first record that does
// not ends the framer for good.
class SecureFramer : public std::enable_shared_from_this<SecureFramer> {
public:
    using RecordHandler = std::function<void(Bytes)>;
    using CloseHandler = std::function<void(ErrorPtr)>;  // null: orderly end

    // Installs the link's handlers (holding the framer weakly). Does not start the link.
    static std::shared_ptr<SecureFramer> create(std::shared_ptr<TunnelByteLink> link, TunnelKeys keys);

    SecureFramer(const SecureFramer&) = delete;
    SecureFramer& operator=(const SecureFramer&) = delete;

    const std::shared_ptr<TunnelByteLink>& link() const { return link_; }

    // Set before the link is started. onRecord runs on the link's delivery context; onClose at most once.
    void setOnRecord(RecordHandler handler);
    void setOnClose(CloseHandler handler);

    // Seals one record and hands it to the link with `accepted`. After close: ignored, `accepted`
    // never runs. Plaintext over 524288 bytes, or a sealing failure, ends the framer instead of
    // leaving the two counters out of step.
    void send(ByteView plaintext, std::function<void()> accepted);

    // The closing step: marks the framer closed and reports `error` through onClose once. Does not
    // close the link (the caller does, after this).
    void close(ErrorPtr error = nullptr);

    bool isClosed() const;

    // Nonce of record `counter`: four zero bytes, then the counter big-endian.
    static std::array<std::uint8_t, 12> nonce(std::uint64_t counter);

private:
    SecureFramer(std::shared_ptr<TunnelByteLink> link, TunnelKeys keys);

    void ingest(Bytes chunk);  // link delivery context only
    void failIngest(ErrorPtr error);

    const std::shared_ptr<TunnelByteLink> link_;
    const TunnelKeys keys_;

    // Link delivery context only.
    RecordCipher opener_;
    Bytes buffer_;
    std::uint64_t receiveCounter_ = 0;

    mutable std::mutex mutex_;  // guards the fields below and the order of link writes
    bool closed_ = false;
    std::uint64_t sendCounter_ = 0;
    RecordCipher sealer_;
    std::shared_ptr<RecordHandler> onRecord_;
    CloseHandler onClose_;
    // A link may end itself from inside send() on the sending thread, which already holds mutex_:
    // that close is finished by send() once the lock is released.
    std::atomic<std::thread::id> sendingThread_{};
    bool closeDeferred_ = false;
    ErrorPtr deferredError_;
};

}  // namespace corvane
