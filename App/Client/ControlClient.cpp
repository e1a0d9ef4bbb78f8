#include "App/Client/ControlClient.h"
#include "App/Client/ClientIo.h"

#include "App/Client/ClientAuth.h"
#include "Network/ControlFraming.h"
#include "Protocol/Json.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <utility>

namespace corvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kChallenge = "CHALLENGE";
constexpr std::string_view kHello = "HELLO";
constexpr std::string_view kHelloAck = "HELLO_ACK";
constexpr std::string_view kHostState = "HOST_STATE";
constexpr std::int64_t kProtocolVersion = 1;
constexpr std::size_t kNonceLength = 32;
constexpr std::size_t kSessionTokenLength = 32;

bool isLowerHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

ClientError errorFrom(const ControlMessage& message)
{
    auto code = stringValue(message.data, "code").value_or("INTERNAL");
    auto text = stringValue(message.data, "message").value_or("");
    return ClientError(std::move(code), std::move(text));
}

}  // namespace

ControlClient::ControlClient(Options options)
    : options_(std::move(options)),
      endpoint_(formatEndpoint(options_.host, options_.port)),
      resolver_(io_),
      socket_(io_)
{
}

ControlClient::~ControlClient()
{
    abandon();
}

bool ControlClient::runUntil(Clock::time_point deadline, const bool& done)
{
    return runIoUntil(io_, deadline, done);
}

// Cancels whatever is outstanding and lets the handlers finish, so none outlives the frame that
// holds its captures.
void ControlClient::abandon()
{
    resolver_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    io_.restart();
    io_.run();
}

void ControlClient::fail(ConnectionError::Kind kind, const std::string& detail)
{
    abandon();
    throw ConnectionError(kind, endpoint_, detail);
}

void ControlClient::connect()
{
    const auto deadline = Clock::now() + options_.timeout;
    bool done = false;
    boost::system::error_code failure;
    resolver_.async_resolve(options_.host, std::to_string(options_.port),
                            [&](const boost::system::error_code& error, tcp::resolver::results_type results) {
                                if (error) {
                                    failure = error;
                                    done = true;
                                    return;
                                }
                                asio::async_connect(
                                    socket_, results,
                                    [&](const boost::system::error_code& connectError, const tcp::endpoint&) {
                                        failure = connectError;
                                        done = true;
                                    });
                            });
    if (!runUntil(deadline, done)) fail(ConnectionError::Kind::timeout, "connecting");
    if (failure) fail(ConnectionError::Kind::connect, failure.message());
    // Requests are small single frames; waiting to coalesce them only adds latency.
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);

    auto first = readMessage(Clock::now() + options_.timeout);
    // A host in its login lock-out answers RATE_LIMITED instead of a challenge.
    if (first.type == ControlMessage::kErrorType) {
        abandon();
        throw errorFrom(first);
    }
    if (first.type != kChallenge)
        fail(ConnectionError::Kind::protocol, "expected CHALLENGE, got " + first.type);
    auto nonceText = stringValue(first.data, "nonce");
    auto nonce = nonceText ? crypto::base64Decode(*nonceText) : std::nullopt;
    if (!nonce || nonce->size() != kNonceLength)
        fail(ConnectionError::Kind::protocol, "CHALLENGE without a 32-byte base64 nonce");
    if (first.data.contains("protocolVersion")) {
        auto version = integerValue(first.data, "protocolVersion", 0, INT32_MAX);
        if (version != kProtocolVersion)
            fail(ConnectionError::Kind::protocol,
                 "unsupported protocol version " + first.data["protocolVersion"].dump());
    }
    challenge_.nonce = std::move(*nonce);
    challenge_.hostName = stringValue(first.data, "hostName").value_or("");
}

const nlohmann::json& ControlClient::hello(const crypto::SymmetricKey& passwordKey)
{
    nlohmann::json data = {{"auth", ClientAuth::proof(passwordKey, challenge_.nonce)},
                           {"clientName", options_.clientName},
                           {"clientType", options_.clientType}};
    auto reply = request(std::string(kHello), std::move(data));
    if (reply.type != kHelloAck)
        fail(ConnectionError::Kind::protocol, "expected HELLO_ACK, got " + reply.type);
    auto token = stringValue(reply.data, "sessionToken");
    if (!token || token->size() != kSessionTokenLength || !isLowerHex(*token))
        fail(ConnectionError::Kind::protocol, "HELLO_ACK without a valid session token");
    sessionToken_ = std::move(*token);
    helloAck_ = std::move(reply.data);
    return helloAck_;
}

