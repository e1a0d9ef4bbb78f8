#include "Tunnel/TunnelUdpSocket.h"

#include "Tunnel/LinkConstants.h"
#include "Tunnel/TunnelError.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane {

namespace asio = boost::asio;
using asio::ip::udp;

double UDPSocket::parseDropRate(const char* text)
{
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value)) return 0;
    if (value < 0 || value > 1) return 0;
    return value;
}

double UDPSocket::dropRateFromEnvironment()
{
    return parseDropRate(std::getenv(std::string(link::kDropRateVariable).c_str()));
}

std::shared_ptr<UDPSocket> UDPSocket::create(Strand strand, std::optional<double> dropRate)
{
    double rate = dropRate ? std::clamp(*dropRate, 0.0, 1.0) : dropRateFromEnvironment();
    return std::shared_ptr<UDPSocket>(new UDPSocket(std::move(strand), rate));
}

UDPSocket::UDPSocket(Strand strand, double dropRate)
    : strand_(std::move(strand)),
      dropRate_(dropRate),
      socket_(strand_),
      readBuffers_(kBatch * link::kMaxDatagramSize),
      reads_(std::make_unique<Messages>()),
      writes_(std::make_unique<Messages>()),
      random_(std::random_device{}())
{
}

UDPSocket::~UDPSocket() = default;

void UDPSocket::open(std::uint16_t port)
{
    boost::system::error_code ec;
    socket_.open(udp::v6(), ec);
    if (ec) throw TunnelError::protocolError("socket " + std::to_string(ec.value()));
    // One socket for both families; big buffers so bursts of a fast link are not lost in the kernel.
    socket_.set_option(asio::ip::v6_only(false), ec);
    socket_.set_option(asio::socket_base::receive_buffer_size(link::kSocketBufferBytes), ec);
    socket_.set_option(asio::socket_base::send_buffer_size(link::kSocketBufferBytes), ec);
    socket_.non_blocking(true, ec);
    socket_.bind(udp::endpoint(asio::ip::address_v6::any(), port), ec);
    if (ec) {
        boost::system::error_code ignored;
        socket_.close(ignored);
        throw TunnelError::protocolError("bind " + std::to_string(ec.value()));
    }
    auto local = socket_.local_endpoint(ec);
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        localPort_ = ec ? 0 : local.port();
    }
    asio::dispatch(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startReceive();
    });
}

std::uint16_t UDPSocket::localPort() const
{
    std::lock_guard lock(mutex_);
    return localPort_;
}

void UDPSocket::setOnPacket(PacketHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!open_) return;
    onPacket_ = handler ? std::make_shared<const PacketHandler>(std::move(handler)) : nullptr;
}

bool UDPSocket::setOnBatchEnd(BatchEndHandler handler)
{
    std::lock_guard lock(mutex_);
    if (open_) onBatchEnd_ = std::move(handler);
    return true;
}

bool UDPSocket::dropped()
{
    if (dropRate_ <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < dropRate_;
}

void UDPSocket::startReceive()
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
    }
    socket_.async_wait(
        udp::socket::wait_read,
        asio::bind_executor(strand_, [weak = weak_from_this()](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (!self || ec == asio::error::operation_aborted) return;
            if (!ec) self->drain();
            self->startReceive();
        }));
}

void UDPSocket::drain()
{
    bool any = false;
    for (std::size_t budget = link::kReadsPerReadiness; budget > 0;) {
        auto want = std::min(budget, kBatch);
        auto got = receive(want);
        for (std::size_t i = 0; i < got; ++i) {
            auto size = std::min<std::size_t>(reads_->headers[i].msg_len, link::kMaxDatagramSize);
            ByteView datagram(readBuffers_.data() + i * link::kMaxDatagramSize, size);
            if (!datagram.empty()) deliver(datagram, reads_->addresses[i]);
        }
        any = any || got > 0;
        budget -= got;
        if (got < want) break;
    }
    if (!any) return;
    BatchEndHandler onBatchEnd;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        onBatchEnd = onBatchEnd_;
    }
    if (onBatchEnd) onBatchEnd();
}

