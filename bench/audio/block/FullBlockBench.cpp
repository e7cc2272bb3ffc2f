// The whole block as a host sees it: processBlock in Drum mode with a kit in
// each of the six lanes, synth and synth morph on, a lane reverb with a 2 s IR
// and a drum track (or 8 clicks a second) that every lane takes. The target
// is a block cost of at most 10 % of one core: 0.133 ms per 64-frame block at
// 48 kHz, for the median block and for the 99th percentile.
//
//   build/bench/audio/block/kv6_audio_full_block_bench
//
// Counters: mean_ms, p50_ms, p99_ms, p999_ms and worst_ms per block;
// budget_pct, p50_pct and p99_pct (mean, median and 99th percentile over the
// block's real time n / rate); worst_over_mean; and load1, the one-minute load
// average when the figure was taken. reverb_boundary_share and _p50_ms: the
// blocks in which a lane reverb's engine ended a 4096-sample partition (its
// 8192-point transforms run there); partition512_share and _p50_ms: of the
// rest, those in which any lane engine ended a 512-sample partition;
// other_p50_ms and other_p99_pct: the blocks with neither.
// BM_DrumTrackStreams/<rate>/<frames>/<streams>: the drum track, static, with (1) or without
// (0) the six lanes' onset streams of the kit model KV6_STREAM_MODEL names (a "kit.model"
// with a model 2, or a bare model-2 file), their live front ends and gates on: the streams'
// share of the budget is the difference of the two rows' budget_pct.
// BM_FullBlock/<rate>/<frames>/<playing>/<automated>: the click track, as
// before. BM_DrumTrack/<rate>/<frames>/<automated>: the drum track, with the
// parameters static or moved by automation before every block.
#include "FullBlockRig.h"
#include "../LaneStreamsOfFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = -1.0;
    in >> one;
    return one;
}

// The mixer's audio-side writers: the input chains' scope rings after the pre-EQ
// and the scope sinks after the post-EQ, on (as prepared) or detached.
void mixerWriters(kv6::bench::FullBlockRig& rig, bool on)
{
    kv6::Kolvaren6AudioProcessor& p = *rig.processor;
    auto& tree = kv6::test::ProcessorAccess::params(p).parameters;
    for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
        for (const char* suffix : {".gate.on", ".preeq.on"})
            if (auto* param = tree.getParameter(juce::String(lane) + suffix))
                param->setValueNotifyingHost(1.0f);
    if (on)
        return;
    for (auto& lane : kv6::test::ProcessorAccess::engine(p).renderEngine.lanes) {
        lane.inputChain.scope = nullptr;
        lane.chain.scopeSink.reset();
    }
}

void runBlocks(benchmark::State& state, double rate, int block, bool playing, bool drumTrack, bool automated,
               int writers = -1, const kv6::kitsense::kitmodels::KitModelSet* streams = nullptr)
{
    juce::ScopedJuceInitialiser_GUI juce;
    kv6::bench::FullBlockRig rig(rate, block, playing);
    if (drumTrack)
        rig.useDrumTrack();
    if (writers >= 0)
        mixerWriters(rig, writers != 0);
    if (streams != nullptr) {
        const std::string problem = kv6::bench::runLaneStreams(kv6::test::ProcessorAccess::engine(*rig.processor).renderEngine,
                                                               *streams, rate, {0, 1, 2, 3, 4, 5});
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
    }
    // Two seconds settle the reverb, the voices and the detectors.
    const int warm = static_cast<int>(2.0 * rate / block);
    for (int i = 0; i < warm; ++i)
        rig.processOne();
    std::vector<double> times;
    times.reserve(1 << 20);
    // Blocks in which a lane reverb's engine crossed the end of its largest
    // partition (4096 samples): those run its two largest transforms per
    // channel; of the rest, those in which any of the twelve engines crossed the
    // end of a 512-sample partition; and the blocks with neither.
    std::vector<double> boundary, middle, other;
    boundary.reserve(1 << 16);
    middle.reserve(1 << 20);
    other.reserve(1 << 20);
    auto& lanes = kv6::test::ProcessorAccess::engine(*rig.processor).renderEngine.lanes;
    const auto partitionsDone = [&lanes](std::uint64_t size, bool morphToo) {
        std::uint64_t sum = 0;
        for (const auto& lane : lanes)
            sum += lane.laneReverb.convolver.position / size + (morphToo ? lane.synthMorph.convolver.position / size : 0);
        return sum;
    };
    for (auto _ : state) {
        if (automated)
            rig.automate();  // the host's writes come before the block
        const std::uint64_t before = partitionsDone(4096, false), before512 = partitionsDone(512, true);
        const auto t0 = std::chrono::steady_clock::now();
        rig.processOne();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(ms);
        (partitionsDone(4096, false) != before ? boundary : partitionsDone(512, true) != before512 ? middle : other).push_back(ms);
    }
    if (times.empty())
        return;
    double sum = 0.0;
    for (double t : times)
        sum += t;
    const double mean = sum / static_cast<double>(times.size());
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
    };
    const double budgetMs = 1000.0 * block / rate;
    state.counters["mean_ms"] = mean;
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["p999_ms"] = at(0.999);
    state.counters["p50_pct"] = 100.0 * at(0.5) / budgetMs;
    state.counters["p99_pct"] = 100.0 * at(0.99) / budgetMs;
    state.counters["worst_ms"] = sorted.back();
    state.counters["budget_pct"] = 100.0 * mean / budgetMs;
    state.counters["worst_over_mean"] = mean > 0.0 ? sorted.back() / mean : 0.0;
    state.counters["load1"] = loadAverage();
    const auto median = [](std::vector<double>& v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["reverb_boundary_share"] = static_cast<double>(boundary.size()) / static_cast<double>(times.size());
    state.counters["reverb_boundary_p50_ms"] = median(boundary);
    state.counters["partition512_share"] = static_cast<double>(middle.size()) / static_cast<double>(times.size());
    state.counters["partition512_p50_ms"] = median(middle);
    state.counters["other_p50_ms"] = median(other);
    if (!other.empty()) {
        std::sort(other.begin(), other.end());
        state.counters["other_p99_pct"] =
            100.0 * other[std::min(other.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(other.size())))] / budgetMs;
    }
}

