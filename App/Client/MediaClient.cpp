#include "App/Client/MediaClient.h"
#include "App/Client/ClientIo.h"

#include "Network/MediaFrame.h"
#include "Protocol/Json.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <utility>

namespace corvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

MediaClient::MediaClient(Options options)
    : options_(std::move(options)), endpoint_(formatEndpoint(options_.host, options_.port)), socket_(io_)
{
}

MediaClient::~MediaClient()
{
    abandon();
}

bool MediaClient::runUntil(Clock::time_point deadline, const bool& done)
{
    return runIoUntil(io_, deadline, done);
}

void MediaClient::abandon()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
    io_.restart();
    io_.run();
    reading_ = false;
}

void MediaClient::fail(ConnectionError::Kind kind, const std::string& detail)
{
    abandon();
    throw ConnectionError(kind, endpoint_, detail);
}

void MediaClient::close()
{
    abandon();
}

std::int64_t MediaClient::open(const std::string& sessionToken, std::uint32_t windowId,
                               const nlohmann::json& streamOptions)
{
    const auto deadline = Clock::now() + options_.timeout;
    tcp::resolver resolver(io_);
    bool done = false;
    boost::system::error_code failure;
    resolver.async_resolve(options_.host, std::to_string(options_.port),
                           [&](const boost::system::error_code& error, tcp::resolver::results_type results) {
                               if (error) {
                                   failure = error;
                                   done = true;
                                   return;
                               }
                               asio::async_connect(
                                   socket_, results,
                                   [&](const boost::system::error_code& e, const tcp::endpoint&) {
                                       failure = e;
                                       done = true;
                                   });
                           });
    if (!runUntil(deadline, done)) {
        resolver.cancel();
        fail(ConnectionError::Kind::timeout, "connecting");
    }
    if (failure) fail(ConnectionError::Kind::connect, failure.message());
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);

    nlohmann::json hello = streamOptions.is_object() ? streamOptions : nlohmann::json::object();
    hello["sessionToken"] = sessionToken;
    hello["windowId"] = windowId;
    send(rawValue(MediaFrameType::json), 0, JSON::encode(hello));

    while (true) {
        auto frame = read(deadline);
        if (!frame) fail(ConnectionError::Kind::timeout, "waiting for the channel hello reply");
        if (frame->type != rawValue(MediaFrameType::json)) continue;
        auto reply = JSON::parseObject(frame->payload);
        if (!reply) fail(ConnectionError::Kind::protocol, "channel hello reply is not a JSON object");
        if (boolValue(*reply, "ok").value_or(false))
            return integerValue(*reply, "streamId", 0, INT64_MAX).value_or(0);
        abandon();
        throw ClientError(stringValue(*reply, "code").value_or("INTERNAL"),
                          stringValue(*reply, "message").value_or(""));
    }
}

std::optional<MediaClient::Frame> MediaClient::takeFrame()
{
    if (buffer_.size() < MediaFrameHeader::kSize) return std::nullopt;
    auto header = MediaFrameHeader::parse(buffer_);
    if (header.length > kMaxFrameBytes) fail(ConnectionError::Kind::protocol, "oversized media frame");
    const std::size_t total = MediaFrameHeader::kSize + header.length;
    if (buffer_.size() < total) return std::nullopt;
    Frame frame{header.type, header.timestamp,
                Bytes(buffer_.begin() + MediaFrameHeader::kSize,
                      buffer_.begin() + static_cast<std::ptrdiff_t>(total))};
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    return frame;
}

std::optional<MediaClient::Frame> MediaClient::read(Clock::time_point deadline)
{
    while (true) {
        if (auto frame = takeFrame()) return frame;
        if (!reading_) {
            reading_ = true;
            // The read may outlive this call (deadline); its completion only touches members.
            socket_.async_read_some(asio::buffer(chunk_),
                                    [this](const boost::system::error_code& e, std::size_t n) {
                                        reading_ = false;
                                        if (!e)
                                            buffer_.insert(buffer_.end(), chunk_.begin(),
                                                           chunk_.begin() + static_cast<std::ptrdiff_t>(n));
                                        lastError_ = e;
                                        ++completions_;
                                    });
        }
        const auto before = completions_;
        io_.restart();
        while (completions_ == before)
            if (io_.run_one_until(deadline) == 0) break;
        if (completions_ == before) return std::nullopt;
        if (lastError_) fail(ConnectionError::Kind::closed, lastError_.message());
    }
}

void MediaClient::send(std::uint8_t type, std::uint32_t timestamp, ByteView payload)
{
    auto frame = MediaFrameHeader::encode(type, timestamp, payload);
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(frame), error);
    if (error) fail(ConnectionError::Kind::closed, error.message());
}

}  // namespace corvane
