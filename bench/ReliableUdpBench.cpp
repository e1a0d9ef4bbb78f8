// Goodput of the reliable-UDP link on loopback, beside a plain TCP loopback transfer of the same size,
// and at 1 % and 5 % receive loss (the same drop the CORVANE_TUNNEL_DROP variable sets), with the
// process CPU time (both ends, user + system) each gigabit cost. Prints figures; it never fails on them.
//   corvane-reliable-udp-bench [MiB, default 256] [runs, default 1]
#include "Network/IoPool.h"
#include "Tunnel/ReliableUdpLink.h"
#include "Tunnel/TunnelUdpSocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <sys/resource.h>

using namespace corvane;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Both ends of a transfer are created with this same tag.
const PacketTag kTag = {7, 7, 7, 7, 7, 7, 7, 7};

// Sends the next chunk only once the link has accepted the last, so the sender follows the link's
// pace instead of queuing the whole transfer at once.
void pump(const std::shared_ptr<TunnelByteLink>& link, std::shared_ptr<const Bytes> chunk, std::size_t left)
{
    if (left == 0) return;
    // The link may hold this callback, so a strong reference in it could make the link keep itself
    // alive. Once the link is gone, the chain simply ends.
    std::weak_ptr<TunnelByteLink> weak = link;
    link->send(*chunk, [weak, chunk, left] {
        if (auto live = weak.lock()) pump(live, chunk, left - 1);
    });
}

double cpuSeconds()
{
    // RUSAGE_SELF covers all threads of the process. Both ends of the transfer run in it, so the
    // figure is their combined cost.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Transfer {
    double seconds = -1;  // negative: did not finish in time
    double cpu = 0;       // process CPU seconds spent meanwhile
};

Transfer udpTransfer(std::size_t total, double dropRate)
{
    IoPool pool(2);
    // Each socket gets its own strand: handlers of one end do not overlap, while the two ends can
    // still run in parallel on the pool's two threads. Both sockets get the drop rate, so traffic
    // is lost in either direction.
    auto socketA = UDPSocket::create(asio::make_strand(pool.context().get_executor()), dropRate);
    auto socketB = UDPSocket::create(asio::make_strand(pool.context().get_executor()), dropRate);
    // Port 0 lets the system choose. Both sockets must be open before the links are made, because
    // each link needs the other side's port number.
    socketA->open(0);
    socketB->open(0);
    auto a = ReliableUDPLink::create(socketA, *UDPAddress::fromIp("127.0.0.1", socketB->localPort()), kTag);
    auto b = ReliableUDPLink::create(socketB, *UDPAddress::fromIp("127.0.0.1", socketA->localPort()), kTag);
    std::mutex mutex;
    std::condition_variable done;
    std::size_t received = 0;
    b->setOnData([&](Bytes data) {
        // Runs on a pool thread while this function waits, so the lock guards the count and keeps
        // the wake-up from being missed.
        std::lock_guard lock(mutex);
        received += data.size();
        if (received >= total) done.notify_all();
    });
    a->start();
    b->start();
    // The total must be a multiple of this size, or the receiver would wait for bytes that are
    // never sent. 256 MiB makes 4096 chunks, and the smallest total used with loss, 1 MiB, makes
    // 16.
    constexpr std::size_t kChunk = 64 * 1024;
    auto chunk = std::make_shared<const Bytes>(kChunk, 0x5A);
    auto cpuStart = cpuSeconds();
    auto start = Clock::now();
    pump(a, chunk, total / kChunk);
    bool finished;
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so a transfer that has already finished returns
        // at once. After 120 seconds without the full amount the result is false.
        finished = done.wait_for(lock, std::chrono::seconds(120), [&] { return received >= total; });
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = cpuSeconds() - cpuStart;
    a->close();
    b->close();
    // The data callback refers to locals of this function that are destroyed before the pool, so
    // the pool is stopped explicitly first.
    pool.stop();
    return {finished ? seconds : -1, cpu};
}

// Moves the same number of bytes through a plain socket, with the receiver on a thread of its own.
double tcpTransfer(std::size_t total)
{
    asio::io_context io;
    // The acceptor is listening once it is constructed, so the connect below works even if the
    // reader thread has not reached accept yet.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto port = acceptor.local_endpoint().port();
    std::thread reader([&] {
        asio::ip::tcp::socket socket(io);
        acceptor.accept(socket);
        Bytes buffer(256 * 1024);
        std::size_t got = 0;
        boost::system::error_code ec;
        while (got < total && !ec)
            got += socket.read_some(asio::buffer(buffer), ec);
    });
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    Bytes chunk(64 * 1024, 0x5A);
    auto start = Clock::now();
    for (std::size_t sent = 0; sent < total; sent += chunk.size())
        asio::write(socket, asio::buffer(chunk));
    // The time runs until the reader has received the full amount, not just until the last write
    // has returned.
    reader.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 256 MiB in 2 s is 1073.7 Mbit/s. The negative time of an unfinished transfer gives 0.
double mbits(std::size_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1e6 : 0;
}

// 256 MiB is 2.147 Gbit, so 4.3 CPU seconds come to about 2.0 s per Gbit.
double cpuPerGbit(std::size_t bytes, double cpu)
{
    return cpu / (static_cast<double>(bytes) * 8 / 1e9);
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::size_t total = mib * 1024 * 1024;
    double tcp = tcpTransfer(total);
    std::printf("loopback, %zu MiB one way\n", mib);
    std::printf("  plain TCP               %9.1f Mbit/s\n", mbits(total, tcp));
    for (int run = 0; run < runs; ++run) {
        auto udp = udpTransfer(total, 0);
        std::printf("  reliable UDP            %9.1f Mbit/s  (%.2f x TCP)  CPU %.2f s/Gbit\n",
                    mbits(total, udp.seconds), udp.seconds > 0 ? tcp / udp.seconds : 0.0,
                    cpuPerGbit(total, udp.cpu));
    }
    for (double loss : {0.01, 0.05}) {
        // Runs with loss move a sixteenth of the data but at least 1 MiB: 256 MiB becomes 16 MiB.
        std::size_t lossTotal = std::max<std::size_t>(total / 16, 1024 * 1024);
        for (int run = 0; run < runs; ++run) {
            auto udp = udpTransfer(lossTotal, loss);
            std::printf("  reliable UDP, %2.0f %% loss %9.1f Mbit/s  (%zu MiB)  CPU %.2f s/Gbit%s\n",
                        loss * 100, mbits(lossTotal, udp.seconds), lossTotal / (1024 * 1024),
                        cpuPerGbit(lossTotal, udp.cpu), udp.seconds < 0 ? "  did not finish in 120 s" : "");
        }
    }
    return 0;
}
