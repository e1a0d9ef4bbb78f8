#include "Network/LogicalChannel.h"

namespace corvane {

std::optional<LogicalChannel> logicalChannelFromRaw(std::uint16_t raw)
{
    for (auto channel : kAllLogicalChannels)
        if (rawValue(channel) == raw) return channel;
    return std::nullopt;
}

std::string description(LogicalChannel channel)
{
    const char* name = "control";
    if (channel == LogicalChannel::media) name = "media";
    if (channel == LogicalChannel::file) name = "file";
    return std::string(name) + "(" + std::to_string(rawValue(channel)) + ")";
}

}  // namespace corvane
