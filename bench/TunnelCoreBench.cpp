// Figures for the tunnel's record layer and multiplexer, beside a reference measured in the same run.
// Prints numbers; decides nothing on time.
//   1. SecureFramer seal and open at the multiplexer's frame size, beside `openssl speed`.
//   2. Three streams (control, media, file) pushing 64 MiB in all through two muxes over an
//      in-memory link, then over the reliable UDP link on loopback: goodput and each stream's share
//      while all three compete.

#include "Network/IoPool.h"
#include "Support/Crypto.h"
#include "Tunnel/ReliableUdpLink.h"
#include "Tunnel/SecureFramer.h"
#include "Tunnel/TunnelConstants.h"
#include "Tunnel/TunnelKeys.h"
#include "Tunnel/TunnelMux.h"
#include "Tunnel/TunnelStream.h"
#include "Tunnel/TunnelUdpSocket.h"
#include "fakes/MemoryByteLink.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using namespace std::chrono;

namespace {

constexpr std::size_t kRecordPlaintext = tunnel::kMuxHeaderSize + tunnel::kMaxDataPayload;  // 16389

struct KeyPair {
    TunnelKeys client;
    TunnelKeys host;
};

// Each side combines its own private key with the other's public key, so the two results belong
// together. Hash and label must be the same on both sides; only the last argument differs between
// client and host.
KeyPair makeKeys()
{
    const Bytes hash(32, 1);
    crypto::X25519PrivateKey client;
    crypto::X25519PrivateKey host;
    return {TunnelKeys::derive(client, host.publicKey(), hash, "bench", true),
            TunnelKeys::derive(host, client.publicKey(), hash, "bench", false)};
}

// Collects what the framer writes; data goes the other way through deliver().
class HandLink : public TunnelByteLink {
public:
    std::string pathDescription() const override { return "bench"; }
    bool isRelay() const override { return false; }
    void setOnData(DataHandler handler) override { onData_ = std::move(handler); }
    void setOnClose(CloseHandler) override {}
    void start() override {}
    void send(Bytes data, std::function<void()> accepted) override
    {
        // Records pile up here until the caller clears them. accepted runs at once, so the framer
        // never has to wait for this link.
        sent.push_back(std::move(data));
        if (accepted) accepted();
    }
    void close() override {}
    // A data handler must have been set before this is called, because calling an empty
    // std::function throws.
    void deliver(Bytes data) { onData_(std::move(data)); }
    std::vector<Bytes> sent;

private:
    DataHandler onData_;
};

// Returns 0 if the command cannot be run or prints no matching row, and framerFigures() then
// leaves the ratios out.
double openSslSpeed(std::size_t bytes)
{
    const auto command =
        "openssl speed -evp chacha20-poly1305 -bytes " + std::to_string(bytes) + " -seconds 2 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return 0;
    std::array<char, 512> line{};
    double kilobytes = 0;
    while (fgets(line.data(), line.size(), pipe.get())) {
        std::string text(line.data());
        // A search limited to position 0 tests whether the line begins with the cipher's name,
        // which picks out the result row.
        if (text.rfind("ChaCha20-Poly1305", 0) == 0) {
            // The search starts three characters from the end, before the newline and the "k"
            // unit, and goes back to the space ahead of the last column. stod then stops at the
            // "k".
            auto at = text.find_last_of(' ', text.size() - 3);
            kilobytes = std::stod(text.substr(at + 1));
        }
    }
    // The tool counts in thousands of bytes, so 2500000.00k is 2500 MB/s.
    return kilobytes * 1000 / 1e6;  // MB/s
}

void framerFigures()
{
    auto keys = makeKeys();
    auto sealLink = std::make_shared<HandLink>();
    auto sealer = SecureFramer::create(sealLink, keys.client);
    auto openLink = std::make_shared<HandLink>();
    auto opener = SecureFramer::create(openLink, keys.host);
    std::size_t opened = 0;
    opener->setOnRecord([&](Bytes record) { opened += record.size(); });

    const Bytes plaintext(kRecordPlaintext, 0x42);
    constexpr std::size_t kRecords = 40000;  // about 650 MB

    // Seal only: the link drops each record once written.
    auto sealStart = steady_clock::now();
    for (std::size_t i = 0; i < kRecords; ++i) {
        sealer->send(plaintext, [] {});
        // Without this, the 40000 sealed records would stay in memory, and growing that store
        // would be timed along with the sealing.
        sealLink->sent.clear();
    }
    const double sealSeconds = duration<double>(steady_clock::now() - sealStart).count();

    // Seal and open each record in turn, as the two ends of a tunnel do.
    auto sealer2 = SecureFramer::create(sealLink, keys.client);
    const auto bothStart = steady_clock::now();
    for (std::size_t i = 0; i < kRecords; ++i) {
        sealer2->send(plaintext, [] {});
        // Relies on send() having written its record to the link before returning, so that back()
        // is the record just sealed.
        openLink->deliver(std::move(sealLink->sent.back()));
        sealLink->sent.clear();
    }
    const double bothSeconds = duration<double>(steady_clock::now() - bothStart).count();
    // Confirms that each record was opened in full: 40000 records of 16389 bytes are 655,560,000
    // bytes.
    if (opened != kRecords * kRecordPlaintext) std::printf("!! opened %zu bytes, expected more\n", opened);

    const double megabytes = static_cast<double>(kRecords * kRecordPlaintext) / 1e6;
    const double seal = megabytes / sealSeconds;
    // Opening is not timed by itself. If sealing takes 0.5 s and both together 1.1 s, opening took
    // 0.6 s, and 655.56 MB in that time is about 1093 MB/s.
    const double open = megabytes / (bothSeconds - sealSeconds);
    const double both = megabytes / bothSeconds;
    const double reference = openSslSpeed(kRecordPlaintext);
    std::printf("SecureFramer, %zu-byte records\n", kRecordPlaintext);
    std::printf("  seal           %8.0f MB/s\n", seal);
    std::printf("  open           %8.0f MB/s (seal+open time less seal time)\n", open);
    std::printf("  seal+open      %8.0f MB/s (each byte sealed and opened)\n", both);
    std::printf("  openssl speed  %8.0f MB/s (encrypt only)\n", reference);
    // Sealing and opening pass each byte through the cipher twice, so that figure is compared with
    // half of the encrypt-only speed.
    if (reference > 0)
        std::printf("  ratio seal / openssl %.2f, open / openssl %.2f, seal+open / (openssl / 2) %.2f\n",
                    seal / reference, open / reference, both / (reference / 2));
}

// The two ends' byte links, made on `pool`; `keys` gives the UDP link its packet tag.
using LinkMaker = std::function<std::pair<std::shared_ptr<TunnelByteLink>, std::shared_ptr<TunnelByteLink>>(
    IoPool& pool, const KeyPair& keys)>;

// Pushes equal amounts through three streams at once and notes how far each had come when the
// first one finished, which shows how the multiplexer divides the link.
void muxFigures(const char* over, const LinkMaker& makeLinks)
{
    IoPool pool(4);
    auto keys = makeKeys();
    auto [clientLink, hostLink] = makeLinks(pool, keys);
    auto client = TunnelMux::create(pool.context().get_executor(),
                                    SecureFramer::create(clientLink, keys.client), TunnelMux::Role::client);
    auto host = TunnelMux::create(pool.context().get_executor(), SecureFramer::create(hostLink, keys.host),
                                  TunnelMux::Role::host);

    constexpr std::size_t kTotal = 64 * 1024 * 1024;
    // A third is 22,369,621 bytes. The sender works in blocks of 65536 and so sends 342 of them,
    // 22,413,312 bytes, which is enough for each reader to reach its target.
    constexpr std::size_t kPerStream = kTotal / 3;
    constexpr std::size_t kRead = 65536;
    const std::array<std::uint16_t, 3> channels{tunnel::kControlChannel, tunnel::kMediaChannel,
                                                tunnel::kFileChannel};
    // The pool has four threads, so callbacks of different streams may run at the same time; hence
    // the atomics.
    std::array<std::atomic<std::size_t>, 3> received{};
    std::atomic<int> finished{0};
    std::promise<void> allDone;
    std::promise<std::array<std::size_t, 3>> firstDone;
    std::atomic<bool> firstReported{false};

    // The callback of a pending receive holds the reader through self. When an error arrives or
    // onBytes returns false, no new receive is issued and the reader is released.
    struct Reader : std::enable_shared_from_this<Reader> {
        std::shared_ptr<TunnelStream> stream;
        std::function<bool(std::size_t)> onBytes;  // false: stop reading
        void next()
        {
            stream->receive(kRead, [self = shared_from_this()](ErrorPtr error, Bytes bytes) {
                if (!error && self->onBytes(bytes.size())) self->next();
            });
        }
    };
    host->setOnIncomingStream([&](std::shared_ptr<TunnelStream> stream, std::uint16_t channel) {
        // The three channel numbers must follow one another from the control channel, or the index
        // would fall outside the array.
        const std::size_t index = channel - tunnel::kControlChannel;
        auto reader = std::make_shared<Reader>();
        reader->stream = std::move(stream);
        reader->onBytes = [&, index](std::size_t n) {
            // Yields the stream's new total. A stream has only one receive pending at a time and
            // stops once it reaches its target, so it reports its end just once.
            const auto total = received[index] += n;
            if (total < kPerStream) return true;
            // A promise can be set only once, so the exchange lets just the first stream to finish
            // record the snapshot. The other two totals are read while their streams are still
            // moving.
            if (!firstReported.exchange(true))
                firstDone.set_value({received[0].load(), received[1].load(), received[2].load()});
            if (++finished == 3) allDone.set_value();
            return false;
        };
        reader->next();
    });
    std::promise<void> ready;
    client->start(tunnel::kHandshakeTimeout, [&](ErrorPtr) { ready.set_value(); });
    host->start(tunnel::kHandshakeTimeout, [](ErrorPtr) {});
    // Streams are opened only after the client's start has called back, so the handshake is not
    // part of the measured time.
    ready.get_future().wait();

    const Bytes block(kRead, 0x17);
    std::vector<std::shared_ptr<TunnelStream>> streams;
    const auto start = steady_clock::now();
    for (auto channel : channels)
        streams.push_back(client->openStream(channel));
    // Blocks are handed out in turns, one per stream, without waiting for delivery. All three
    // streams then have data queued and really compete for the link.
    for (std::size_t sent = 0; sent < kPerStream; sent += kRead)
        for (auto& stream : streams)
            stream->send(block);
    auto first = firstDone.get_future().get();
    const double firstSeconds = duration<double>(steady_clock::now() - start).count();
    allDone.get_future().wait();
    const double seconds = duration<double>(steady_clock::now() - start).count();

    std::printf("TunnelMux, three streams, %zu MiB in all over %s\n", kTotal >> 20, over);
    std::printf("  goodput        %8.0f Mbit/s (%.2f s)\n", static_cast<double>(kTotal) * 8 / 1e6 / seconds,
                seconds);
    // Dividing by the sum turns the byte counts into shares: an even split prints about 33 % for
    // each stream, while serving one stream to the end first would print 100, 0 and 0.
    const double sum = static_cast<double>(first[0] + first[1] + first[2]);
    std::printf(
        "  shares when the first stream finished (%.2f s): control %.0f %%, media %.0f %%, file %.0f %%\n",
        firstSeconds, 100 * first[0] / sum, 100 * first[1] / sum, 100 * first[2] / sum);
    client->close();
    host->close();
    // Gives work still queued by the two closes a moment to run on the pool. The pool must stop
    // before this function returns, because the callbacks refer to its locals.
    std::this_thread::sleep_for(milliseconds(100));
    pool.stop();
}

}  // namespace

