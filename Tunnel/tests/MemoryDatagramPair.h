#pragma once

#include "Tunnel/TunnelDatagramSocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace corvane::testing {

// Faults an in-memory datagram path applies, from a fixed seed so that a failure repeats.
struct DatagramFaults {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;  // chance a datagram is held back and sent after the next one
    std::uint64_t seed = 1;
};

// One end of an in-memory datagram pair: send() posts the datagram to the other end's strand.
class MemoryDatagramSocket : public TunnelDatagramSocket,
                             public std::enable_shared_from_this<MemoryDatagramSocket> {
public:
    MemoryDatagramSocket(boost::asio::io_context& io, UDPAddress address, DatagramFaults faults)
        : strand_(boost::asio::make_strand(io.get_executor())),
          address_(address),
          faults_(faults),
          random_(faults.seed)
    {
    }

    void connect(const std::shared_ptr<MemoryDatagramSocket>& peer) { peer_ = peer; }
    const UDPAddress& address() const { return address_; }

    Strand strand() const override { return strand_; }

    void setOnPacket(PacketHandler handler) override
    {
        std::lock_guard lock(mutex_);
        if (!closed_) onPacket_ = std::move(handler);
    }

    bool send(ByteView data, const UDPAddress&) override
    {
        std::vector<Bytes> out;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            ++sent_;
            std::uniform_real_distribution<double> roll(0, 1);
            if (roll(random_) < faults_.loss) return true;
            Bytes packet(data.begin(), data.end());
            if (held_) {
                out.push_back(packet);
                out.push_back(std::move(*held_));
                held_.reset();
            } else if (roll(random_) < faults_.reorder) {
                held_ = packet;
            } else {
                out.push_back(packet);
            }
            if (!out.empty() && roll(random_) < faults_.duplicate) out.push_back(out.front());
        }
        for (auto& packet : out)
            inject(std::move(packet));
        return true;
    }

    // Puts a datagram on the wire towards the peer, as if this end had sent it.
    void inject(Bytes packet)
    {
        auto peer = peer_.lock();
        if (!peer) return;
        boost::asio::post(peer->strand_, [peer, packet = std::move(packet), from = address_]() mutable {
            PacketHandler handler;
            {
                std::lock_guard lock(peer->mutex_);
                handler = peer->onPacket_;
            }
            if (handler) handler(std::move(packet), from);
        });
    }

    void close() override
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        onPacket_ = nullptr;
    }

    bool isClosed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t sentCount() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    Strand strand_;
    const UDPAddress address_;
    const DatagramFaults faults_;
    std::weak_ptr<MemoryDatagramSocket> peer_;

    mutable std::mutex mutex_;
    std::mt19937_64 random_;
    std::optional<Bytes> held_;
    PacketHandler onPacket_;
    bool closed_ = false;
    std::size_t sent_ = 0;
};

struct MemoryDatagramPair {
    std::shared_ptr<MemoryDatagramSocket> a;
    std::shared_ptr<MemoryDatagramSocket> b;

    MemoryDatagramPair(boost::asio::io_context& io, DatagramFaults faults = {})
    {
        auto faultsB = faults;
        faultsB.seed = faults.seed * 7919 + 1;
        a = std::make_shared<MemoryDatagramSocket>(io, *UDPAddress::fromIp("192.0.2.1", 40001), faults);
        b = std::make_shared<MemoryDatagramSocket>(io, *UDPAddress::fromIp("192.0.2.2", 40002), faultsB);
        a->connect(b);
        b->connect(a);
    }
};

}  // namespace corvane::testing
