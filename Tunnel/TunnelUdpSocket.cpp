#include "Tunnel/TunnelUdpSocket.h"

#include "Tunnel/LinkConstants.h"
#include "Tunnel/TunnelError.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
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
      read_(std::make_shared<ReadState>()),
      random_(std::random_device{}())
{
    read_->buffer.resize(link::kMaxDatagramSize);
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
    if (open_) onPacket_ = std::move(handler);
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
    auto state = read_;
    socket_.async_receive_from(
        asio::buffer(state->buffer), state->sender,
        asio::bind_executor(
            strand_, [weak = weak_from_this(), state](const boost::system::error_code& ec, std::size_t size) {
                auto self = weak.lock();
                if (!self || ec == asio::error::operation_aborted) return;
                if (!ec) self->deliver(size);
                // Drain what else is queued without another trip through the reactor.
                for (int i = 1; i < link::kReadsPerReadiness; ++i) {
                    boost::system::error_code readError;
                    auto more =
                        self->socket_.receive_from(asio::buffer(state->buffer), state->sender, 0, readError);
                    if (readError || more == 0) break;
                    self->deliver(more);
                }
                self->startReceive();
            }));
}

void UDPSocket::deliver(std::size_t size)
{
    if (dropped()) return;
    PacketHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        handler = onPacket_;
    }
    if (!handler) return;
    Bytes packet(read_->buffer.begin(), read_->buffer.begin() + static_cast<std::ptrdiff_t>(size));
    handler(std::move(packet), UDPAddress::fromEndpoint(read_->sender));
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

void UDPSocket::close()
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        open_ = false;
        onPacket_ = nullptr;
    }
    // The descriptor belongs to the strand; a close from elsewhere waits for it.
    asio::dispatch(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace corvane
