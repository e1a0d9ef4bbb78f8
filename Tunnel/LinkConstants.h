#pragma once

// Wire numbers and limits of the tunnel's links: the UDP packet header, the reliable-UDP link,
// STUN binding requests and the relay greeting.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::link {

// --- Tunnel packet header: magic, kind, 8-byte packet tag
inline constexpr std::uint8_t kPacketMagic = 0x43;  // 'C'
inline constexpr std::size_t kPacketTagSize = 8;
inline constexpr std::size_t kPacketHeaderSize = 10;

enum class PacketKind : std::uint8_t {
    probe = 1,
    probeAck = 2,
    data = 3,
    ack = 4,
    close = 5,
    keepalive = 6,
};

inline constexpr std::size_t kProbeNonceSize = 8;

// --- UDP socket
inline constexpr std::size_t kMaxDatagramSize = 2048;  // longer datagrams are truncated by the read
inline constexpr int kReadsPerReadiness = 256;
inline constexpr int kDatagramsPerSystemCall = 64;  // recvmmsg / sendmmsg batch
inline constexpr int kSocketBufferBytes = 4194304;
inline constexpr std::string_view kDropRateVariable = "CORVANE_TUNNEL_DROP";

// --- Reliable UDP link
inline constexpr std::size_t kMaxSegmentSize = 1180;
inline constexpr std::size_t kDataHeaderSize = kPacketHeaderSize + 8;  // seq u32, ts u32
inline constexpr std::size_t kAckPacketSize = kPacketHeaderSize + 16;  // una u32, sack u64, echo u32
inline constexpr std::size_t kSackBits = 64;
inline constexpr std::uint32_t kReceiveWindowSegments = 8192;
inline constexpr double kInitialCwnd = 32;
inline constexpr double kInitialSsthresh = 1024;
inline constexpr double kMinCwnd = 16;
inline constexpr double kMaxCwnd = 6000;
inline constexpr double kLossWindowFactor = 0.7;
inline constexpr double kInitialRtoMs = 300;
inline constexpr double kMinRtoMs = 60;
inline constexpr double kMaxRtoMs = 2000;
inline constexpr std::uint32_t kMaxRttSampleMs = 9999;
inline constexpr int kFastRetransmitSkips = 3;
inline constexpr double kFastRetransmitMinGapMs = 20;
inline constexpr double kLossReactionMinGapMs = 30;
inline constexpr std::uint32_t kMaxBackoffMultiplier = 16;
inline constexpr std::size_t kMaxBacklogSegments = 2999;  // `accepted` is held above this
inline constexpr int kMaxPacketsPerFlush = 96;
inline constexpr int kMaxResendsPerTick = 64;
inline constexpr std::size_t kUnsentCompactAfter = 512;
inline constexpr std::chrono::milliseconds kTickInterval{5};
inline constexpr std::int64_t kKeepaliveAfterMs = 2000;
inline constexpr std::int64_t kIdleTimeoutMs = 20000;

// --- STUN (RFC 5389)
inline constexpr std::size_t kStunHeaderSize = 20;
inline constexpr std::size_t kStunTransactionIdSize = 12;
inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingSuccess = 0x0101;
inline constexpr std::uint16_t kStunXorMappedAddress = 0x0020;
inline constexpr std::uint8_t kStunFamilyIPv4 = 1;
inline constexpr std::uint8_t kStunFamilyIPv6 = 2;
inline constexpr std::uint8_t kStunFirstByteLimit = 64;  // the two top bits of every STUN message are zero
inline constexpr std::chrono::milliseconds kStunRetransmitAt[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(400), std::chrono::milliseconds(800)};
inline constexpr std::chrono::milliseconds kStunTimeout{1500};

// --- Relay greeting
inline constexpr std::string_view kRelayMagic = "CVR1";
inline constexpr std::uint8_t kRelayRoleHost = 1;
inline constexpr std::uint8_t kRelayRoleClient = 2;
inline constexpr std::size_t kRelayMaxTokenSize = 255;
inline constexpr std::uint8_t kRelayAccepted = 1;
inline constexpr std::uint8_t kRelayRefused = 0;
inline constexpr std::uint16_t kRelayFallbackPort = 9001;
inline constexpr std::size_t kRelayReplyReadMax = 65536;
inline constexpr std::size_t kTcpReadMax = 262144;
inline constexpr std::chrono::seconds kRelayKeepaliveIdle{15};

// --- Relay server
inline constexpr std::chrono::seconds kRelayGreetingTimeout{10};
inline constexpr std::chrono::seconds kRelayPairingTimeout{30};
inline constexpr std::size_t kRelayForwardBuffer = 65536;  // per direction; reads wait for the write
inline constexpr std::size_t kRelayMaxWaiting = 1024;

}  // namespace corvane::link
