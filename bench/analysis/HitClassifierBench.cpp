// The two analyses of a hit and of a lane stream, each against the audio it
// covers, in one run:
// - one 48 kHz hit job through the hit classifier with all five attempts, on
//   one core, over the 280 ms of audio its window covers (target <= 5 %, i.e.
//   <= 14 ms). The tables are generated (seeded conv weights; a dense bias
//   and prototypes that put class 6 at 0.5, so every shifted attempt runs);
// - one job on the shipped tables at 44.1 and 48 kHz (target <= 5 ms per hit);
// - OnsetStream::process per 512-sample block at 48 kHz (through the
//   resampler) for a small representative model (32 bands, three conv layers
//   of 32 channels, dense 64, GRU 64, seeded weights), over the block period
//   (target <= 1 % per lane), on the plain operations (each output summed in
//   order, four at a time: the same bits as one at a time) and on the kit
//   classifier's chosen kernels (fused multiply-adds on "avx2"). Manual time
//   per block; shareOfPeriod = the mean over the 512-sample period.
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/queue/HitClassifier.h"
#include "analysis/map/queue/HitClassifierModel.h"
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

// Times analyse() per iteration (manual time); the total seconds.
double timedJobs(benchmark::State& state, kv6::map::HitClassifier& classifier, const kv6::map::HitAnalysisJob& job,
                 std::vector<float>& payload)
{
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool classified = classifier.analyse(job, payload.data());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(classified);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    return total;
}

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
    const double total = timedJobs(state, classifier, job, payload);
    state.counters["audioMs"] = 280.0;
    state.counters["shareOfAudio"] = total / static_cast<double>(state.iterations()) / 0.280;
}
BENCHMARK(BM_HitJob48kFiveAttempts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The shipped tables on a drum-like hit (a falling tone with noise), per job at the given
// rate, on one core; target <= 5 ms per hit. attempts: how many windows the job ran.
static void BM_HitJobShippedTables(benchmark::State& state)
{
    pinToThisCore();
    const kv6::map::HitClassifierTables* tables = kv6::map::installedHitClassifierTables();
    if (tables == nullptr)
        throw std::runtime_error("the hit classifier tables are not installed");
    const auto rate = static_cast<std::int32_t>(state.range(0));
    kv6::map::HitClassifier classifier(tables);
    classifier.prepare(rate);
    kv6::map::HitAnalysisJob job;
    job.rate = rate;
    job.onsetFrame = job.onsetIndex = rate / 10;
    job.samples.assign(static_cast<std::size_t>(rate) / 2, 0.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = static_cast<std::size_t>(job.onsetIndex); i < job.samples.size(); ++i) {
        const double t = static_cast<double>(i - static_cast<std::size_t>(job.onsetIndex)) / rate;
        job.samples[i] = static_cast<float>(std::exp(-t / 0.1) * (std::sin(2.0 * 3.14159265 * (60.0 + 90.0 * std::exp(-t / 0.03)) * t * 2.0) +
                                                                 0.2 * noise(rng)));
    }
    std::vector<float> payload(kv6::map::kHitPayloadFloats);
    if (!classifier.analyse(job, payload.data()))
        throw std::runtime_error("the job was not classified");
    int attempts = 1;
    for (int a = 1; a < 5; ++a)
        attempts += payload[kv6::map::hitc::kAttemptBase + a * kv6::map::hitc::kAttemptStride + 96] != 0.0f ? 1 : 0;
    const double total = timedJobs(state, classifier, job, payload);
    state.counters["attempts"] = attempts;
    state.counters["msPerHit"] = total / static_cast<double>(state.iterations()) * 1000.0;
    state.counters["targetMs"] = 5.0;
}
BENCHMARK(BM_HitJobShippedTables)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);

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
