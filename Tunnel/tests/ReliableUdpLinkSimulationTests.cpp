// Two link cores over a simulated path on virtual time: large transfers with loss, reordering and
// duplication run in a fraction of a second and repeat exactly from their seed.
#include "Tunnel/ReliableUdpLinkCore.h"

#include "Support/Crypto.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace corvane {
namespace {

using Effects = ReliableUdpLinkCore::Effects;

const PacketTag kTag = {9, 8, 7, 6, 5, 4, 3, 2};

// Chances from 0 to 1, rolled separately for each packet that is sent.
struct PathCase {
    double loss;
    double reorder;
    double duplicate;
};

// Packets wait in a map ordered by arrival time, so the first entry is the next one due. All rolls
// come from one seeded generator, so adding, removing or reordering a roll changes every later
// fault for the same seed.
class SimulatedPath {
public:
    SimulatedPath(PathCase faults, std::uint64_t seed) : faults_(faults), random_(seed) {}

    void transmit(int to, Bytes packet, std::int64_t now)
    {
        std::uniform_real_distribution<double> roll(0, 1);
        // A lost packet leaves after a single roll and uses no sequence number.
        if (roll(random_) < faults_.loss) return;
        // 10 ms one way, up to 8 ms more for a reordered packet.
        std::int64_t at = now + 10 + (roll(random_) < faults_.reorder ? 1 + random_() % 8 : 0);
        // The duplicate takes a copy, so it has to be queued before the original is moved away
        // below. Sent at 100 without reordering, the original arrives at 110 and the duplicate at
        // 111.
        if (roll(random_) < faults_.duplicate)
            queue_.emplace(std::make_pair(at + 1, next_++), Flight{to, packet});
        queue_.emplace(std::make_pair(at, next_++), Flight{to, std::move(packet)});
    }

    struct Flight {
        int to;
        Bytes packet;
    };

    bool popDue(std::int64_t now, Flight& flight)
    {
        if (queue_.empty() || queue_.begin()->first.first > now) return false;
        flight = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        return true;
    }

private:
    PathCase faults_;
    std::mt19937_64 random_;
    // Keyed by arrival time, then sequence number. The number keeps keys unique, since emplace
    // would drop a second packet due in the same millisecond, and it makes ties come out in
    // sending order.
    std::map<std::pair<std::int64_t, std::uint64_t>, Flight> queue_;
    std::uint64_t next_ = 0;
};

class ReliableUdpLinkSimulation : public ::testing::TestWithParam<PathCase> {};

TEST_P(ReliableUdpLinkSimulation, SixteenMebibytesArriveIntact)
{
    constexpr std::size_t kTotal = 16 * 1024 * 1024;
    constexpr std::size_t kChunk = 64 * 1024;
    Bytes source(kTotal);
    std::mt19937_64 fill(42);
    for (auto& b : source)
        b = static_cast<std::uint8_t>(fill());

    ReliableUdpLinkCore ends[2] = {ReliableUdpLinkCore(kTag), ReliableUdpLinkCore(kTag)};
    SimulatedPath path(GetParam(), 1234);
    crypto::Sha256 received;
    std::size_t receivedBytes = 0;
    std::size_t offered = 0;
    bool senderReady = true;  // last `accepted` came back
    int accepts = 0;

    // Applies what one core call asked for: packets go to the other end, accept callbacks run, and
    // data delivered at end 1 is hashed in order. The ASSERT leaves only this lambda, so the test
    // is marked failed but the loop goes on.
    auto carryOut = [&](int from, Effects& effects, std::int64_t now) {
        for (auto& packet : effects.packets)
            path.transmit(1 - from, std::move(packet), now);
        accepts += static_cast<int>(effects.accepted.size());
        for (auto& accepted : effects.accepted)
            accepted();
        if (from == 1 && !effects.delivered.empty()) {
            received.update(effects.delivered);
            receivedBytes += effects.delivered.size();
        }
        ASSERT_FALSE(effects.ended) << "link ended at " << now << " ms";
    };

    std::int64_t now = 0;
    constexpr std::int64_t kLimitMs = 600000;
    while (receivedBytes < kTotal && now < kLimitMs) {
        if (senderReady && offered < kTotal) {
            // Cleared before send(), because the callback may already run in the carryOut() below.
            // Clearing it afterwards would erase that answer and leave the loop waiting for it.
            senderReady = false;
            Effects effects;
            Bytes chunk(source.begin() + static_cast<std::ptrdiff_t>(offered),
                        source.begin() + static_cast<std::ptrdiff_t>(offered + kChunk));
            // The total is exactly 256 chunks, so the slice above never runs past the end of
            // source.
            offered += kChunk;
            ends[0].send(
                std::move(chunk), [&] { senderReady = true; }, now, effects);
            carryOut(0, effects, now);
            continue;
        }
        SimulatedPath::Flight flight;
        while (path.popDue(now, flight)) {
            Effects effects;
            auto kind = TunnelPacket::kind(flight.packet, kTag);
            ASSERT_TRUE(kind.has_value());
            ends[flight.to].handle(flight.packet, *kind, now, effects);
            carryOut(flight.to, effects, now);
        }
        // Timers run every 5 virtual ms. A pass that does not advance time can tick the ends again
        // at the same now.
        if (now % 5 == 0) {
            for (int i = 0; i < 2; ++i) {
                Effects effects;
                ends[i].tick(now, effects);
                carryOut(i, effects, now);
            }
        }
        // Time stands still while another chunk can be offered, so an accept that came in above is
        // answered in the same millisecond. Otherwise each pass costs 1 ms, which brings a stalled
        // transfer to kLimitMs instead of looping forever.
        if (!senderReady || offered >= kTotal) ++now;
    }
    ASSERT_EQ(receivedBytes, kTotal) << "stalled at " << now << " ms";
    RecordProperty("virtualMs", std::to_string(now));
    EXPECT_EQ(received.finalize(), crypto::sha256(source));
    EXPECT_GE(ends[0].cwnd(), link::kMinCwnd);
    EXPECT_LE(ends[0].cwnd(), link::kMaxCwnd);
}

INSTANTIATE_TEST_SUITE_P(LossRates, ReliableUdpLinkSimulation,
                         ::testing::Values(PathCase{0, 0, 0}, PathCase{0.05, 0.02, 0.01},
                                           PathCase{0.2, 0.05, 0.05}));

}  // namespace
}  // namespace corvane
