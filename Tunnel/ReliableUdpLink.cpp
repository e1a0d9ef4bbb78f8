#include "Tunnel/ReliableUdpLink.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace corvane {

namespace asio = boost::asio;

std::shared_ptr<ReliableUDPLink> ReliableUDPLink::create(std::shared_ptr<TunnelDatagramSocket> socket,
                                                         const UDPAddress& peer, const PacketTag& tag,
                                                         Clock clock)
{
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    return std::shared_ptr<ReliableUDPLink>(
        new ReliableUDPLink(std::move(socket), peer, tag, std::move(clock)));
}

ReliableUDPLink::ReliableUDPLink(std::shared_ptr<TunnelDatagramSocket> socket, const UDPAddress& peer,
                                 const PacketTag& tag, Clock clock)
    : socket_(std::move(socket)),
      peer_(peer),
      tag_(tag),
      clock_(std::move(clock)),
      epoch_(clock_()),
      timer_(socket_->strand()),
      core_(tag, 0)
{
}

ReliableUDPLink::~ReliableUDPLink()
{
    socket_->close();
}

std::int64_t ReliableUDPLink::now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - epoch_).count();
}

std::string ReliableUDPLink::pathDescription() const
{
    return "P2P · UDP " + peer_.description();
}

void ReliableUDPLink::setOnData(DataHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!core_.closed()) onData_ = std::move(handler);
}

void ReliableUDPLink::setOnClose(CloseHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!core_.closed()) onClose_ = std::move(handler);
}

void ReliableUDPLink::start()
{
    asio::dispatch(socket_->strand(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->core_.closed()) return;
            // Idle time counts from here, not from creation: punching may have taken a while.
            ReliableUdpLinkCore::Effects ignored;
            self->core_.handle({}, static_cast<std::uint8_t>(link::PacketKind::keepalive), self->now(),
                               ignored);
        }
        self->batching_ = self->socket_->setOnBatchEnd([weak] {
            if (auto link = weak.lock()) link->endBatch();
        });
        self->socket_->setOnPacket([weak](Bytes packet, const UDPAddress& from) {
            if (auto link = weak.lock()) link->onPacket(std::move(packet), from);
        });
        self->scheduleTick();
    });
}

void ReliableUDPLink::onPacket(Bytes packet, const UDPAddress& from)
{
    auto kind = TunnelPacket::kind(packet, tag_);
    if (!kind) return;
    if (*kind == static_cast<std::uint8_t>(link::PacketKind::probe)) {
        {
            std::lock_guard lock(mutex_);
            if (core_.closed()) return;
        }
        if (auto answer = TunnelPacket::answerProbe(packet, tag_)) socket_->send(*answer, from);
        return;
    }
    if (!batching_) {
        handle(packet, *kind, from);
        return;
    }
    // The acks (and the data they let out) of a whole burst leave together at its end, and the bytes
    // it completes reach onData in one call; the byte stream is the same.
    std::lock_guard lock(mutex_);
    core_.handle(packet, *kind, now(), batch_);
}

void ReliableUDPLink::endBatch()
{
    if (batch_.packets.empty() && batch_.accepted.empty() && batch_.delivered.empty() && !batch_.ended)
        return;
    apply(std::exchange(batch_, {}));
}

void ReliableUDPLink::handle(ByteView packet, std::uint8_t kind, const UDPAddress&)
{
    ReliableUdpLinkCore::Effects effects;
    {
        std::lock_guard lock(mutex_);
        core_.handle(packet, kind, now(), effects);
    }
    apply(std::move(effects));
}

void ReliableUDPLink::send(Bytes data, std::function<void()> accepted)
{
    asio::post(socket_->strand(),
               [weak = weak_from_this(), data = std::move(data), accepted = std::move(accepted)]() mutable {
                   auto self = weak.lock();
                   if (!self) return;
                   ReliableUdpLinkCore::Effects effects;
                   {
                       std::lock_guard lock(self->mutex_);
                       self->core_.send(std::move(data), std::move(accepted), self->now(), effects);
                   }
                   self->apply(std::move(effects));
               });
}

void ReliableUDPLink::close()
{
    asio::dispatch(socket_->strand(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        ReliableUdpLinkCore::Effects effects;
        {
            std::lock_guard lock(self->mutex_);
            self->core_.close(self->now(), effects);
        }
        self->apply(std::move(effects));
    });
}

void ReliableUDPLink::scheduleTick()
{
    timer_.expires_after(link::kTickInterval);
    timer_.async_wait(asio::bind_executor(socket_->strand(), [weak = weak_from_this()](const auto& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->tick();
    }));
}

void ReliableUDPLink::tick()
{
    endBatch();  // in case a burst was cut short before its end was signalled
    ReliableUdpLinkCore::Effects effects;
    {
        std::lock_guard lock(mutex_);
        if (core_.closed()) return;
        core_.tick(now(), effects);
    }
    bool ended = effects.ended;
    apply(std::move(effects));
    if (!ended) scheduleTick();
}

void ReliableUDPLink::apply(ReliableUdpLinkCore::Effects effects)
{
    socket_->sendBatch(effects.packets, peer_);
    for (auto& accepted : effects.accepted)
        accepted();
    if (!effects.delivered.empty()) {
        DataHandler onData;
        {
            std::lock_guard lock(mutex_);
            onData = onData_;
        }
        if (onData) onData(std::move(effects.delivered));
    }
    if (!effects.ended) return;
    CloseHandler onClose;
    {
        std::lock_guard lock(mutex_);
        onData_ = nullptr;
        onClose = std::move(onClose_);
        onClose_ = nullptr;
    }
    timer_.cancel();
    socket_->close();
    if (onClose) onClose(effects.error);
}

}  // namespace corvane
