#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Numbers of the tunnel's key schedule, secure records and stream multiplexer. Both ends of a tunnel
// depend on every one of them.
namespace corvane::tunnel {

// --- Key schedule
inline constexpr std::size_t kPasswordHashSize = 32;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kDirectionKeySize = 32;
inline constexpr std::size_t kPacketTagSize = 8;
inline constexpr std::size_t kKeyMaterialSize = 2 * kDirectionKeySize + kPacketTagSize;  // 72
inline constexpr char kSignatureSeparator = ':';

// --- Secure records: [L: u32][ciphertext: L - 16][tag: 16]
inline constexpr std::size_t kRecordLengthSize = 4;
inline constexpr std::size_t kRecordTagSize = 16;
inline constexpr std::size_t kRecordOverhead = kRecordLengthSize + kRecordTagSize;
inline constexpr std::size_t kMaxRecordPlaintext = 524288;  // 0x80000
inline constexpr std::uint32_t kMinRecordLength = kRecordTagSize;
inline constexpr std::uint32_t kMaxRecordLength = kMaxRecordPlaintext + kRecordTagSize;  // 524304
// Nonce of record n: four zero bytes, then n as u64 big-endian.
inline constexpr std::size_t kRecordNonceSize = 12;
inline constexpr std::size_t kRecordNonceCounterOffset = 4;

// --- Multiplexer frames: [type: u8][stream id: u32][payload]
inline constexpr std::size_t kMuxHeaderSize = 5;
inline constexpr std::uint8_t kFrameOpen = 1;
inline constexpr std::uint8_t kFrameData = 2;
inline constexpr std::uint8_t kFrameClose = 3;
inline constexpr std::uint8_t kFrameCredit = 4;
inline constexpr std::uint8_t kFramePing = 5;
inline constexpr std::uint8_t kFramePong = 6;
inline constexpr std::uint8_t kFrameHello = 7;
inline constexpr std::uint8_t kFirstFrameType = kFrameOpen;
inline constexpr std::uint8_t kLastFrameType = kFrameHello;

inline constexpr std::size_t kOpenPayloadSize = 2;    // channel u16
inline constexpr std::size_t kCreditPayloadSize = 4;  // increment u32
inline constexpr std::size_t kPingPayloadSize = 8;    // ms since 1970, u64
inline constexpr std::size_t kHelloPayloadSize = 2;   // role, version
inline constexpr std::uint8_t kMuxProtocolVersion = 1;
inline constexpr std::uint32_t kControlStreamId = 0;

inline constexpr std::uint8_t kRoleClient = 1;
inline constexpr std::uint8_t kRoleHost = 2;
inline constexpr std::uint32_t kFirstClientStreamId = 1;
inline constexpr std::uint32_t kFirstHostStreamId = 2;
inline constexpr std::uint32_t kStreamIdStep = 2;

// Channel numbers are the TCP ports of the logical channels; file traffic goes last.
inline constexpr std::uint16_t kControlChannel = 8900;
inline constexpr std::uint16_t kMediaChannel = 8901;
inline constexpr std::uint16_t kFileChannel = 8902;

inline constexpr std::size_t kMaxDataPayload = 16384;
inline constexpr std::size_t kMaxOutstandingDataFrames = 8;
inline constexpr std::uint32_t kInitialStreamCredit = 4194304;    // 4 MiB
inline constexpr std::uint32_t kCreditUpdateThreshold = 1048576;  // 1 MiB

inline constexpr std::chrono::seconds kHandshakeTimeout{10};
inline constexpr std::chrono::seconds kKeepaliveInterval{10};
inline constexpr std::chrono::seconds kIdleTimeout{35};

}  // namespace corvane::tunnel