int main()
{
    framerFigures();
    muxFigures("an in-memory link", [](IoPool& pool, const KeyPair&) {
        auto [a, b] = testing::MemoryByteLink::makePair(pool.context().get_executor());
        return std::pair<std::shared_ptr<TunnelByteLink>, std::shared_ptr<TunnelByteLink>>(a, b);
    });
    muxFigures("the reliable UDP link on loopback", [](IoPool& pool, const KeyPair& keys) {
        auto executor = pool.context().get_executor();
        auto socketA = UDPSocket::create(boost::asio::make_strand(executor), 0.0);
        auto socketB = UDPSocket::create(boost::asio::make_strand(executor), 0.0);
        // Both sockets need their ports before either link can be given the other's address.
        socketA->open(0);
        socketB->open(0);
        // Typed as the base class so that std::pair(a, b) has exactly the type that LinkMaker
        // returns.
        std::shared_ptr<TunnelByteLink> a = ReliableUDPLink::create(
            socketA, *UDPAddress::fromIp("127.0.0.1", socketB->localPort()), keys.client.packetTag);
        std::shared_ptr<TunnelByteLink> b = ReliableUDPLink::create(
            socketB, *UDPAddress::fromIp("127.0.0.1", socketA->localPort()), keys.host.packetTag);
        return std::pair(a, b);
    });
    return 0;
}