ControlMessage ControlClient::request(const std::string& type, nlohmann::json data,
                                      std::chrono::milliseconds extraWait)
{
    const auto reqId = std::to_string(nextReqId_++);
    ControlMessage message{type, reqId, std::move(data)};
    const auto deadline = Clock::now() + options_.timeout + extraWait;
    send(message, deadline);
    for (;;) {
        auto incoming = readMessage(deadline);
        if (absorb(incoming, &reqId)) return incoming;
    }
}

nlohmann::json ControlClient::waitForHostState()
{
    return waitForHostState(Clock::now() + options_.timeout);
}

nlohmann::json ControlClient::waitForHostState(Clock::time_point deadline)
{
    while (hostStates_.empty())
        absorb(readMessage(deadline), nullptr);
    auto state = std::move(hostStates_.front());
    hostStates_.pop_front();
    return state;
}

bool ControlClient::absorb(const ControlMessage& message, const std::string* reqId)
{
    if (!message.reqId) {
        if (message.type == kHostState) {
            if (hostStates_.size() == kMaxQueuedHostStates) hostStates_.pop_front();
            hostStates_.push_back(message.data);
            return false;
        }
        // An ERROR without reqId concerns the connection as a whole (or the request in flight,
        // when the host could not read its envelope): either way the current step has failed.
        if (message.type == ControlMessage::kErrorType) throw errorFrom(message);
        return false;
    }
    // A reply to some other request (a stale or duplicated one) is never taken for this answer.
    if (!reqId || *message.reqId != *reqId) return false;
    if (message.type == ControlMessage::kErrorType) throw errorFrom(message);
    return true;
}

void ControlClient::send(const ControlMessage& message, Clock::time_point deadline)
{
    const auto payload = message.encoded();
    // encoded() falls back to "{}" when the data cannot be serialised; a real envelope always has "type".
    if (payload.size() <= 2)
        throw RequestEncodingError("cannot encode " + message.type + " as JSON (text that is not UTF-8?)");
    if (payload.size() > ControlFraming::kMaxFrameLength)
        throw RequestEncodingError(message.type + " of " + std::to_string(payload.size()) +
                                   " bytes is more than the host accepts (" +
                                   std::to_string(ControlFraming::kMaxFrameLength) + ")");
    const auto frame = ControlFraming::encode(payload);
    bool done = false;
    boost::system::error_code failure;
    asio::async_write(socket_, asio::buffer(frame), [&](const boost::system::error_code& error, std::size_t) {
        failure = error;
        done = true;
    });
    if (!runUntil(deadline, done)) fail(ConnectionError::Kind::timeout, "sending " + message.type);
    if (failure) fail(ConnectionError::Kind::closed, failure.message());
}

ControlMessage ControlClient::readMessage(Clock::time_point deadline)
{
    for (;;) {
        std::optional<Bytes> payload;
        try {
            payload = frames_.next();
        } catch (const FrameTooLarge& error) {
            fail(ConnectionError::Kind::protocol, error.what());
        }
        if (payload) {
            auto message = ControlMessage::parse(*payload);
            if (!message) fail(ConnectionError::Kind::protocol, "a frame that is not a JSON envelope");
            return std::move(*message);
        }
        readSome(deadline);
    }
}

void ControlClient::readSome(Clock::time_point deadline)
{
    bool done = false;
    boost::system::error_code failure;
    std::size_t received = 0;
    socket_.async_read_some(asio::buffer(chunk_),
                            [&](const boost::system::error_code& error, std::size_t count) {
                                failure = error;
                                received = count;
                                done = true;
                            });
    if (!runUntil(deadline, done)) fail(ConnectionError::Kind::timeout, "waiting for a reply");
    if (failure == asio::error::eof) fail(ConnectionError::Kind::closed, "the host closed the connection");
    if (failure) fail(ConnectionError::Kind::closed, failure.message());
    frames_.append(ByteView(chunk_.data(), received));
}

}  // namespace corvane
