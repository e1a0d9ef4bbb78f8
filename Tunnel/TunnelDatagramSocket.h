#pragma once

#include "Support/Bytes.h"
#include "Tunnel/UdpAddress.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <functional>

namespace corvane {

// What the puncher, the STUN prober and the reliable link need from a datagram socket. The real one
// is UDPSocket; tests put an in-memory pair with loss and reordering in its place.
class TunnelDatagramSocket {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    using PacketHandler = std::function<void(Bytes, const UDPAddress&)>;

    virtual ~TunnelDatagramSocket() = default;

    // The serial queue on which packets arrive and on which users call send().
    virtual Strand strand() const = 0;
    // Replaces the receiver; called on the strand. Packets arriving with none set are dropped.
    virtual void setOnPacket(PacketHandler handler) = 0;
    // One datagram; false when closed or not every byte went out. Call on the strand.
    virtual bool send(ByteView data, const UDPAddress& to) = 0;
    // Stops receiving, releases the descriptor and the handler; idempotent.
    virtual void close() = 0;
};

}  // namespace corvane
