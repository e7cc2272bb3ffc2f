// The message thread's time-map refresh: draining a full ring of tempo ramps
// into the store, and the refresh of every poll tick when nothing came in.
#include "audio/timemap/HostTimeCapture.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace kv6::render;

namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kSpan = 4096;

// 1024 contiguous records ramping up and down between 90 and 150 bpm.
void fillRing(HostPositionRing& ring, std::int64_t& start, double& ppq, double& bpm)
{
    for (std::uint32_t i = 0; i < kHostRingSize; ++i) {
        HostPositionSample s;
        s.sampleRate = kRate;
        s.startSample = start;
        s.endSample = start + kSpan;
        s.ppq = ppq;
        // The direction flips every 16 records, and 16 steps of 3.75 make 60 bpm: 90 up to 150,
        // then back. 1024 records are 32 such round trips, so a fill ends at the tempo it began
        // with.
        const double next = (i / 16) % 2 == 0 ? bpm + 3.75 : bpm - 3.75;
        s.bpm = (bpm + next) / 2.0;
        s.numerator = 4;
        s.denominator = 4;
        s.lastBlockStart = s.endSample;
        s.isRamp = 1;
        s.rampStartBpm = bpm;
        s.rampEndBpm = next;
        s.rampSlope = (next - bpm) / kSpan;
        const std::uint32_t w = ring.write.load(std::memory_order_relaxed);
        // The write count keeps growing and the mask picks the slot, which needs a power-of-two
        // ring size. Nothing here checks for room, so the ring must be drained before the next
        // fill.
        ring.samples[w & (kHostRingSize - 1)] = s;
        // The release store comes after the record is written, so a reader that loads the count
        // with acquire sees the whole record.
        ring.write.store(w + 1, std::memory_order_release);
        // On a linear ramp the mean tempo gives the exact distance: the first record, at 91.875
        // bpm over 4096 samples, advances ppq by about 0.1307.
        ppq += s.bpm * kSpan / (kRate * 60.0);
        start += kSpan;
        bpm = next;
    }
}

void BM_RefreshDrainingRamps(benchmark::State& state)
{
    std::int64_t segments = 0;
    for (auto _ : state) {
        // Allocating and filling stay outside the timing. Each iteration needs a new full ring,
        // because the refresh drains it.
        state.PauseTiming();
        auto ring = std::make_unique<HostPositionRing>();
        auto capture = std::make_unique<HostTimeCapture>();
        std::int64_t start = 0;
        double ppq = 0.0;
        double bpm = 90.0;
        fillRing(*ring, start, ppq, bpm);
        state.ResumeTiming();
        refreshHostTimeMap(*capture, *ring, HostTimeRefreshInputs{});
        segments = static_cast<std::int64_t>(capture->store.segmentCount);
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_RefreshDrainingRamps)->Unit(benchmark::kMicrosecond);

void BM_RefreshUnchanged(benchmark::State& state)
{
    auto ring = std::make_unique<HostPositionRing>();
    auto capture = std::make_unique<HostTimeCapture>();
    std::int64_t start = 0;
    double ppq = 0.0;
    double bpm = 90.0;
    // start, ppq and bpm carry over between fills, so the four batches form one contiguous run.
    // The refresh after each fill empties the ring, leaving nothing new for the timed loop.
    for (int i = 0; i < 4; ++i) {
        fillRing(*ring, start, ppq, bpm);
        refreshHostTimeMap(*capture, *ring, HostTimeRefreshInputs{});
    }
    state.counters["segments"] = static_cast<double>(capture->store.segmentCount);
    for (auto _ : state)
        refreshHostTimeMap(*capture, *ring, HostTimeRefreshInputs{});
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
