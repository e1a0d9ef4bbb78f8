#pragma once

#include "Support/Crypto.h"

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

// A buffer for a secret that is overwritten with zeros when cleared, replaced or destroyed.
// Moves hand over the storage itself, so no copy of the secret is left behind.
template <class T>
requires std::is_trivially_copyable_v<T>
class WipedBuffer {
public:
    WipedBuffer() = default;
    explicit WipedBuffer(std::vector<T>&& adopted) noexcept : items_(std::move(adopted)) {}
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    WipedBuffer(WipedBuffer&& other) noexcept : items_(std::move(other.items_)) {}
    WipedBuffer& operator=(WipedBuffer&& other) noexcept
    {
        if (this != &other) {
            wipe();
            items_ = std::move(other.items_);
        }
        return *this;
    }
    ~WipedBuffer() { wipe(); }

    std::span<const T> view() const { return items_; }
    bool empty() const { return items_.empty(); }

    void wipe() noexcept
    {
        crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(items_.data()),
                                             items_.size() * sizeof(T)));
        items_.clear();
    }

private:
    std::vector<T> items_;
};

}  // namespace corvane
