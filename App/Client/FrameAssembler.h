#pragma once

#include "Support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace corvane {

class FrameTooLarge : public std::runtime_error {
public:
    explicit FrameTooLarge(std::uint32_t announced);
};

// Cuts the control channel's byte stream into frame payloads. Memory grows only with the bytes that
// actually arrived, so a peer that announces a huge frame and sends nothing costs nothing.
class FrameAssembler {
public:
    void append(ByteView bytes);

    // The next whole payload, or no value until more bytes arrive. Throws FrameTooLarge as soon as a
    // header announces more than the control channel's limit.
    std::optional<Bytes> next();

    std::size_t buffered() const { return buffer_.size() - consumed_; }

private:
    Bytes buffer_;
    std::size_t consumed_ = 0;
};

}  // namespace corvane
