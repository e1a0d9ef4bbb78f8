#pragma once

#include "Support/Bytes.h"
#include "Support/Errors.h"
#include "Tunnel/SeqWindow.h"
#include "Tunnel/TunnelPacket.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace corvane {

// The selective-repeat state machine of the reliable UDP link, without sockets, threads or clocks:
// every call takes the current time (ms since the link was created) and collects what must happen in
// `Effects`, which the caller carries out after leaving its lock.
class ReliableUdpLinkCore {
public:
    using Accepted = std::function<void()>;

    struct Effects {
        std::vector<Bytes> packets;      // to the peer, in order
        std::vector<Accepted> accepted;  // to call
        Bytes delivered;                 // in-order payload for onData
        bool ended = false;
        ErrorPtr error;  // with `ended`: null for an orderly local close
    };

    struct Segment {
        Bytes data;
        std::int64_t lastSent = 0;
        int xmits = 0;
        bool sacked = false;
        int skips = 0;
    };

    explicit ReliableUdpLinkCore(const PacketTag& tag, std::int64_t now = 0);

    // A packet already classified as this session's; `kind` is its byte 1.
    void handle(ByteView packet, std::uint8_t kind, std::int64_t now, Effects& out);
    void send(Bytes data, Accepted accepted, std::int64_t now, Effects& out);
    void tick(std::int64_t now, Effects& out);
    // Sends CLOSE once and ends without an error.
    void close(std::int64_t now, Effects& out);

    bool closed() const { return closed_; }

    // Inspection, for tests and diagnostics.
    double cwnd() const { return cwnd_; }
    double ssthresh() const { return ssthresh_; }
    double srtt() const { return srtt_; }
    double rto() const { return rto_; }
    std::uint32_t sndUna() const { return sndUna_; }
    std::uint32_t sndNxt() const { return sndNxt_; }
    std::uint32_t rcvNxt() const { return rcvNxt_; }
    std::size_t backlog() const;
    const SeqWindow<Segment>& inflight() const { return inflight_; }
    std::size_t waitingAccepted() const { return waitingAccepted_.size(); }

    // Starts both sequence spaces elsewhere than 0 (wrap-around tests); before any traffic.
    void setInitialSequence(std::uint32_t send, std::uint32_t receive);
    void setSrttForTesting(double srtt) { srtt_ = srtt; }
    void setWindowForTesting(double cwnd, double ssthresh)
    {
        cwnd_ = cwnd;
        ssthresh_ = ssthresh;
    }

private:
    void handleData(ByteView packet, std::int64_t now, Effects& out);
    void handleAck(ByteView packet, std::int64_t now, Effects& out);
    void sendAck(std::uint32_t echo, std::int64_t now, Effects& out);
    void sendData(std::uint32_t seq, Segment& segment, std::int64_t now, Effects& out);
    // `sentAt`: when the lost segment had last been sent.
    void lossReaction(std::int64_t sentAt, std::int64_t now);
    std::uint32_t pipe() const;
    void releaseAccepted(Effects& out);
    void flush(std::int64_t now, Effects& out);
    void finish(ErrorPtr error, Effects& out);

    const PacketTag tag_;
    std::vector<Bytes> unsent_;
    std::size_t unsentHead_ = 0;
    SeqWindow<Segment> inflight_;  // from sndUna_ to sndNxt_
    std::uint32_t sndUna_ = 0;
    std::uint32_t sndNxt_ = 0;
    double cwnd_;
    double ssthresh_;
    double srtt_ = 0;
    double rttvar_ = 0;
    double rto_;
    std::int64_t lastLossAt_ = 0;
    bool reduced_ = false;
    // (ms, first seq sent in that ms) of recent new data, and the first seq sent no earlier than the
    // newest echo: every seq before it has arrived or is lost, so it no longer fills the window.
    std::deque<std::pair<std::int64_t, std::uint32_t>> sendMarks_;
    std::uint32_t echoedBefore_ = 0;
    std::uint32_t echoedInFrontMark_ = 0;  // acks echoing the front mark's ms
    std::deque<Accepted> waitingAccepted_;
    std::uint32_t rcvNxt_ = 0;
    std::map<std::uint32_t, Bytes> rcvBuf_;
    std::int64_t lastReceiveAt_;
    std::int64_t lastSendAt_;
    bool closed_ = false;
};

}  // namespace corvane
