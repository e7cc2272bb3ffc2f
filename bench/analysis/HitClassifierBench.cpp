// The two analyses of a hit and of a lane stream, each against the audio it
// covers, in one run:
// - one 48 kHz hit job through the hit classifier with all five attempts, on
//   one core, over the 280 ms of audio its window covers (target <= 5 %, i.e.
//   <= 14 ms). The tables are generated (seeded conv weights; a dense bias
//   and prototypes that put class 6 at 0.5, so every shifted attempt runs);
// - OnsetStream::process per 512-sample block at 48 kHz (through the
//   resampler) for a small representative model (32 bands, three conv layers
//   of 32 channels, dense 64, GRU 64, seeded weights), over the block period
//   (target <= 1 % per lane), on the plain operations (each output summed in
//   order, four at a time: the same bits as one at a time) and on the kit
//   classifier's chosen kernels (fused multiply-adds on "avx2"). Manual time
//   per block; shareOfPeriod = the mean over the 512-sample period.
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/queue/HitClassifier.h"
#include "analysis/onset/OnsetStream.h"
#include "support/OnsetModelBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <sched.h>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kv6::test::onset::drawn;

void pinToThisCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof(set), &set);
}

struct GeneratedTables {
    std::mt19937 rng{141};
    std::vector<float> c1w = drawn(16 * 2 * 9, 0.3f, rng), c1b = drawn(16, 0.1f, rng);
    std::vector<float> c2w = drawn(32 * 16 * 9, 0.1f, rng), c2b = drawn(32, 0.1f, rng);
    std::vector<float> c3w = drawn(48 * 32 * 9, 0.07f, rng), c3b = drawn(48, 0.1f, rng);
    std::vector<float> c4w = drawn(64 * 48 * 9, 0.05f, rng), c4b = drawn(64, 0.1f, rng);
    // Dense weights zero: the embedding is the unit bias e0 whatever the
    // convolutions give, so the class-6 prototype fixes the attempt logic.
    std::vector<float> db = std::vector<float>(96, 0.0f), dw = std::vector<float>(96 * 1280, 0.0f);
    std::vector<float> protos = std::vector<float>(7 * 96, 0.0f);
    kv6::map::HitClassifierTables t;

    GeneratedTables()
    {
        db[0] = 1.0f;
        const double cosine = std::log(6.0 * 0.5 / 0.5) / 14.0;
        for (int c = 0; c < 6; ++c)
            protos[static_cast<std::size_t>(c) * 96 + 1] = 1.0f;
        protos[6 * 96] = static_cast<float>(cosine);
        protos[6 * 96 + 1] = static_cast<float>(std::sqrt(1.0 - cosine * cosine));
        t = {c1w.data(), c1b.data(), c2w.data(), c2b.data(), c3w.data(), c3b.data(), c4w.data(), c4b.data(),
             db.data(), dw.data(), protos.data()};
    }
};

}  // namespace

// Manual time per job; shareOfAudio = the mean over the 280 ms it covers.
static void BM_HitJob48kFiveAttempts(benchmark::State& state)
{
    pinToThisCore();
    GeneratedTables tables;
    kv6::map::HitClassifier classifier(&tables.t);
    classifier.prepare(48000);
    kv6::map::HitAnalysisJob job;
    job.rate = 48000;
    job.onsetFrame = 480000;
    job.onsetIndex = 4400;
    std::mt19937 rng(7);
    job.samples = drawn(15600, 0.5f, rng);
    std::vector<float> payload(kv6::map::kHitPayloadFloats);
    if (!classifier.analyse(job, payload.data()) ||
        payload[kv6::map::hitc::kAttemptBase + 4 * kv6::map::hitc::kAttemptStride] != 1.0f)
        throw std::runtime_error("the job did not run all five attempts");
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool classified = classifier.analyse(job, payload.data());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(classified);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["audioMs"] = 280.0;
    state.counters["shareOfAudio"] = total / static_cast<double>(state.iterations()) / 0.280;
}
BENCHMARK(BM_HitJob48kFiveAttempts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

static void onsetBlocks(benchmark::State& state, const kv6::kitsense::StreamOps& ops)
{
    pinToThisCore();
    const kv6::kitsense::StreamModel model = kv6::test::onset::randomModel(kv6::test::onset::NetShape{}, 135);
    kv6::kitsense::OnsetStream stream;
    stream.prepare(48000.0, 512);
    stream.laneSlot = 0;
    if (!kv6::kitsense::installOnsetModel(stream, model, ops))
        throw std::runtime_error("the model was refused");
    std::mt19937 rng(9);
    const std::vector<float> audio = drawn(512 * 400, 0.3f, rng);
    std::int64_t position = 0;
    std::size_t at = 0;
    double total = 0.0;
    for (auto _ : state) {
        const float* in = audio.data() + at;
        const auto t0 = Clock::now();
        stream.process(in, in, 512, position);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        total += seconds;
        stream.detectionCount = 0;
        position += 512;
        at = (at + 512) % (audio.size() - 512);
    }
    const double period = 512.0 / 48000.0;
    state.counters["periodUs"] = period * 1e6;
    state.counters["shareOfPeriod"] = total / static_cast<double>(state.iterations()) / period;
}
// The plain operations, and the kit classifier's chosen kernels for the
// convolutions and dense products.
static void BM_OnsetStreamBlock512At48kPlain(benchmark::State& state) { onsetBlocks(state, kv6::kitsense::plainStreamOps()); }
BENCHMARK(BM_OnsetStreamBlock512At48kPlain)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20000);
static void BM_OnsetStreamBlock512At48kKernels(benchmark::State& state) { onsetBlocks(state, kv6::kitsense::kernelStreamOps()); }
BENCHMARK(BM_OnsetStreamBlock512At48kKernels)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20000);
