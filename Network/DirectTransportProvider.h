#pragma once

#include "Network/Transport.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace corvane {

// Plain TCP listeners for clients that reach the host directly (LAN, VPN).
class DirectTransportProvider : public TransportProvider {
public:
    // bindAddress "::" serves IPv6 and IPv4; "127.0.0.1" keeps the host to this machine.
    DirectTransportProvider(boost::asio::io_context& io, std::string displayName,
                            std::map<LogicalChannel, std::uint16_t> portOverrides = {},
                            std::string bindAddress = "::");

    std::string displayName() const override { return displayName_; }
    const std::map<LogicalChannel, std::uint16_t>& portOverrides() const { return portOverrides_; }

    // A new, unstarted TCPTransportListener on the channel's override or its default port.
    TransportListenerPtr makeListener(LogicalChannel channel) override;

private:
    boost::asio::io_context& io_;
    const std::string displayName_;
    const std::map<LogicalChannel, std::uint16_t> portOverrides_;
    const std::string bindAddress_;
};

}  // namespace corvane
