#pragma once

#include "Network/Transport.h"
#include "Support/Bytes.h"
#include "Support/Errors.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvane::ControlFraming {

// A frame is a 4-byte big-endian payload length, then the payload (one JSON envelope).
inline constexpr std::size_t kHeaderLength = 4;
// Largest payload a receiver accepts (32 MiB); a larger announced length ends the connection.
inline constexpr std::uint32_t kMaxFrameLength = 33'554'432;

// Header and payload in one buffer. Throws std::length_error for a payload of 2^32 bytes or more.
Bytes encode(ByteView payload);

// Reads frames one at a time until onFrame returns false (no onEnd), a receive fails
// (onEnd(error)) or a header announces more than kMaxFrameLength (onEnd(frameTooLarge(-1)), then
// the connection is cancelled). onEnd runs at most once and only on failure. The loop holds the
// connection weakly: once its owner drops it, the loop stops silently. Callbacks run where the
// connection completes its receives; onFrame must not throw.
void readLoop(TransportConnectionPtr connection, std::function<bool(Bytes)> onFrame,
              std::function<void(ErrorPtr)> onEnd);

}  // namespace corvane::ControlFraming
