#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>

namespace corvane {

// Items keyed by consecutive sequence numbers from first() on, wrapping at 2^32. The send side's
// in-flight segments only grow at the end and shrink at the front, so indexing by distance from the
// front replaces a tree lookup (and a node allocation) per segment.
template <typename T>
class SeqWindow {
public:
    std::uint32_t first() const { return first_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    bool contains(std::uint32_t seq) const { return seq - first_ < items_.size(); }

    T* find(std::uint32_t seq) { return contains(seq) ? &items_[seq - first_] : nullptr; }
    const T& at(std::uint32_t seq) const
    {
        if (!contains(seq)) throw std::out_of_range("seq outside the window");
        return items_[seq - first_];
    }

    // Only while empty.
    void restart(std::uint32_t first) { first_ = first; }
    void pushBack(T item) { items_.push_back(std::move(item)); }
    void popFront()
    {
        items_.pop_front();
        ++first_;
    }

private:
    std::uint32_t first_ = 0;
    std::deque<T> items_;
};

}  // namespace corvane