// Datagrams now waiting, at most `count`; lengths in reads_->headers, senders in reads_->addresses.
std::size_t UDPSocket::receive(std::size_t count)
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) return 0;  // a handler closed us mid-burst
    }
    int fd = socket_.native_handle();
    auto& m = *reads_;
    for (std::size_t i = 0; i < count; ++i) {
        m.vectors[i] = {readBuffers_.data() + i * link::kMaxDatagramSize, link::kMaxDatagramSize};
        m.headers[i] = {};
        m.headers[i].msg_hdr.msg_name = &m.addresses[i];
        m.headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in6);
        m.headers[i].msg_hdr.msg_iov = &m.vectors[i];
        m.headers[i].msg_hdr.msg_iovlen = 1;
    }
    if (!singleDatagramCalls_) {
        int got = ::recvmmsg(fd, m.headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != ENOSYS) return 0;
        singleDatagramCalls_ = true;
    }
    std::size_t got = 0;
    for (; got < count; ++got) {
        auto n = ::recvmsg(fd, &m.headers[got].msg_hdr, MSG_DONTWAIT);
        if (n <= 0) break;
        m.headers[got].msg_len = static_cast<unsigned>(n);
    }
    return got;
}

void UDPSocket::deliver(ByteView datagram, const sockaddr_in6& sender)
{
    if (dropped()) return;
    std::shared_ptr<const PacketHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        handler = onPacket_;
    }
    if (handler) (*handler)(Bytes(datagram.begin(), datagram.end()), UDPAddress(sender));
}

bool UDPSocket::send(ByteView data, const UDPAddress& to)
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
    }
    boost::system::error_code ec;
    auto sent = socket_.send_to(asio::buffer(data.data(), data.size()), to.endpoint(), 0, ec);
    return !ec && sent == data.size();
}

std::size_t UDPSocket::sendBatch(std::span<const Bytes> datagrams, const UDPAddress& to)
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) return 0;
    }
    if (singleDatagramCalls_) return TunnelDatagramSocket::sendBatch(datagrams, to);
    auto peer = to.storage();
    std::size_t sent = 0;
    for (std::size_t at = 0; at < datagrams.size();) {
        auto n = sendWindow(datagrams.subspan(at), peer, !noOffload_);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == ENOSYS) {
            singleDatagramCalls_ = true;
            return sent + TunnelDatagramSocket::sendBatch(datagrams.subspan(at), to);
        } else if (n < 0 && !noOffload_ && (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP)) {
            noOffload_ = true;  // no checksum offload on this route, or an old kernel: plain datagrams
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            break;  // the kernel's buffer is full: the rest is lost like any single send would be
        } else if (errno != EINTR) {
            ++at;  // this datagram was refused (a pending ICMP error, say); the next may still go
        }
    }
    return sent;
}

long UDPSocket::sendWindow(std::span<const Bytes> datagrams, sockaddr_in6& peer, bool offload)
{
    auto& m = *writes_;
    auto count = std::min(datagrams.size(), kBatch);
    std::size_t messages = 0;
    for (std::size_t at = 0; at < count; ++messages) {
        // A run: datagrams of one size, the last of it possibly shorter, within one IP packet.
        auto size = datagrams[at].size();
        std::size_t run = 1;
#ifdef UDP_SEGMENT
        while (offload && size > 0 && at + run < count && (run + 1) * size <= kMaxOffloadBytes) {
            auto next = datagrams[at + run].size();
            if (next == 0 || next > size) break;
            ++run;
            if (next < size) break;
        }
#endif
        for (std::size_t i = 0; i < run; ++i)
            m.vectors[at + i] = {const_cast<std::uint8_t*>(datagrams[at + i].data()),
                                 datagrams[at + i].size()};
        auto& header = m.headers[messages];
        header = {};
        header.msg_hdr.msg_name = &peer;
        header.msg_hdr.msg_namelen = sizeof(peer);
        header.msg_hdr.msg_iov = &m.vectors[at];
        header.msg_hdr.msg_iovlen = run;
#ifdef UDP_SEGMENT
        if (run > 1) {
            header.msg_hdr.msg_control = m.controls[messages].data();
            header.msg_hdr.msg_controllen = CMSG_SPACE(sizeof(std::uint16_t));
            auto* cmsg = CMSG_FIRSTHDR(&header.msg_hdr);
            cmsg->cmsg_level = SOL_UDP;
            cmsg->cmsg_type = UDP_SEGMENT;
            cmsg->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            auto segment = static_cast<std::uint16_t>(size);
            std::memcpy(CMSG_DATA(cmsg), &segment, sizeof(segment));
        }
#endif
        m.datagrams[messages] = run;
        at += run;
    }
    int n =
        ::sendmmsg(socket_.native_handle(), m.headers.data(), static_cast<unsigned>(messages), MSG_DONTWAIT);
    if (n <= 0) return n;
    long sent = 0;
    for (int i = 0; i < n; ++i)
        sent += static_cast<long>(m.datagrams[static_cast<std::size_t>(i)]);
    return sent;
}

void UDPSocket::close()
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        open_ = false;
        onPacket_ = nullptr;
        onBatchEnd_ = nullptr;
    }
    // The descriptor belongs to the strand; a close from elsewhere waits for it.
    asio::dispatch(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace corvane
