// The kit classifier's model runtimes, on models the test writer makes:
// - NetRuntime::pushSamples per 10 ms frame at the default shapes (1,621,508 parameters), on
//   the serial OpenBLAS (the reference), the own AVX2 matrix kernels and the own SSE2 ones
//   (the fallback), one row each. Reported as the inline step's share of a 512-sample block
//   period at 44.1 and 48 kHz, on average and for a block that completes two frames (target:
//   at most 20 %); the OpenBLAS row over the AVX2 row is the ratio of the two.
// - MelFrontEnd::logBands per call, as the share of the 10 ms hop its eight calls take
//   (target: at most 2 %).
// - SecondaryEngine::runFrame for a representative model 2 (N 2,048, 64 bands, layers
//   32/64/64, dense 128, hidden 128), "sse2" time over "avx2" time (target: at least 1.5).
#include "analysis/kitsense/KernelSets.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/MatrixKernels.h"
#include "analysis/kitsense/MelFrontEnd.h"
#include "analysis/kitsense/ModelBank.h"
#include "analysis/kitsense/NetRuntime.h"
#include "analysis/kitsense/SecondaryEngine.h"
#include "support/KitModelWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace kv6::kitsense;
namespace km = kv6::test::kitmodel;
using Clock = std::chrono::steady_clock;


struct DefaultNetwork {
    ModelBank bank;
    NetRuntime runtime;
    std::vector<float> audio = km::noise(441 * 200, 3);
    std::size_t at = 0;

    explicit DefaultNetwork(const MatrixKernels& kernels)
    {
        const std::vector<std::uint8_t> blob = km::bytes(km::model1(km::Model1Config{}, 1));
        buildModelBank(bank, blob.data(), blob.size());
        buildNetRuntime(runtime, bank, {0.7, 0.65, 0.65, 0.95, 0.7, 0.7}, 1985);
        runtime.kernels = &kernels;
        warmRuntime(runtime);
    }
    // Exactly one frame's worth of samples: one frame runs.
    void frame()
    {
        const float* p[8];
        for (auto& c : p)
            c = audio.data() + at;
        runtime.pushSamples(p, 441);
        runtime.hitCount = 0;
        at = (at + 441) % (audio.size() - 441);
    }
};

// One backend per row (0 openblas, 1 avx2, 2 sse2), so that only its model's weights
// compete for the caches.
void BM_NetworkFrame(benchmark::State& state)
{
    const MatrixKernels* backends[3] = {&blasMatrixKernels(), avx2MatrixKernels(), &sse2MatrixKernels()};
    const MatrixKernels* kernels = backends[state.range(0)];
    if (kernels == nullptr) {
        state.SkipWithError("no AVX2 and FMA on this processor");
        return;
    }
    DefaultNetwork net(*kernels);
    double seconds = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        net.frame();
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++frames;
    }
    const double frame = seconds / double(frames);
    // A 512-sample block at 44.1 kHz holds 512 / 441 frames on average, at 48 kHz (after the
    // conversion to 44.1 kHz) 470.4 / 441; one block completes at most two.
    const double block44 = 512.0 / 44100.0;
    const double block48 = 512.0 / 48000.0;
    state.SetLabel(kernels->name);
    state.counters["frameUs"] = frame * 1e6;
    state.counters["share44k"] = frame * (512.0 / 441.0) / block44;
    state.counters["share48k"] = frame * (512.0 * 44100.0 / 48000.0 / 441.0) / block48;
    state.counters["worstShare44k"] = 2.0 * frame / block44;
    state.counters["worstShare48k"] = 2.0 * frame / block48;
}
BENCHMARK(BM_NetworkFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_LogBands(benchmark::State& state)
{
    MelFrontEnd fe;
    const std::vector<float> frame = km::noise(2048, 5);
    float out[84];
    double seconds = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fe.logBands(frame.data(), out);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out);
        ++calls;
    }
    const double call = seconds / double(calls);
    state.counters["callUs"] = call * 1e6;
    state.counters["hopShare"] = 8.0 * call / 0.01;  // eight calls per 10 ms hop
}
BENCHMARK(BM_LogBands)->Unit(benchmark::kMicrosecond);

struct SecondModel {
    kitmodels::KitModelSet set;
    SecondaryEngine engine, snapshot;
    std::array<SecondaryRecord, kSecondaryRecords> records{};
    std::int64_t newest = -1;
    SecondarySink sink{};

    explicit SecondModel(const KernelSet& kernels)
    {
        const std::vector<std::uint8_t> b = km::bytes(km::model2(km::representativeModel2(), 2));
        set.parse(b.data(), b.size());
        forceKernelSetForTests(&kernels);
        buildSecondaryEngine(engine, snapshot, set);
        forceKernelSetForTests(nullptr);
        sink = SecondarySink{records.data(), &newest, set.outputIndex};
        const std::vector<float> frame = km::noise(2048, 4);
        std::copy(frame.begin(), frame.end(), engine.frame.begin());
    }
};

void BM_SecondaryFrame(benchmark::State& state)
{
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) {
        state.SkipWithError("no AVX2 and FMA on this processor");
        return;
    }
    auto sse2 = std::make_unique<SecondModel>(kKernelSets[0]);
    auto avx2 = std::make_unique<SecondModel>(kKernelSets[1]);
    double sse2Seconds = 0.0, avx2Seconds = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        sse2->engine.runFrame(&sse2->sink);
        const auto t1 = Clock::now();
        avx2->engine.runFrame(&avx2->sink);
        const auto t2 = Clock::now();
        sse2Seconds += std::chrono::duration<double>(t1 - t0).count();
        avx2Seconds += std::chrono::duration<double>(t2 - t1).count();
        ++frames;
    }
    state.counters["sse2FrameUs"] = sse2Seconds / double(frames) * 1e6;
    state.counters["avx2FrameUs"] = avx2Seconds / double(frames) * 1e6;
    state.counters["sse2OverAvx2"] = sse2Seconds / avx2Seconds;
    state.counters["avx2HopShare"] = avx2Seconds / double(frames) / 0.01;
}
BENCHMARK(BM_SecondaryFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
