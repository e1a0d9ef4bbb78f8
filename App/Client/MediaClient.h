#pragma once

#include "App/Client/ClientError.h"
#include "Support/Bytes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// One media-channel connection, driven synchronously like ControlClient: CHANNEL_HELLO with a
// session token, then frames in both directions. Errors: ConnectionError for the transport and the
// protocol, ClientError when the host refuses the hello. Not thread-safe.
class MediaClient {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string host = "127.0.0.1";
        std::uint16_t port = 8901;
        std::chrono::milliseconds timeout{10'000};  // connecting and the hello reply
    };

    struct Frame {
        std::uint8_t type = 0;
        std::uint32_t timestamp = 0;
        Bytes payload;
    };

    // A video frame larger than this is a broken stream, not a frame.
    static constexpr std::size_t kMaxFrameBytes = 64 * 1024 * 1024;

    explicit MediaClient(Options options);
    ~MediaClient();
    MediaClient(const MediaClient&) = delete;
    MediaClient& operator=(const MediaClient&) = delete;

    // Connects and sends the hello ({"sessionToken", "windowId"} plus `streamOptions`); returns
    // the stream identifier of the {"ok": true} reply.
    std::int64_t open(const std::string& sessionToken, std::uint32_t windowId,
                      const nlohmann::json& streamOptions = nlohmann::json::object());

    // The next frame; none when the deadline passes first. Throws ConnectionError when the host
    // closes the connection.
    std::optional<Frame> read(Clock::time_point deadline);
    void send(std::uint8_t type, std::uint32_t timestamp, ByteView payload);
    void close();

    const std::string& endpoint() const { return endpoint_; }

private:
    bool runUntil(Clock::time_point deadline, const bool& done);
    void abandon();
    [[noreturn]] void fail(ConnectionError::Kind kind, const std::string& detail);
    std::optional<Frame> takeFrame();

    Options options_;
    std::string endpoint_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::array<std::uint8_t, 256 * 1024> chunk_{};
    Bytes buffer_;
    bool reading_ = false;
    std::uint64_t completions_ = 0;
    boost::system::error_code lastError_;
};

}  // namespace corvane
