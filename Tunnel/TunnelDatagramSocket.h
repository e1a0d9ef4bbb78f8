#pragma once

#include "Support/Bytes.h"
#include "Tunnel/UdpAddress.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <functional>
#include <span>

namespace corvane {

// What the puncher, the STUN prober and the reliable link need from a datagram socket. The real one
// is UDPSocket; tests put an in-memory pair with loss and reordering in its place.
class TunnelDatagramSocket {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    using PacketHandler = std::function<void(Bytes, const UDPAddress&)>;
    using BatchEndHandler = std::function<void()>;

    virtual ~TunnelDatagramSocket() = default;

    // The serial queue on which packets arrive and on which users call send().
    virtual Strand strand() const = 0;
    // Replaces the receiver; called on the strand. Packets arriving with none set are dropped.
    virtual void setOnPacket(PacketHandler handler) = 0;
    // One datagram; false when closed or not every byte went out. Call on the strand.
    virtual bool send(ByteView data, const UDPAddress& to) = 0;
    // Datagrams to one peer, in order, with as few system calls as the socket can; how many went out.
    // Call on the strand.
    virtual std::size_t sendBatch(std::span<const Bytes> datagrams, const UDPAddress& to)
    {
        std::size_t sent = 0;
        for (const auto& datagram : datagrams)
            sent += send(datagram, to) ? 1 : 0;
        return sent;
    }
    // Called on the strand after the packets of one read burst reached the packet handler, so that a
    // user can answer them together with one sendBatch(). False when the socket has no bursts: then
    // every packet stands alone and the handler is never called.
    virtual bool setOnBatchEnd(BatchEndHandler) { return false; }
    // Stops receiving, releases the descriptor and the handler; idempotent.
    virtual void close() = 0;
};

}  // namespace corvane
