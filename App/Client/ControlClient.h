#pragma once

#include "App/Client/ClientError.h"
#include "App/Client/FrameAssembler.h"
#include "Protocol/ControlMessage.h"
#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

namespace corvane {

// A request this client cannot put on the wire (text that is not UTF-8, more than a frame holds).
class RequestEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One control-channel conversation, driven synchronously: every step either finishes within the
// timeout or throws. Errors: ConnectionError for the transport and the protocol, ClientError when
// the host answers ERROR. Not thread-safe; one request at a time.
class ControlClient {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string host = "127.0.0.1";
        std::uint16_t port = 8900;
        std::chrono::milliseconds timeout{10'000};  // per step: connect, each reply
        std::string clientName = "corvane CLI";
        std::string clientType = "cli";
    };

    struct Challenge {
        Bytes nonce;  // 32 bytes
        std::string hostName;
    };

    explicit ControlClient(Options options);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Opens the TCP connection and reads CHALLENGE (an ERROR instead, such as RATE_LIMITED, throws
    // ClientError).
    void connect();
    const Challenge& challenge() const { return challenge_; }

    // Sends HELLO with the proof; returns the HELLO_ACK data.
    const nlohmann::json& hello(const crypto::SymmetricKey& passwordKey);
    const std::string& sessionToken() const { return sessionToken_; }

    // Sends one request and returns the reply carrying its reqId. HOST_STATE pushes that arrive
    // meanwhile are kept for waitForHostState; replies carrying another reqId are dropped, never
    // taken for this answer. `extraWait` lengthens the deadline for requests the host itself
    // answers late (LAUNCH_APP waits for windows).
    ControlMessage request(const std::string& type, nlohmann::json data = nlohmann::json::object(),
                           std::chrono::milliseconds extraWait = std::chrono::milliseconds(0));

    // The oldest HOST_STATE push not yet taken, waiting for one when none has arrived (for the
    // step timeout, or until `deadline`).
    nlohmann::json waitForHostState();
    nlohmann::json waitForHostState(Clock::time_point deadline);

    // "host:port", with IPv6 literals in brackets.
    const std::string& endpoint() const { return endpoint_; }

private:
    static constexpr std::size_t kMaxQueuedHostStates = 16;
    static constexpr std::size_t kReadChunk = 64 * 1024;

    bool runUntil(Clock::time_point deadline, const bool& done);
    void abandon();
    [[noreturn]] void fail(ConnectionError::Kind kind, const std::string& detail);
    void send(const ControlMessage& message, Clock::time_point deadline);
    ControlMessage readMessage(Clock::time_point deadline);
    void readSome(Clock::time_point deadline);
    // True when the message was the reply to `reqId`; ERROR replies throw ClientError.
    bool absorb(const ControlMessage& message, const std::string* reqId);

    Options options_;
    std::string endpoint_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::socket socket_;
    std::array<std::uint8_t, kReadChunk> chunk_{};
    FrameAssembler frames_;
    Challenge challenge_;
    std::string sessionToken_;
    nlohmann::json helloAck_ = nlohmann::json::object();
    std::deque<nlohmann::json> hostStates_;
    std::uint64_t nextReqId_ = 1;
};

}  // namespace corvane
