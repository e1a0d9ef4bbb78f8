#include "Services/HostStateNotifier.h"

#include <utility>
#include <vector>

namespace corvane {

HostStateNotifier::Token HostStateNotifier::subscribe(std::function<void()> observer)
{
    std::lock_guard lock(mutex_);
    const auto token = next_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void HostStateNotifier::unsubscribe(Token token)
{
    std::function<void()> removed;  // destroyed outside the lock: it may own anything
    {
        std::lock_guard lock(mutex_);
        if (auto it = observers_.find(token); it != observers_.end()) {
            removed = std::move(it->second);
            observers_.erase(it);
        }
    }
}

void HostStateNotifier::broadcast()
{
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        observers.reserve(observers_.size());
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (auto& observer : observers)
        if (observer) observer();
}

std::size_t HostStateNotifier::subscriberCount() const
{
    std::lock_guard lock(mutex_);
    return observers_.size();
}

}  // namespace corvane
