#pragma once

#include "Network/Transport.h"

#include <memory>
#include <string>

namespace corvane {

class ControlServer;
class FileTransferServer;
class MediaServer;

// The three servers of one run of the host.
struct HostServers {
    std::shared_ptr<ControlServer> control;
    std::shared_ptr<MediaServer> media;
    std::shared_ptr<FileTransferServer> files;
};

// Makes a fresh set of servers for every start, over the one transport provider it owns.
class HostServerFactory {
public:
    virtual ~HostServerFactory() = default;
    virtual HostServers make() = 0;
    virtual std::string providerName() const = 0;
};

}  // namespace corvane
