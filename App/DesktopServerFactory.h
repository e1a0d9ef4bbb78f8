#pragma once

#include "App/HostServers.h"
#include "Input/InputInjector.h"
#include "Services/ControlContext.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace corvane {

// The servers as this desktop runs them: the control service over `control` (its sessions,
// commands, host state and notifier), X11 capture and XTest input for media, and the file channel
// inside the path policy's roots.
class DesktopServerFactory final : public HostServerFactory {
public:
    DesktopServerFactory(std::unique_ptr<TransportProvider> provider, ControlContext control,
                         InputInjector::Hooks inputHooks, boost::asio::any_io_executor io);

    HostServers make() override;
    std::string providerName() const override;

private:
    std::unique_ptr<TransportProvider> provider_;
    ControlContext control_;
    InputInjector::Hooks inputHooks_;
    boost::asio::any_io_executor io_;
};

}  // namespace corvane
