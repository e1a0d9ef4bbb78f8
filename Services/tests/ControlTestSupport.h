/*
 * Stands in for the network and the host state around a ControlServer. FakeProvider hands the
 * server a FakeListener and keeps it in last, through which a test feeds in connections by calling
 * connect(). What the server sends back is a byte stream, which sentMessages() cuts into frames
 * again; frameOf() builds the frames going the other way.
 */
#pragma once

#include "Network/ControlFraming.h"
#include "Network/TransportError.h"
#include "Protocol/ControlMessage.h"
#include "Services/ControlCommands.h"
#include "Services/HostState.h"
#include "fakes/FakeTransportConnection.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// A listener the test feeds connections into by hand.
class FakeListener : public TransportListener {
public:
    LogicalChannel channel() const override { return LogicalChannel::control; }
    void setOnConnection(ConnectionHandler handler) override { onConnection_ = std::move(handler); }
    void setOnStateChange(StateHandler handler) override { onState_ = std::move(handler); }
    void start() override
    {
        if (failStart) throw TransportError::listenerFailed("port in use");
        if (onState_) onState_(TransportListenerState::ready());
    }
    void stop() override { ++stopCount; }

    // Needs setOnConnection() to have installed a handler first.
    void connect(TransportConnectionPtr connection) { onConnection_(std::move(connection)); }

    bool failStart = false;
    int stopCount = 0;

private:
    ConnectionHandler onConnection_;
    StateHandler onState_;
};

class FakeProvider : public TransportProvider {
public:
    std::string displayName() const override { return "fake"; }
    TransportListenerPtr makeListener(LogicalChannel) override
    {
        last = std::make_shared<FakeListener>();
        // Copied at creation, so a test must set the provider's flag before the listener is made.
        last->failStart = failStart;
        return last;
    }

    bool failStart = false;
    std::shared_ptr<FakeListener> last;
};

class FakeHostStateSource : public HostStateSource {
public:
    HostState current() override
    {
        std::lock_guard lock(mutex);
        return state;
    }
    void set(HostState value)
    {
        std::lock_guard lock(mutex);
        state = value;
    }

private:
    std::mutex mutex;
    HostState state;
};

// Each message in the frames a fake connection sent, in order.
inline std::vector<ControlMessage> sentMessages(const FakeTransportConnection& connection)
{
    std::vector<ControlMessage> messages;
    const auto& bytes = connection.sentBytes();
    std::size_t pos = 0;
    while (pos + ControlFraming::kHeaderLength <= bytes.size()) {
        // The header holds the payload length, high byte first: 0, 0, 1, 2 gives 1 * 256 + 2 =
        // 258.
        const std::size_t length = (std::size_t{bytes[pos]} << 24) | (std::size_t{bytes[pos + 1]} << 16) |
                                   (std::size_t{bytes[pos + 2]} << 8) | std::size_t{bytes[pos + 3]};
        pos += ControlFraming::kHeaderLength;
        // A frame whose payload isn't complete yet is left out rather than parsed short.
        if (pos + length > bytes.size()) break;
        auto message = ControlMessage::parse(ByteView(bytes).subspan(pos, length));
        // A placeholder keeps later messages at their positions and makes a check of the type fail
        // visibly.
        messages.push_back(message ? *message : ControlMessage{"<unparsable>"});
        pos += length;
    }
    return messages;
}

inline Bytes frameOf(const nlohmann::json& envelope)
{
    return ControlFraming::encode(asBytes(envelope.dump()));
}

}  // namespace corvane::testing
