#include "App/Client/FrameAssembler.h"

#include "Network/ControlFraming.h"

#include <string>

namespace corvane {

FrameTooLarge::FrameTooLarge(std::uint32_t announced)
    : std::runtime_error("frame of " + std::to_string(announced) + " bytes announced, limit is " +
                         std::to_string(ControlFraming::kMaxFrameLength))
{
}

void FrameAssembler::append(ByteView bytes)
{
    // Drop what was handed out before growing, so the buffer never holds more than one frame's worth.
    if (consumed_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> FrameAssembler::next()
{
    const std::size_t available = buffered();
    if (available < ControlFraming::kHeaderLength) return std::nullopt;
    const auto* header = buffer_.data() + consumed_;
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length > ControlFraming::kMaxFrameLength) throw FrameTooLarge(length);
    if (available - ControlFraming::kHeaderLength < length) return std::nullopt;
    const auto begin =
        buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_ + ControlFraming::kHeaderLength);
    Bytes payload(begin, begin + static_cast<std::ptrdiff_t>(length));
    consumed_ += ControlFraming::kHeaderLength + length;
    return payload;
}

}  // namespace corvane
