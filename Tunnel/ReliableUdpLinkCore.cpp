#include "Tunnel/ReliableUdpLinkCore.h"

#include "Tunnel/TunnelError.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace corvane {

namespace {

using link::PacketKind;

std::uint32_t readU32(ByteView b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

std::uint64_t readU64(ByteView b, std::size_t at)
{
    return (std::uint64_t{readU32(b, at)} << 32) | readU32(b, at + 4);
}

void putU32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putU64(Bytes& out, std::uint64_t v)
{
    putU32(out, static_cast<std::uint32_t>(v >> 32));
    putU32(out, static_cast<std::uint32_t>(v));
}

std::int32_t signedDistance(std::uint32_t to, std::uint32_t from)
{
    return static_cast<std::int32_t>(to - from);
}

std::uint32_t wireTime(std::int64_t now)
{
    return static_cast<std::uint32_t>(now);
}

}  // namespace

ReliableUdpLinkCore::ReliableUdpLinkCore(const PacketTag& tag, std::int64_t now)
    : tag_(tag),
      cwnd_(link::kInitialCwnd),
      ssthresh_(link::kInitialSsthresh),
      rto_(link::kInitialRtoMs),
      lastReceiveAt_(now),
      lastSendAt_(now)
{
}

void ReliableUdpLinkCore::setInitialSequence(std::uint32_t send, std::uint32_t receive)
{
    sndUna_ = sndNxt_ = echoedBefore_ = send;
    inflight_.restart(send);
    rcvNxt_ = receive;
}

std::size_t ReliableUdpLinkCore::backlog() const
{
    return (unsent_.size() - unsentHead_) + inflight_.size();
}

void ReliableUdpLinkCore::handle(ByteView packet, std::uint8_t kind, std::int64_t now, Effects& out)
{
    if (closed_) return;
    switch (static_cast<PacketKind>(kind)) {
        case PacketKind::data:
            if (packet.size() >= link::kDataHeaderSize) handleData(packet, now, out);
            break;
        case PacketKind::ack:
            if (packet.size() >= link::kAckPacketSize) {
                lastReceiveAt_ = now;
                handleAck(packet, now, out);
            }
            break;
        case PacketKind::close:
            finish(std::make_exception_ptr(TunnelError::closed()), out);
            break;
        case PacketKind::keepalive:
            lastReceiveAt_ = now;
            break;
        default:
            break;
    }
}

void ReliableUdpLinkCore::handleData(ByteView packet, std::int64_t now, Effects& out)
{
    lastReceiveAt_ = now;
    auto seq = readU32(packet, link::kPacketHeaderSize);
    auto ts = readU32(packet, link::kPacketHeaderSize + 4);
    auto segment = packet.subspan(link::kDataHeaderSize);
    // A DATA packet carries 1...1180 bytes; anything longer is not from a sound peer.
    bool sizeOk = segment.size() <= link::kMaxSegmentSize;
    if (sizeOk && seq == rcvNxt_) {
        // The usual case needs no stop in rcvBuf_: rcvNxt_ is never held there.
        out.delivered.insert(out.delivered.end(), segment.begin(), segment.end());
        ++rcvNxt_;
    } else if (sizeOk && seq - rcvNxt_ < link::kReceiveWindowSegments && !rcvBuf_.contains(seq)) {
        rcvBuf_.emplace(seq, Bytes(segment.begin(), segment.end()));
    }
    for (auto it = rcvBuf_.find(rcvNxt_); it != rcvBuf_.end(); it = rcvBuf_.find(rcvNxt_)) {
        out.delivered.insert(out.delivered.end(), it->second.begin(), it->second.end());
        rcvBuf_.erase(it);
        ++rcvNxt_;
    }
    sendAck(ts, now, out);
}

void ReliableUdpLinkCore::sendAck(std::uint32_t echo, std::int64_t now, Effects& out)
{
    // Every held seq lies 1...8191 past rcvNxt_: walk them in that order, from where the keys wrap.
    std::uint64_t sack = 0;
    auto it = rcvBuf_.upper_bound(rcvNxt_);
    for (std::size_t n = 0; n < rcvBuf_.size(); ++n, ++it) {
        if (it == rcvBuf_.end()) it = rcvBuf_.begin();
        auto bit = it->first - rcvNxt_ - 1;
        if (bit >= link::kSackBits) break;
        sack |= std::uint64_t{1} << bit;
    }
    auto packet = TunnelPacket::header(PacketKind::ack, tag_, link::kAckPacketSize - link::kPacketHeaderSize);
    putU32(packet, rcvNxt_);
    putU64(packet, sack);
    putU32(packet, echo);
    out.packets.push_back(std::move(packet));
    lastSendAt_ = now;
}

void ReliableUdpLinkCore::handleAck(ByteView packet, std::int64_t now, Effects& out)
{
    auto una = readU32(packet, link::kPacketHeaderSize);
    auto sack = readU64(packet, link::kPacketHeaderSize + 4);
    auto echo = readU32(packet, link::kPacketHeaderSize + 12);

    // An ack of segments never sent is not from a sound peer; walking up to it would also take up to
    // 2^31 steps and move sndUna past sndNxt.
    if (signedDistance(una, sndUna_) > signedDistance(sndNxt_, sndUna_)) return;

    auto sample = wireTime(now) - echo;
    if (sample <= link::kMaxRttSampleMs) {
        if (srtt_ == 0) {
            srtt_ = sample;
            rttvar_ = sample / 2.0;
        } else {
            rttvar_ = 0.75 * rttvar_ + 0.25 * std::fabs(srtt_ - sample);
            srtt_ = 0.875 * srtt_ + 0.125 * sample;
        }
        rto_ = std::clamp(srtt_ + 4 * rttvar_, link::kMinRtoMs, link::kMaxRtoMs);
        auto sentAt = now - static_cast<std::int64_t>(sample);
        while (!sendMarks_.empty() && sendMarks_.front().first < sentAt) {
            sendMarks_.pop_front();
            echoedInFrontMark_ = 0;
        }
        if (!sendMarks_.empty() && sendMarks_.front().first == sentAt) ++echoedInFrontMark_;
        auto before = sendMarks_.empty() ? sndNxt_ : sendMarks_.front().second;
        if (signedDistance(before, echoedBefore_) > 0) echoedBefore_ = before;
    }

    int newlyAcked = 0;
    while (signedDistance(una, sndUna_) > 0) {
        inflight_.popFront();
        ++newlyAcked;
        ++sndUna_;
    }
    if (signedDistance(sndUna_, echoedBefore_) > 0) echoedBefore_ = sndUna_;
    // The receiver says it lacks `una`: a sack mark on it (only a forged ack can set one) must not
    // keep it from being resent.
    if (auto* segment = inflight_.find(una)) segment->sacked = false;

    if (sack != 0) {
        std::uint32_t highest = una;
        for (auto bits = sack; bits != 0; bits &= bits - 1) {
            auto seq = una + 1 + static_cast<std::uint32_t>(std::countr_zero(bits));
            highest = seq;
            auto* segment = inflight_.find(seq);
            if (segment && !segment->sacked) {
                segment->sacked = true;
                ++newlyAcked;
            }
        }
        double resendGap = srtt_ <= link::kFastRetransmitMinGapMs ? link::kFastRetransmitMinGapMs : srtt_;
        for (auto seq = sndUna_; signedDistance(highest, seq) > 0; ++seq) {
            auto* found = inflight_.find(seq);
            if (!found || found->sacked) continue;
            auto& segment = *found;
            if (segment.skips + 1 < link::kFastRetransmitSkips) {
                ++segment.skips;
            } else if (static_cast<double>(now - segment.lastSent) > resendGap) {
                auto sentAt = segment.lastSent;
                sendData(seq, segment, now, out);
                ++segment.xmits;
                segment.skips = 0;
                lossReaction(sentAt, now);
            } else {
                ++segment.skips;
            }
        }
    }

    for (int i = 0; i < newlyAcked; ++i) {
        cwnd_ += cwnd_ < ssthresh_ ? 1.0 : 1.0 / cwnd_;
        cwnd_ = std::min(cwnd_, link::kMaxCwnd);
    }
    releaseAccepted(out);
    flush(now, out);
}

void ReliableUdpLinkCore::sendData(std::uint32_t seq, Segment& segment, std::int64_t now, Effects& out)
{
    auto packet = TunnelPacket::header(PacketKind::data, tag_, 8 + segment.data.size());
    putU32(packet, seq);
    putU32(packet, wireTime(now));
    packet.insert(packet.end(), segment.data.begin(), segment.data.end());
    out.packets.push_back(std::move(packet));
    segment.lastSent = now;
    lastSendAt_ = now;
}

void ReliableUdpLinkCore::lossReaction(std::int64_t sentAt, std::int64_t now)
{
    double threshold = srtt_ <= link::kLossReactionMinGapMs ? link::kLossReactionMinGapMs : srtt_;
    if (static_cast<double>(now - lastLossAt_) <= threshold) return;
    // A segment sent before the last cut belongs to the loss event that cut the window already;
    // cutting again for each of its losses would collapse the window to the minimum.
    if (reduced_ && sentAt <= lastLossAt_) return;
    reduced_ = true;
    lastLossAt_ = now;
    cwnd_ = ssthresh_ = std::max(link::kMinCwnd, link::kLossWindowFactor * cwnd_);
}

void ReliableUdpLinkCore::send(Bytes data, Accepted accepted, std::int64_t now, Effects& out)
{
    if (closed_) return;
    for (std::size_t at = 0; at < data.size(); at += link::kMaxSegmentSize) {
        auto end = std::min(data.size(), at + link::kMaxSegmentSize);
        unsent_.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (backlog() > link::kMaxBacklogSegments) {
        waitingAccepted_.push_back(std::move(accepted));
    } else if (accepted) {
        out.accepted.push_back(std::move(accepted));
    }
    flush(now, out);
}

void ReliableUdpLinkCore::flush(std::int64_t now, Effects& out)
{
    if (closed_) return;
    int sent = 0;
    while (unsentHead_ < unsent_.size() && cwnd_ > static_cast<double>(pipe()) &&
           sndNxt_ - sndUna_ < link::kReceiveWindowSegments && sent < link::kMaxPacketsPerFlush) {
        auto seq = sndNxt_++;
        if (sendMarks_.empty() || sendMarks_.back().first != now) {
            if (sendMarks_.size() >= link::kReceiveWindowSegments) {
                sendMarks_.pop_front();
                echoedInFrontMark_ = 0;
            }
            sendMarks_.emplace_back(now, seq);
        }
        Segment segment{std::move(unsent_[unsentHead_++]), now, 1, false, 0};
        sendData(seq, segment, now, out);
        inflight_.pushBack(std::move(segment));
        ++sent;
    }
    if (unsentHead_ > link::kUnsentCompactAfter) {
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(unsentHead_));
        unsentHead_ = 0;
    }
    releaseAccepted(out);
}

void ReliableUdpLinkCore::releaseAccepted(Effects& out)
{
    while (!waitingAccepted_.empty() && backlog() <= link::kMaxBacklogSegments) {
        if (waitingAccepted_.front()) out.accepted.push_back(std::move(waitingAccepted_.front()));
        waitingAccepted_.pop_front();
    }
}

// Segments sent after the newest one the peer has confirmed: the data still on its way. Counting
// every unacknowledged segment instead would stall sending for as long as one loss is repaired.
// Echoes tell time in whole ms, so of the segments sent in the newest echoed ms only as many count
// as arrived as acks echoed that ms; counting none of them let a window sent within one ms wait for a
// timeout whenever a loss held sndUna back, the usual case on a fast path.
std::uint32_t ReliableUdpLinkCore::pipe() const
{
    auto base = signedDistance(echoedBefore_, sndUna_) > 0 ? echoedBefore_ : sndUna_;
    if (signedDistance(sndNxt_, base) <= 0) return 0;
    std::uint32_t inFlight = sndNxt_ - base;
    if (echoedInFrontMark_ == 0 || sendMarks_.empty()) return inFlight;
    const auto markFirst = sendMarks_.front().second;
    const auto markEnd = sendMarks_.size() > 1 ? sendMarks_[1].second : sndNxt_;
    if (signedDistance(markEnd, base) <= 0 || signedDistance(base, markFirst) < 0) return inFlight;
    // Acks echoing the mark's ms that went to segments sndUna_ has already passed do not count twice.
    const auto passed = base - markFirst;
    if (echoedInFrontMark_ <= passed) return inFlight;
    return inFlight - std::min(echoedInFrontMark_ - passed, markEnd - base);
}

void ReliableUdpLinkCore::tick(std::int64_t now, Effects& out)
{
    if (closed_) return;
    int resent = 0;
    std::int64_t newestLostSentAt = -1;
    // Past the sack bitmap's reach an old segment is resent even if it may have arrived: holding it
    // back until the bitmap reaches it left every loss in a burst's tail to wait out one timeout after
    // another, about a hundredth of the lossless goodput at 5 % loss.
    for (auto seq = sndUna_; seq != sndNxt_ && resent < link::kMaxResendsPerTick; ++seq) {
        auto* found = inflight_.find(seq);
        if (!found || found->sacked) continue;
        auto& segment = *found;
        auto multiplier = std::min<std::uint32_t>(std::uint32_t{1} << std::min(segment.xmits - 1, 4),
                                                  link::kMaxBackoffMultiplier);
        if (static_cast<double>(now - segment.lastSent) > rto_ * multiplier) {
            newestLostSentAt = std::max(newestLostSentAt, segment.lastSent);
            sendData(seq, segment, now, out);
            ++segment.xmits;
            segment.sacked = false;
            ++resent;
        }
    }
    if (resent > 0) lossReaction(newestLostSentAt, now);
    flush(now, out);
    if (now - lastSendAt_ > link::kKeepaliveAfterMs) {
        out.packets.push_back(TunnelPacket::make(PacketKind::keepalive, tag_));
        lastSendAt_ = now;
    }
    if (now - lastReceiveAt_ > link::kIdleTimeoutMs)
        finish(std::make_exception_ptr(TunnelError::timeout()), out);
}

void ReliableUdpLinkCore::close(std::int64_t, Effects& out)
{
    if (closed_) return;
    out.packets.push_back(TunnelPacket::make(PacketKind::close, tag_));
    finish(nullptr, out);
}

void ReliableUdpLinkCore::finish(ErrorPtr error, Effects& out)
{
    if (closed_) return;
    closed_ = true;
    waitingAccepted_.clear();
    out.ended = true;
    out.error = std::move(error);
}

}  // namespace corvane
