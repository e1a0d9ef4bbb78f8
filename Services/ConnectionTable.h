#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

// A server's connection handlers by connection id, and whether it still takes new ones. Handlers
// leave the table under its lock and are released, stopped or closed outside it.
template <class Handler>
class ConnectionTable {
public:
    using Handlers = std::map<std::string, std::shared_ptr<Handler>>;

    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }

    // False once closed: the caller cancels the connection. `count` receives the size after.
    bool add(const std::string& id, std::shared_ptr<Handler> handler, std::size_t* count = nullptr)
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        handlers_[id] = std::move(handler);
        if (count) *count = handlers_.size();
        return true;
    }

    // The size after; none when the handler was not there (close() took it).
    std::optional<std::size_t> remove(const std::string& id)
    {
        std::shared_ptr<Handler> removed;  // released after the lock
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(id);
        if (it == handlers_.end()) return std::nullopt;
        removed = std::move(it->second);
        handlers_.erase(it);
        return handlers_.size();
    }

    // Takes no more and hands back every handler; `wasOpen` tells whether it was taking them.
    Handlers close(bool* wasOpen = nullptr)
    {
        std::lock_guard lock(mutex_);
        if (wasOpen) *wasOpen = open_;
        open_ = false;
        return std::exchange(handlers_, {});
    }

    bool isOpen() const
    {
        std::lock_guard lock(mutex_);
        return open_;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }

private:
    mutable std::mutex mutex_;
    bool open_ = false;
    Handlers handlers_;
};

}  // namespace corvane
