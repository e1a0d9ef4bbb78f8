#pragma once

#include "Support/Bytes.h"
#include "Support/Errors.h"

#include <functional>
#include <string>

namespace corvane {

// A loss-free, ordered byte stream under the secure framer: the reliable-UDP link or the relay TCP link.
class TunnelByteLink {
public:
    using DataHandler = std::function<void(Bytes)>;
    using CloseHandler = std::function<void(ErrorPtr)>;  // null: orderly end

    virtual ~TunnelByteLink() = default;

    // Shown to the user: "P2P · UDP <address>" or the relay text.
    virtual std::string pathDescription() const = 0;
    virtual bool isRelay() const = 0;

    // Set before start(). onData gets received bytes in order, without duplicates; onClose runs once.
    virtual void setOnData(DataHandler handler) = 0;
    virtual void setOnClose(CloseHandler handler) = 0;

    virtual void start() = 0;
    // Queues bytes in order; `accepted` runs when the link has taken responsibility for them, which is
    // how callers apply back-pressure.
    virtual void send(Bytes data, std::function<void()> accepted) = 0;
    virtual void close() = 0;
};

}  // namespace corvane