void BM_FullBlock(benchmark::State& state)
{
    runBlocks(state, static_cast<double>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0, false,
              state.range(3) != 0);
}

void BM_DrumTrack(benchmark::State& state)
{
    runBlocks(state, static_cast<double>(state.range(0)), static_cast<int>(state.range(1)), true, true, state.range(2) != 0);
}

void BM_DrumTrackStreams(benchmark::State& state)
{
    const char* path = std::getenv("KV6_STREAM_MODEL");
    if (path == nullptr) {
        state.SkipWithError("KV6_STREAM_MODEL names no kit model with a model 2");
        return;
    }
    const auto set = kv6::bench::readStreamSet(path);
    if (!set) {
        state.SkipWithError("the kit model has no usable model 2");
        return;
    }
    runBlocks(state, static_cast<double>(state.range(0)), static_cast<int>(state.range(1)), true, true, false, -1,
              state.range(2) != 0 ? set.get() : nullptr);
}
BENCHMARK(BM_DrumTrackStreams)
    ->Args({48000, 64, 0})
    ->Args({48000, 64, 1})
    ->Args({48000, 512, 0})
    ->Args({48000, 512, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

// BM_MixerWriters/<writers>: the drum track at 48 kHz in 64-frame blocks with every
// lane's gate and pre-EQ on, the mixer's writers attached (1) or detached (0).
// Target: the attached run's mean at most 3 % above the detached one's.
void BM_MixerWriters(benchmark::State& state)
{
    runBlocks(state, 48000.0, 64, true, true, false, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_MixerWriters)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// The click-track scenario, then all dormant, other block sizes and rates.
BENCHMARK(BM_FullBlock)
    ->Args({48000, 64, 1, 0})
    ->Args({48000, 64, 0, 0})
    ->Args({48000, 32, 1, 0})
    ->Args({48000, 256, 1, 0})
    ->Args({48000, 1024, 1, 0})
    ->Args({44100, 64, 1, 0})
    ->Args({96000, 64, 1, 0})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

// The target: the drum track at 48 kHz in 64-frame blocks, static and automated.
// Repeated (--benchmark_repetitions=N), each row also gives its smallest
// repetition: a shared host only ever adds time to a block, so the quietest
// repetition is the nearest to what the block itself costs, and the median
// says what the host's neighbours made of it.
BENCHMARK(BM_DrumTrack)
    ->Args({48000, 64, 0})
    ->Args({48000, 64, 1})
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

// The target's two cases over a fixed count of blocks, for instruction counts
// (valgrind --tool=callgrind --toggle-collect='*Kolvaren6AudioProcessor::processBlock(*'),
// which this machine's uneven cores do not move: compare two builds' totals.
void BM_DrumTrackCounted(benchmark::State& state)
{
    BM_DrumTrack(state);
}
BENCHMARK(BM_DrumTrackCounted)->Args({48000, 64, 0})->Args({48000, 64, 1})->Iterations(1500)->Unit(benchmark::kMicrosecond);

// Block sizes 32 to 4096 at 44.1, 48 and 96 kHz, static and automated.
BENCHMARK(BM_DrumTrack)
    ->ArgsProduct({{44100, 48000, 96000}, {32, 128, 512, 2048, 4096}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);

}  // namespace
