#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvane {

// The "CorvaneHost.hostStateChanged" notification: whoever changes part of the host state calls
// broadcast(); every subscriber is called, outside the lock, on the broadcasting thread.
class HostStateNotifier {
public:
    using Token = std::uint64_t;

    Token subscribe(std::function<void()> observer);
    // After it returns, the observer is not called by later broadcasts (one already running may still call
    // it).
    void unsubscribe(Token token);
    void broadcast();

    std::size_t subscriberCount() const;

private:
    mutable std::mutex mutex_;
    std::map<Token, std::function<void()>> observers_;
    Token next_ = 1;
};

}  // namespace corvane
