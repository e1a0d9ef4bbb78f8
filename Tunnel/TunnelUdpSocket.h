#pragma once

#include "Tunnel/LinkConstants.h"
#include "Tunnel/TunnelDatagramSocket.h"

#include <boost/asio/ip/udp.hpp>

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace corvane {

// The session's dual-stack UDP socket ([::]:port, IPv4 peers in mapped form). Reads run on the strand
// given at creation, up to 256 datagrams per readiness, each at most 2048 bytes (longer ones are cut).
// Datagrams move 64 to a system call (recvmmsg, sendmmsg), one at a time where the kernel lacks those;
// runs of equal-sized datagrams go to the kernel as one segmentation-offload buffer where it can.
class UDPSocket : public TunnelDatagramSocket, public std::enable_shared_from_this<UDPSocket> {
public:
    // The fraction of received datagrams to discard, from CORVANE_TUNNEL_DROP: decimal text in 0...1;
    // absent, unparsable or out of range gives 0.
    static double dropRateFromEnvironment();
    static double parseDropRate(const char* text);

    // `dropRate` overrides the environment (tests); nullopt reads it.
    static std::shared_ptr<UDPSocket> create(Strand strand, std::optional<double> dropRate = std::nullopt);
    ~UDPSocket() override;

    // Throws TunnelError::protocolError("socket <errno>") or ("bind <errno>"); the socket then stays closed.
    void open(std::uint16_t port = 0);

    std::uint16_t localPort() const;
    double dropRate() const { return dropRate_; }

    Strand strand() const override { return strand_; }
    void setOnPacket(PacketHandler handler) override;
    bool send(ByteView data, const UDPAddress& to) override;
    std::size_t sendBatch(std::span<const Bytes> datagrams, const UDPAddress& to) override;
    bool setOnBatchEnd(BatchEndHandler handler) override;
    void close() override;

private:
    static constexpr std::size_t kBatch = link::kDatagramsPerSystemCall;
    static constexpr std::size_t kMaxOffloadBytes = 65000;  // one IP packet, headers included

    UDPSocket(Strand strand, double dropRate);

    void startReceive();                                          // strand only
    void drain();                                                 // strand only
    std::size_t receive(std::size_t count);                       // strand only
    void deliver(ByteView datagram, const sockaddr_in6& sender);  // strand only
    bool dropped();                                               // strand only

    struct Messages {
        std::array<mmsghdr, kBatch> headers{};
        std::array<iovec, kBatch> vectors{};
        std::array<sockaddr_in6, kBatch> addresses{};
        // Segment size of an offloaded run (cmsg), and how many datagrams each header carries.
        std::array<std::array<std::uint64_t, 4>, kBatch> controls{};
        std::array<std::size_t, kBatch> datagrams{};
    };

    // Sends datagrams[at...] up to kBatch of them; how many went out, or -1 with errno.
    long sendWindow(std::span<const Bytes> datagrams, sockaddr_in6& peer, bool offload);

    const Strand strand_;
    const double dropRate_;
    boost::asio::ip::udp::socket socket_;  // strand only after open()
    Bytes readBuffers_;                    // kBatch datagrams of kMaxDatagramSize; strand only
    std::unique_ptr<Messages> reads_;      // strand only
    std::unique_ptr<Messages> writes_;     // strand only
    bool singleDatagramCalls_ = false;     // the kernel has no recvmmsg/sendmmsg; strand only
    bool noOffload_ = false;               // the path refused segmentation offload; strand only
    std::mt19937_64 random_;               // strand only

    mutable std::mutex mutex_;
    bool open_ = false;
    std::uint16_t localPort_ = 0;
    // Shared so a read burst takes it per datagram without copying the function.
    std::shared_ptr<const PacketHandler> onPacket_;
    BatchEndHandler onBatchEnd_;
};

}  // namespace corvane
