#pragma once

#include "Tunnel/StunMessage.h"
#include "Tunnel/TunnelDatagramSocket.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// Binding requests on the tunnel's socket: sent at 0, 400 and 800 ms, given up at 1500 ms. The
// socket's owner routes packets that pass StunMessage::isStun to handle().
class STUNProbe : public std::enable_shared_from_this<STUNProbe> {
public:
    using Completion = std::function<void(std::optional<TunnelCandidate>)>;

    static std::shared_ptr<STUNProbe> create();

    // Completion runs exactly once, on the socket's strand: the mapped address, or nullopt after the
    // timeout or an unusable response.
    void query(const std::shared_ptr<TunnelDatagramSocket>& socket, const UDPAddress& server,
               Completion completion);
    // Call on the socket's strand. Unknown or already answered transactions are ignored.
    void handle(ByteView data);

    std::size_t pendingCount() const;

private:
    STUNProbe() = default;

    void schedule(const std::weak_ptr<TunnelDatagramSocket>& socket, const UDPAddress& server,
                  const StunMessage::TransactionId& id, std::size_t step);
    std::optional<Completion> take(const StunMessage::TransactionId& id);
    bool isPending(const StunMessage::TransactionId& id) const;

    mutable std::mutex mutex_;
    std::map<StunMessage::TransactionId, Completion> pending_;
};

}  // namespace corvane
