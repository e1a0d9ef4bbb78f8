#pragma once

// A host on 127.0.0.1 that speaks just enough of the control channel for the client's tests:
// CHALLENGE, HELLO checked against a password, HELLO_ACK, one HOST_STATE, then scripted replies.

#include "Network/ControlFraming.h"
#include "Protocol/ControlMessage.h"
#include "Protocol/Json.h"
#include "Support/Crypto.h"

#include <sys/socket.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane::testing {

class FakeHost {
public:
    static constexpr const char* kPassword = "123456";
    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

    class Link {
    public:
        explicit Link(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
        void sendRaw(ByteView bytes)
        {
            boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()));
        }
        void send(const ControlMessage& message) { sendRaw(ControlFraming::encode(message.encoded())); }
        void reply(const ControlMessage& request, std::string type,
                   nlohmann::json data = nlohmann::json::object())
        {
            send({std::move(type), request.reqId, std::move(data)});
        }

    private:
        boost::asio::ip::tcp::socket& socket_;
    };

    struct Script {
        // Replaces the whole greeting when set: these bytes are sent, then requests are still read.
        std::optional<Bytes> opening;
        bool silent = false;  // sends nothing at all, ever
        std::function<void(Link&, const ControlMessage&)> onRequest;

        static Script replying(std::function<void(Link&, const ControlMessage&)> onRequest)
        {
            Script script;
            script.onRequest = std::move(onRequest);
            return script;
        }
        static Script openingWith(Bytes opening)
        {
            Script script;
            script.opening = std::move(opening);
            return script;
        }
        static Script silentHost()
        {
            Script script;
            script.silent = true;
            return script;
        }
    };

    static Bytes nonce()
    {
        Bytes bytes(32);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }

    explicit FakeHost(Script script) : script_(std::move(script)), acceptor_(io_)
    {
        using boost::asio::ip::tcp;
        tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeHost()
    {
        // shutdown() from another thread wakes the blocking accept and reads.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (peerFd_ >= 0) ::shutdown(peerFd_, SHUT_RDWR);
        }
        thread_.join();
    }

    std::uint16_t port() const { return port_; }

    std::vector<ControlMessage> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // The first request of `type` the host received.
    std::optional<ControlMessage> request(const std::string& type) const
    {
        for (auto& message : received())
            if (message.type == type) return message;
        return std::nullopt;
    }

private:
    void serve()
    {
        boost::system::error_code error;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, error);
        if (error) return;
        socket.set_option(boost::asio::ip::tcp::no_delay(true), error);
        {
            std::lock_guard lock(mutex_);
            peerFd_ = socket.native_handle();
            if (stopping_) ::shutdown(peerFd_, SHUT_RDWR);
        }
        Link link(socket);
        try {
            if (script_.opening) {
                link.sendRaw(*script_.opening);
            } else if (!script_.silent) {
                link.send({"CHALLENGE",
                           std::nullopt,
                           {{"nonce", crypto::base64Encode(nonce())},
                            {"hostName", "fake"},
                            {"protocolVersion", 1}}});
            }
            for (;;) {
                std::uint8_t header[4];
                boost::asio::read(socket, boost::asio::buffer(header));
                const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                             (std::uint32_t{header[1]} << 16) |
                                             (std::uint32_t{header[2]} << 8) | header[3];
                Bytes payload(length);
                boost::asio::read(socket, boost::asio::buffer(payload));
                auto message = ControlMessage::parse(payload);
                if (!message) continue;
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(*message);
                }
                if (script_.silent) continue;
                if (message->type == "HELLO")
                    hello(link, *message);
                else if (script_.onRequest)
                    script_.onRequest(link, *message);
            }
        } catch (const std::exception&) {
            // The client went away, or the fixture is stopping.
        }
        std::lock_guard lock(mutex_);
        peerFd_ = -1;
    }

    void hello(Link& link, const ControlMessage& message)
    {
        auto key = crypto::sha256(asBytes(kPassword));
        auto expected = crypto::hexEncode(crypto::hmacSha256(key, nonce()));
        if (stringValue(message.data, "auth") != expected) {
            link.send(ControlMessage::error(HostError(ErrorCode::authFailed, "invalid password"),
                                            message.reqId, message.type));
            return;
        }
        link.reply(message, "HELLO_ACK",
                   {{"sessionToken", kToken}, {"hostName", "fake"}, {"protocolVersion", 1}});
        link.send({"HOST_STATE", std::nullopt, {{"locked", true}, {"displayAsleep", false}}});
    }

    Script script_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ControlMessage> received_;  // under mutex_
    int peerFd_ = -1;                       // under mutex_
    bool stopping_ = false;                 // under mutex_
};

}  // namespace corvane::testing
