#pragma once

#include "Protocol/ControlMessage.h"
#include "Services/ReplyContext.h"

namespace corvane {

// The requests of an authenticated client beyond the handshake (GET_APPS, LAUNCH_APP, ...; the
// list is control::kCommandTypes). handle() runs on the connection's queue, one request at a time;
// long work moves elsewhere and answers through the context when done. An exception thrown from
// handle() becomes the ERROR reply (a HostError with its code, anything else INTERNAL).
class ControlCommands {
public:
    virtual ~ControlCommands() = default;
    virtual void handle(const ControlMessage& request, ReplyContext context) = 0;
};

}  // namespace corvane
