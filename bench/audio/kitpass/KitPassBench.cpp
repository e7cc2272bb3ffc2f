// The kit pass's stream over one minute of stereo audio at 44.1 kHz through
// the echo model worker (a test double that copies the track into its seven
// rows). The reference drives the same worker directly: push a block, read the
// seven rows, copy six into the stems, with no waits and no checks. The ratio
// ("ratio_to_direct") is the cost of the stream's own loops: its push and pull
// windows, wakes, pre-roll bookkeeping and sink calls.
#include "processor/kitpass/KitPass.h"
#include "support/FakeModelWorker.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

constexpr int kRate = 44100;
// 2,646,000 frames, which is no multiple of kBlock: 5167 full blocks leave 496 frames over, so a
// drive of the whole track has to cope with a short last block.
constexpr int kMinute = 60 * kRate;
constexpr int kBlock = 512;

// Holds the input both ways it is needed: as a buffer to push into a worker, and as plain vectors
// that an armed worker points to. The workers keep addresses of left and right, so a setup must
// outlive each worker it arms.
struct EchoSetup {
    juce::AudioBuffer<float> track{2, kMinute};
    std::vector<float> left;
    std::vector<float> right;

    EchoSetup()
    {
        // Two patterns with different periods, so the channels differ. Left runs from -498/512 to
        // 498/512, right from -388/400 to 0, so both stay inside full scale.
        for (int i = 0; i < kMinute; ++i) {
            track.setSample(0, i, static_cast<float>((i % 997) - 498) / 512.0f);
            track.setSample(1, i, static_cast<float>((i * 7) % 389) / -400.0f);
        }
        left.assign(track.getReadPointer(0), track.getReadPointer(0) + kMinute);
        right.assign(track.getReadPointer(1), track.getReadPointer(1) + kMinute);
    }

    // Gives the echo the latency that the worker itself states, as both its delay and its startup
    // frames. The callers then read that figure back from w.delay. All fields are set before
    // start().
    void arm(kv6::test::FakeModelWorker& w) const
    {
        const std::int64_t o = kv6::kitpass::rtWorkerStatedLatency(w);
        w.delay = o;
        w.startupFrames = static_cast<std::int32_t>(o);
        for (int r = 0; r < kv6::test::FakeModelWorker::kRows; ++r) {
            w.sources[static_cast<std::size_t>(r)] = &left;
            w.rightSources[static_cast<std::size_t>(r)] = &right;
        }
        w.start();
    }
};

double directDrive(const EchoSetup& setup, std::array<juce::AudioBuffer<float>, 6>& stems)
{
    kv6::test::FakeModelWorker w(kRate, kBlock);
    setup.arm(w);
    const std::int64_t o = w.delay;
    juce::AudioBuffer<float> in(2, kBlock);
    juce::AudioBuffer<float> row(2, kBlock);
    // The worker is already built and armed here, so its startup is not in the measured time. The
    // clearing of the stems is.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& s : stems) {
        s.setSize(2, kMinute, false, false, false);
        s.clear();
    }
    std::int64_t written = 0;
    std::int64_t dropped = 0;
    // Runs o frames past the end of the track, because the output lags the input by o and the last
    // frames only come out once that much more has been pushed.
    for (std::int64_t pos = 0; pos < kMinute + o; pos += kBlock) {
        const int k = static_cast<int>(std::min<std::int64_t>(kBlock, kMinute + o - pos));
        kv6::kitpass::copyTrackBlock(setup.track, kMinute, pos, k, in);
        kv6::kitsense::feedMainRing(w, in, k, false);
        // Skips the first o output frames, which may span blocks. With o = 700, block one has drop
        // 512 and m 0; block two has drop 188 and m 324, so the copy starts at row frame 188 and
        // stem frame 0. After that drop stays 0.
        const int drop = static_cast<int>(std::min<std::int64_t>(k, o - dropped));
        dropped += drop;
        const int m = static_cast<int>(std::min<std::int64_t>(kMinute - written, k - drop));
        // Every row is read for all k frames, even when the block is dropped whole; the seventh
        // goes to the scratch buffer and is not kept.
        for (int r = 0; r < 7; ++r) {
            kv6::kitsense::readStemRow(w, r, row, k);
            if (r < 6 && m > 0)
                for (int ch = 0; ch < 2; ++ch)
                    std::memcpy(stems[static_cast<std::size_t>(r)].getWritePointer(ch, static_cast<int>(written)),
                                row.getReadPointer(ch, drop), static_cast<std::size_t>(m) * sizeof(float));
        }
        written += std::max(m, 0);
    }
    benchmark::DoNotOptimize(stems[5].getReadPointer(1));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_KitPassStreamPerMinute(benchmark::State& state)
{
    const EchoSetup setup;
    std::array<juce::AudioBuffer<float>, 6> stems;
    const kv6::kitpass::KitPassWaits waits = kv6::kitpass::KitPassWaits::system();
    std::atomic<bool> cancel{false};
    // The stems' pages are touched once before timing, so neither side pays the first touch.
    for (auto& stem : stems) {
        stem.setSize(2, kMinute, false, false, false);
        stem.clear();
    }
    double streamSeconds = 0.0;
    double directSeconds = 0.0;
    for (auto _ : state) {
        // Both sides run in each iteration and write to the same stems, so they meet the same
        // machine state as nearly as possible.
        directSeconds += directDrive(setup, stems);

        // A fresh worker per pass, armed before the clock starts, as in directDrive.
        kv6::test::FakeModelWorker w(kRate, kBlock);
        setup.arm(w);
        std::int64_t sinkCalls = 0;
        kv6::kitpass::KitPassStreamOutcome out;
        const auto t0 = std::chrono::steady_clock::now();
        kv6::kitpass::runKitPassStream(out, w, setup.track,
                                       kv6::kitpass::makeKitPassStreamPlan(kMinute, w.delay, kBlock), stems, cancel,
                                       [](double) {}, [&](long long, int, const float*, const float*) {
                                           ++sinkCalls;
                                           return true;
                                       },
                                       waits);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        streamSeconds += dt;
        // Only the stream's time is reported as the iteration's time; the direct drive shows up in
        // the counters alone.
        state.SetIterationTime(dt);
        if (out.status != 0)
            state.SkipWithError("the stream did not complete");
        benchmark::DoNotOptimize(sinkCalls);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_per_minute"] = n > 0 ? 1000.0 * streamSeconds / n : 0.0;
    state.counters["direct_ms_per_minute"] = n > 0 ? 1000.0 * directSeconds / n : 0.0;
    // A ratio of the summed times, not a mean of ratios: 0.6 s of streaming against 0.4 s direct
    // gives 1.5.
    state.counters["ratio_to_direct"] = directSeconds > 0.0 ? streamSeconds / directSeconds : 0.0;
}
BENCHMARK(BM_KitPassStreamPerMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
