#pragma once

#include "Network/Transport.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace corvane {

class SessionManager;

// One authenticated control connection and the media and file connections that presented its token.
class ClientSession {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    ClientSession(std::string token, std::string clientName, std::string clientType, std::string remote,
                  TimePoint connectedAt, TransportConnectionPtr controlConnection)
        : token(std::move(token)),
          clientName(std::move(clientName)),
          clientType(std::move(clientType)),
          remote(std::move(remote)),
          connectedAt(connectedAt),
          controlConnection(std::move(controlConnection))
    {
    }

    const std::string token;  // a secret: never logged
    const std::string clientName;
    const std::string clientType;
    const std::string remote;
    const TimePoint connectedAt;
    const TransportConnectionPtr controlConnection;

private:
    friend class SessionManager;
    // Keyed by connection id; guarded by the manager's mutex.
    std::map<std::string, TransportConnectionPtr> attached_;
};

using ClientSessionPtr = std::shared_ptr<ClientSession>;

struct SessionSummary {
    std::string id;  // the session token
    std::string clientName;
    std::string clientType;
    std::string remote;
    ClientSession::TimePoint connectedAt;
    std::size_t streams = 0;  // attached connections

    bool operator==(const SessionSummary&) const = default;
};

}  // namespace corvane

template <>
struct std::hash<corvane::SessionSummary> {
    std::size_t operator()(const corvane::SessionSummary& s) const noexcept
    {
        std::size_t seed = 0;
        auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<std::string>{}(s.id));
        mix(std::hash<std::string>{}(s.clientName));
        mix(std::hash<std::string>{}(s.clientType));
        mix(std::hash<std::string>{}(s.remote));
        mix(std::hash<std::int64_t>{}(s.connectedAt.time_since_epoch().count()));
        mix(std::hash<std::size_t>{}(s.streams));
        return seed;
    }
};
