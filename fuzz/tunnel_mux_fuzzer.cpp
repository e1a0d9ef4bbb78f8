// Drives a host-role multiplexer with arbitrary frames after a valid HELLO: frames are sealed as
// records and fed through the framer, and every stream the mux accepts is read from, written to and
// sometimes cancelled, so the stream and scheduler paths see hostile frame orders too.
#include "Support/Crypto.h"
#include "Tunnel/MuxFrame.h"
#include "Tunnel/SecureFramer.h"
#include "Tunnel/TunnelByteLink.h"
#include "Tunnel/TunnelConstants.h"
#include "Tunnel/TunnelKeys.h"
#include "Tunnel/TunnelMux.h"
#include "Tunnel/TunnelStream.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace corvane;

namespace {

class HandLink : public TunnelByteLink {
public:
    std::string pathDescription() const override { return "fuzz"; }
    bool isRelay() const override { return false; }
    void setOnData(DataHandler handler) override { onData_ = std::move(handler); }
    void setOnClose(CloseHandler handler) override { onClose_ = std::move(handler); }
    void start() override {}
    void send(Bytes, std::function<void()> accepted) override
    {
        if (accepted) accepted();
    }
    void close() override
    {
        closed_ = true;
        if (auto handler = std::move(onClose_)) handler(nullptr);
    }
    void deliver(Bytes data)
    {
        if (onData_ && !closed_) onData_(std::move(data));
    }

private:
    DataHandler onData_;
    CloseHandler onClose_;
    bool closed_ = false;
};

struct Keys {
    TunnelKeys client;
    TunnelKeys host;
};

const Keys& keys()
{
    static const Keys pair = [] {
        const Bytes hash(32, 9);
        crypto::X25519PrivateKey client;
        crypto::X25519PrivateKey host;
        const auto clientPublic = client.publicKey();
        const auto hostPublic = host.publicKey();
        return Keys{TunnelKeys::derive(client, hostPublic, hash, "fuzz", true),
                    TunnelKeys::derive(host, clientPublic, hash, "fuzz", false)};
    }();
    return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boost::asio::io_context io;
    auto link = std::make_shared<HandLink>();
    auto mux =
        TunnelMux::create(io.get_executor(), SecureFramer::create(link, keys().host), TunnelMux::Role::host);
    std::vector<std::shared_ptr<TunnelStream>> streams;
    mux->setOnIncomingStream([&](std::shared_ptr<TunnelStream> stream, std::uint16_t channel) {
        stream->setOnClose([](ErrorPtr) {});
        stream->receive(channel % 5000, [](ErrorPtr, Bytes) {});
        if (channel & 1) stream->send(Bytes(channel % 40000, 0x55), [](ErrorPtr) {});
        if ((channel & 6) == 6) stream->cancel();
        streams.push_back(std::move(stream));
    });
    mux->start(tunnel::kHandshakeTimeout, [](ErrorPtr) {});
    io.poll();

    // The peer's side of the framer: seals each frame in order.
    Bytes sealed;
    class SealLink : public HandLink {
    public:
        explicit SealLink(Bytes& out) : out_(out) {}
        void send(Bytes bytes, std::function<void()>) override
        {
            out_.insert(out_.end(), bytes.begin(), bytes.end());
        }

    private:
        Bytes& out_;
    };
    auto sealer = SecureFramer::create(std::make_shared<SealLink>(sealed), keys().client);
    auto feed = [&](const Bytes& frame) {
        sealed.clear();
        sealer->send(frame, [] {});
        link->deliver(sealed);
        io.poll();
    };
    feed(MuxFrame::encodeHello(tunnel::kRoleClient));

    // Frames: [length: u16 BE][frame bytes]...
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::size_t n = std::min<std::size_t>((data[at] << 8) | data[at + 1], size - at - 2);
        feed(Bytes(data + at + 2, data + at + 2 + n));
        at += 2 + n;
    }
    for (auto& stream : streams)
        stream->receive(1, [](ErrorPtr, Bytes) {});
    io.poll();
    mux->close();
    io.poll();
    streams.clear();
    mux.reset();
    io.poll();
    return 0;
}
