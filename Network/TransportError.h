/*
 * An exception for transport failures that carries a kind and the detail belonging to it, and that
 * can be compared by value as well as caught as std::runtime_error.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvane {

class TransportError : public std::runtime_error {
public:
    enum class Kind { frameTooLarge, listenerFailed, closed };

    static TransportError frameTooLarge(std::int64_t bytes);
    static TransportError listenerFailed(const std::string& reason);
    static TransportError closed();

    Kind kind() const { return kind_; }
    // The announced size of frameTooLarge (-1 from the control read loop).
    std::int64_t size() const { return size_; }
    // The reason of listenerFailed.
    const std::string& reason() const { return reason_; }

    // Leaves out the message, which the factories derive from the compared fields.
    bool operator==(const TransportError& other) const
    {
        return kind_ == other.kind_ && size_ == other.size_ && reason_ == other.reason_;
    }

private:
    // Private, so new errors come from the factories, which keep message and fields in step.
    TransportError(Kind kind, std::int64_t size, std::string reason, const std::string& description);

    Kind kind_;
    std::int64_t size_;
    std::string reason_;
};

}  // namespace corvane
