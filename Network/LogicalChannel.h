#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// Raw value = default TCP port; tunnel channel numbers keep these values whatever port the host listens on.
enum class LogicalChannel : std::uint16_t { control = 8900, media = 8901, file = 8902 };

inline constexpr std::array<LogicalChannel, 3> kAllLogicalChannels{
    LogicalChannel::control, LogicalChannel::media, LogicalChannel::file};

inline std::uint16_t rawValue(LogicalChannel channel)
{
    return static_cast<std::uint16_t>(channel);
}

std::optional<LogicalChannel> logicalChannelFromRaw(std::uint16_t raw);

// "control(8900)", "media(8901)", "file(8902)".
std::string description(LogicalChannel channel);

}  // namespace corvane
