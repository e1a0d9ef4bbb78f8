#pragma once

#include "Support/Crypto.h"
#include "Tunnel/MuxFrame.h"
#include "Tunnel/SecureFramer.h"
#include "Tunnel/TunnelKeys.h"
#include "fakes/MemoryByteLink.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane::testing {

// Every wait in these tests is bounded by this; a healthy run never comes near it.
inline constexpr std::chrono::seconds kWait{10};

// RFC 7748 section 6.1: Alice is the client, Bob the host.
inline constexpr std::string_view kClientPrivateHex =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline constexpr std::string_view kClientPublicHex =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
inline constexpr std::string_view kHostPrivateHex =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
inline constexpr std::string_view kHostPublicHex =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
inline constexpr std::string_view kDeviceId = "123456789";
inline constexpr std::string_view kPassword = "246810";
inline constexpr std::string_view kSessionId = "session-abc";

inline Bytes hex(std::string_view text)
{
    return crypto::hexDecode(text).value();
}

struct KeyPair {
    TunnelKeys client;
    TunnelKeys host;
};

// The fixture session's keys, from fixed private keys.
KeyPair fixtureKeys(std::string_view password = kPassword);

// A thread-safe queue the tests wait on.
template <typename T>
class Inbox {
public:
    void push(T value)
    {
        // Notified under the lock: a waiter that wakes may destroy the inbox right away.
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        changed_.notify_all();
    }
    // The next item, or none after kWait.
    std::optional<T> pop(std::chrono::milliseconds wait = kWait)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    // The first item matching `match`, dropping the others before it.
    std::optional<T> popUntil(const std::function<bool(const T&)>& match)
    {
        for (;;) {
            auto value = pop();
            if (!value) return std::nullopt;
            if (match(*value)) return value;
        }
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
};

// The other end of a tunnel, driven frame by frame: a framer whose records the test reads and writes.
struct RawPeer {
    struct Boxes {
        Inbox<Bytes> records;
        Inbox<ErrorPtr> closes;
    };
    // Callbacks hold the inboxes, not the peer: one may still run while a test replaces the peer.
    std::shared_ptr<Boxes> boxes = std::make_shared<Boxes>();
    Inbox<Bytes>& records = boxes->records;
    Inbox<ErrorPtr>& closes = boxes->closes;
    MemoryByteLink::Ptr link;
    std::shared_ptr<SecureFramer> framer;

    RawPeer(MemoryByteLink::Ptr peerLink, TunnelKeys keys)
        : link(std::move(peerLink)), framer(SecureFramer::create(link, std::move(keys)))
    {
        framer->setOnRecord([boxes = boxes](Bytes record) { boxes->records.push(std::move(record)); });
        framer->setOnClose([boxes = boxes](ErrorPtr error) { boxes->closes.push(std::move(error)); });
        link->start();
    }
    void send(const Bytes& frame)
    {
        framer->send(frame, [] {});
    }
    // The next frame of `type`, skipping others (PINGs, CREDITs, ...).
    std::optional<Bytes> next(std::uint8_t type)
    {
        return records.popUntil([type](const Bytes& record) { return !record.empty() && record[0] == type; });
    }
};

template <typename T>
std::optional<T> waitFor(std::future<T>& future)
{
    if (future.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace corvane::testing
