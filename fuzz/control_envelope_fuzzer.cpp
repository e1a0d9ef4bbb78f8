// Feeds arbitrary bytes through the control read loop and the envelope parser; every parsed
// envelope must survive encode + parse unchanged.
#include "Network/ControlFraming.h"
#include "Protocol/ControlMessage.h"
#include "fakes/FakeTransportConnection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto connection = std::make_shared<corvane::testing::FakeTransportConnection>();
    corvane::ControlFraming::readLoop(
        connection,
        [](corvane::Bytes payload) {
            auto message = corvane::ControlMessage::parse(payload);
            if (!message) return true;
            auto again = corvane::ControlMessage::parse(message->encoded());
            if (!again || again->type != message->type || again->reqId != message->reqId ||
                again->data != message->data) {
                std::abort();
            }
            return true;
        },
        [](corvane::ErrorPtr) {});
    connection->deliver(corvane::ByteView(data, size));
    connection->endInput();
    connection->run();
    return 0;
}
