// Feeds the secure framer's record reader arbitrary streams, cut at arbitrary points. Mode 0: the
// bytes are the stream itself (almost never authentic). Mode 1: the bytes are plaintexts, sealed with
// the session keys and then damaged at one chosen offset; every record before the damage must arrive
// unchanged and nothing from it on.
#include "Support/Crypto.h"
#include "Tunnel/SecureFramer.h"
#include "Tunnel/TunnelByteLink.h"
#include "Tunnel/TunnelKeys.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace corvane;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

// A link the fuzzer drives by hand: data goes in through deliver(), sends are collected.
class HandLink : public TunnelByteLink {
public:
    std::string pathDescription() const override { return "fuzz"; }
    bool isRelay() const override { return false; }
    void setOnData(DataHandler handler) override { onData_ = std::move(handler); }
    void setOnClose(CloseHandler handler) override { onClose_ = std::move(handler); }
    void start() override {}
    void send(Bytes data, std::function<void()> accepted) override
    {
        sent.insert(sent.end(), data.begin(), data.end());
        if (accepted) accepted();
    }
    void close() override
    {
        closed = true;
        if (auto handler = std::move(onClose_)) handler(nullptr);
    }
    void deliver(Bytes data)
    {
        if (onData_ && !closed) onData_(std::move(data));
    }
    Bytes sent;
    bool closed = false;

private:
    DataHandler onData_;
    CloseHandler onClose_;
};

struct Keys {
    TunnelKeys client;
    TunnelKeys host;
};

const Keys& keys()
{
    static const Keys pair = [] {
        const Bytes hash(32, 7);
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
    if (size < 3) return 0;
    const std::uint8_t mode = data[0] & 1;
    const std::size_t chunk = data[1] % 64 + 1;
    const std::uint8_t damageAt = data[2];
    ByteView input(data + 3, size - 3);

    std::vector<Bytes> plaintexts;
    std::vector<std::size_t> ends;
    Bytes stream;
    if (mode == 0) {
        stream.assign(input.begin(), input.end());
    } else {
        auto sealLink = std::make_shared<HandLink>();
        auto sealer = SecureFramer::create(sealLink, keys().client);
        // Plaintexts: [length: u8][bytes]...
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t n = std::min<std::size_t>(input[at], input.size() - at - 1);
            plaintexts.emplace_back(input.begin() + at + 1, input.begin() + at + 1 + n);
            sealer->send(plaintexts.back(), [] {});
            ends.push_back(sealLink->sent.size());
            at += 1 + n;
        }
        stream = sealLink->sent;
        if (!stream.empty()) stream[damageAt * stream.size() / 256] ^= 0x80;
    }

    auto link = std::make_shared<HandLink>();
    auto framer = SecureFramer::create(link, keys().host);
    std::vector<Bytes> delivered;
    bool closed = false;
    framer->setOnRecord([&](Bytes record) {
        check(!closed);
        delivered.push_back(std::move(record));
    });
    framer->setOnClose([&](ErrorPtr) { closed = true; });
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        link->deliver(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk)));

    if (mode == 1 && !stream.empty()) {
        const std::size_t damaged = damageAt * stream.size() / 256;
        std::size_t intact = 0;
        while (intact < ends.size() && ends[intact] <= damaged)
            ++intact;
        check(delivered.size() <= intact);
        for (std::size_t i = 0; i < delivered.size(); ++i)
            check(delivered[i] == plaintexts[i]);
    }
    return 0;
}
