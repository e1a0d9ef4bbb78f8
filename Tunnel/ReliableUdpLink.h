#pragma once

#include "Tunnel/ReliableUdpLinkCore.h"
#include "Tunnel/TunnelByteLink.h"
#include "Tunnel/TunnelDatagramSocket.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// The loss-free byte stream over a punched UDP path. Everything runs on the socket's strand; the link
// owns the socket from start() on and closes it when it ends.
class ReliableUDPLink : public TunnelByteLink, public std::enable_shared_from_this<ReliableUDPLink> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static std::shared_ptr<ReliableUDPLink> create(std::shared_ptr<TunnelDatagramSocket> socket,
                                                   const UDPAddress& peer, const PacketTag& tag,
                                                   Clock clock = {});
    ~ReliableUDPLink() override;

    std::string pathDescription() const override;
    bool isRelay() const override { return false; }
    void setOnData(DataHandler handler) override;
    void setOnClose(CloseHandler handler) override;
    void start() override;
    void send(Bytes data, std::function<void()> accepted) override;
    void close() override;

    // A packet of this session that reached the socket before start() (the puncher still had it).
    // Call on the socket's strand.
    void handle(ByteView packet, std::uint8_t kind, const UDPAddress& from);

    const UDPAddress& peer() const { return peer_; }

private:
    ReliableUDPLink(std::shared_ptr<TunnelDatagramSocket> socket, const UDPAddress& peer,
                    const PacketTag& tag, Clock clock);

    std::int64_t now() const;
    void onPacket(Bytes packet, const UDPAddress& from);  // strand only
    void scheduleTick();                                  // strand only
    void tick();                                          // strand only
    // Carries out what the core decided, outside the lock; strand only.
    void apply(ReliableUdpLinkCore::Effects effects);
    // Carries out what a read burst made the core decide, all sends in one go; strand only.
    void endBatch();

    const std::shared_ptr<TunnelDatagramSocket> socket_;
    const UDPAddress peer_;
    const PacketTag tag_;
    const Clock clock_;
    const std::chrono::steady_clock::time_point epoch_;
    boost::asio::steady_timer timer_;  // strand only
    // While the socket hands over a read burst: the burst's effects so far; strand only.
    bool batching_ = false;
    ReliableUdpLinkCore::Effects batch_;

    mutable std::mutex mutex_;
    ReliableUdpLinkCore core_;
    DataHandler onData_;
    CloseHandler onClose_;
};

}  // namespace corvane
