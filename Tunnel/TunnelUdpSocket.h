#pragma once

#include "Tunnel/TunnelDatagramSocket.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace corvane {

// The session's dual-stack UDP socket ([::]:port, IPv4 peers in mapped form). Reads run on the strand
// given at creation, up to 256 datagrams per readiness, each at most 2048 bytes (longer ones are cut).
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
    void close() override;

private:
    UDPSocket(Strand strand, double dropRate);

    void startReceive();             // strand only
    void deliver(std::size_t size);  // strand only
    bool dropped();                  // strand only

    const Strand strand_;
    const double dropRate_;
    boost::asio::ip::udp::socket socket_;  // strand only after open()
    struct ReadState {
        Bytes buffer;
        boost::asio::ip::udp::endpoint sender;
    };
    std::shared_ptr<ReadState> read_;  // shared with the pending read, which may outlive us
    std::mt19937_64 random_;           // strand only

    mutable std::mutex mutex_;
    bool open_ = false;
    std::uint16_t localPort_ = 0;
    PacketHandler onPacket_;
};

}  // namespace corvane
