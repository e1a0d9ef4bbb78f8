#include "App/DesktopServerFactory.h"

#include "App/MediaServices.h"
#include "Files/PathPolicy.h"
#include "Services/ControlServer.h"
#include "Services/FileTransferServer.h"
#include "Services/MediaServer.h"
#include "Support/HostSettings.h"

namespace corvane {

DesktopServerFactory::DesktopServerFactory(std::unique_ptr<TransportProvider> provider,
                                           ControlContext control, InputInjector::Hooks inputHooks,
                                           boost::asio::any_io_executor io)
    : provider_(std::move(provider)),
      control_(std::move(control)),
      inputHooks_(std::move(inputHooks)),
      io_(std::move(io))
{
}

HostServers DesktopServerFactory::make()
{
    HostServers servers;
    servers.control = std::make_shared<ControlServer>(*provider_, control_);
    servers.media = makeMediaServer(*provider_, control_.sessions, io_, inputHooks_);

    FileTransferContext files;
    files.sessions = control_.sessions;
    files.executor = io_;
    files.defaultUploadDirectory = [] { return HostSettings::shared().defaultUploadDirectory(); };
    files.pathContext = [] {
        return PathPolicy::Context::current(HostSettings::shared().restrictFileAccessToHome());
    };
    servers.files = std::make_shared<FileTransferServer>(*provider_, std::move(files));
    return servers;
}

std::string DesktopServerFactory::providerName() const
{
    return provider_->displayName();
}

}  // namespace corvane
