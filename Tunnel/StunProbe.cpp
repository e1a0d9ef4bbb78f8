#include "Tunnel/StunProbe.h"

#include "Support/Crypto.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <iterator>

namespace corvane {

namespace asio = boost::asio;

std::shared_ptr<STUNProbe> STUNProbe::create()
{
    return std::shared_ptr<STUNProbe>(new STUNProbe());
}

std::size_t STUNProbe::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool STUNProbe::isPending(const StunMessage::TransactionId& id) const
{
    std::lock_guard lock(mutex_);
    return pending_.contains(id);
}

std::optional<STUNProbe::Completion> STUNProbe::take(const StunMessage::TransactionId& id)
{
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    auto completion = std::move(it->second);
    pending_.erase(it);
    return completion;
}

void STUNProbe::query(const std::shared_ptr<TunnelDatagramSocket>& socket, const UDPAddress& server,
                      Completion completion)
{
    StunMessage::TransactionId id{};
    auto random = crypto::randomBytes(id.size());
    std::copy(random.begin(), random.end(), id.begin());
    {
        std::lock_guard lock(mutex_);
        pending_.emplace(id, std::move(completion));
    }
    schedule(socket, server, id, 0);
}

// Step i < 3 sends the request at its offset; the step after them is the timeout.
void STUNProbe::schedule(const std::weak_ptr<TunnelDatagramSocket>& weakSocket, const UDPAddress& server,
                         const StunMessage::TransactionId& id, std::size_t step)
{
    auto socket = weakSocket.lock();
    if (!socket) {
        if (auto completion = take(id)) (*completion)(std::nullopt);
        return;
    }
    constexpr auto kSends = std::size(link::kStunRetransmitAt);
    auto at = step < kSends ? link::kStunRetransmitAt[step] : link::kStunTimeout;
    auto previous = step == 0 ? std::chrono::milliseconds(0) : link::kStunRetransmitAt[step - 1];
    auto timer = std::make_shared<asio::steady_timer>(socket->strand(), at - previous);
    timer->async_wait(asio::bind_executor(
        socket->strand(), [weak = weak_from_this(), weakSocket, server, id, step, timer](const auto&) {
            auto self = weak.lock();
            if (!self || !self->isPending(id)) return;
            if (step < kSends) {
                if (auto live = weakSocket.lock()) live->send(StunMessage::bindingRequest(id), server);
                self->schedule(weakSocket, server, id, step + 1);
                return;
            }
            if (auto completion = self->take(id)) (*completion)(std::nullopt);
        }));
}

void STUNProbe::handle(ByteView data)
{
    auto response = StunMessage::parseBindingResponse(data);
    if (!response) return;
    auto completion = take(response->transactionId);
    if (completion) (*completion)(response->mapped);
}

}  // namespace corvane
