#include "Network/DirectTransportProvider.h"

#include "Network/TCPTransportListener.h"

#include <utility>

namespace corvane {

DirectTransportProvider::DirectTransportProvider(boost::asio::io_context& io, std::string displayName,
                                                 std::map<LogicalChannel, std::uint16_t> portOverrides,
                                                 std::string bindAddress)
    : io_(io),
      displayName_(std::move(displayName)),
      portOverrides_(std::move(portOverrides)),
      bindAddress_(std::move(bindAddress))
{
}

TransportListenerPtr DirectTransportProvider::makeListener(LogicalChannel channel)
{
    auto found = portOverrides_.find(channel);
    auto port = found != portOverrides_.end() ? found->second : rawValue(channel);
    return std::make_shared<TCPTransportListener>(io_, channel, port, bindAddress_);
}

}  // namespace corvane
