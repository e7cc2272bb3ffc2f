// The inference runtime on a representative stem model (no trained one exists; the shape
// is chosen here): B 32 bands, D 256, 8 heads, 6 layers, feed-forward x4, window 64,
// 3 taps, 7 sources, 2 channels, N 2048 with hop 1024, 16 hidden values per bin, gains.
//
// Targets, each against a reference in the same run:
// - Engine::forward per 1,024-frame hop (one frame) as a share of the hop's 23.22 ms
//   ("hop_share"): at most 0.50 on one thread at the best level, at most 0.20 on 4.
// - The level-3 (else level-2) kernel at the model's shapes against serial OpenBLAS
//   cblas_sgemm of the same shapes: at least 0.8 of its GFLOP/s.
// - Pool dispatch of an empty job, P = 2..8, while the workers spin and after they sleep:
//   reported, no target.
#include "analysis/nnrt/CpuProbe.h"
#include "analysis/nnrt/Engine.h"
#include "analysis/nnrt/Gemm.h"
#include "analysis/nnrt/StemSeparator.h"
#include "analysis/nnrt/WorkerPool.h"
#include "analysis/nnrt/NnrtTestUtil.h"
#include "support/StemModelBuilder.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace kv6::nnrt;

constexpr double kHopSeconds = 1024.0 / 44100.0;  // 23.22 ms

const kv6::test::StemModelBuilder& benchModel()
{
    static const kv6::test::StemModelBuilder model = [] {
        const ModelDescription d = kv6::test::describe(kv6::test::representativeShape());
        return kv6::test::StemModelBuilder::random(d, kv6::test::hannStream(2048, 1024, 1, 7), 2024);
    }();
    return model;
}

int bestLevel()
{
    return cpuProbe() >= 2 ? cpuProbe() : 1;
}

// One forward pass per hop (one frame at hop 1,024), with the caches full.
void BM_ForwardPerHop(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    if ((level == 2 && cpuProbe() < 2) || (level == 3 && cpuProbe() < 3)) {
        state.SkipWithError("level not available on this CPU");
        return;
    }
    const auto& model = benchModel();
    TensorStore store = model.store();
    Engine engine(model.description, store, {.kernelLevel = level, .workers = level == 0 ? 0 : threads - 1});
    const auto spectrum = kv6::test::nn::noise(static_cast<std::size_t>(4 * engine.binCount), 7);
    std::vector<float> out;
    for (int i = 0; i < 80; ++i)  // past the attention window
        engine.forward(spectrum.data(), 1, out);
    for (auto _ : state) {
        engine.forward(spectrum.data(), 1, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["hop_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kHopSeconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ForwardPerHop)
    ->ArgNames({"level", "threads"})
    ->Args({0, 1})
    ->ArgsProduct({{1, 2, 3}, {1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// As above, but paced like the real-time worker: a pause longer than the workers' 200 us
// spin before each pass, so every pass starts by waking sleeping workers (the manual time
// leaves the pause out). Against BM_ForwardPerHop at the same level and threads it gives
// the cost of the wake-ups.
void BM_ForwardPerHopAfterSleep(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const auto& model = benchModel();
    TensorStore store = model.store();
    Engine engine(model.description, store, {.kernelLevel = bestLevel(), .workers = threads - 1});
    const auto spectrum = kv6::test::nn::noise(static_cast<std::size_t>(4 * engine.binCount), 7);
    std::vector<float> out;
    for (int i = 0; i < 80; ++i)
        engine.forward(spectrum.data(), 1, out);
    double seconds = 0.0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        engine.forward(spectrum.data(), 1, out);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        const double s = std::chrono::duration<double>(end - start).count();
        seconds += s;
        state.SetIterationTime(s);
    }
    state.counters["hop_share"] = seconds / (static_cast<double>(state.iterations()) * kHopSeconds);
}
BENCHMARK(BM_ForwardPerHopAfterSleep)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

// The whole separator per hop: STFT, forward pass, deep filter, inverse STFT.
void BM_SeparatorPerHop(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const auto& model = benchModel();
    TensorStore store = model.store();
    StemSeparator sep(model.description, store, model.stream, {.kernelLevel = bestLevel(), .workers = threads - 1});
    const auto in = kv6::test::nn::noise(2 * 1024, 8);
    for (int i = 0; i < 80; ++i)
        sep.process(in.data(), 1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sep.process(in.data(), 1024));
    }
    state.counters["hop_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kHopSeconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SeparatorPerHop)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model's products: M = B x n rows (n = 1, and a 32-frame batch), K = D into 3D and
// the feed-forward width, and back.
const std::vector<std::vector<int64_t>> kShapes = {
    {32, 768, 256}, {32, 1024, 256}, {32, 256, 1024}, {1024, 768, 256}, {1024, 1024, 256}, {1024, 256, 1024}};

void setFlops(benchmark::State& state, int64_t m, int64_t n, int64_t k)
{
    state.counters["GFLOPs"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2.0 * m * n * k * 1e-9,
                                                  benchmark::Counter::kIsRate);
}

void BM_GemmPacked(benchmark::State& state)
{
    const int m = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    const int level = bestLevel();
    const auto a = kv6::test::nn::noise(static_cast<std::size_t>(m) * k, 1);
    auto w = kv6::test::nn::noise(static_cast<std::size_t>(n) * k, 2);
    std::vector<float> scratch(w.size());
    packColumnTiles(w.data(), n, k, scratch.data());
    const auto bias = kv6::test::nn::noise(static_cast<std::size_t>(n), 3);
    std::vector<float> c(static_cast<std::size_t>(m) * n);
    for (auto _ : state) {
        linearInline(level, c.data(), a.data(), w.data(), bias.data(), m, k, n);
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel("level " + std::to_string(level));
    setFlops(state, m, n, k);
}
BENCHMARK(BM_GemmPacked)->ArgNames({"M", "N", "K"})->Args(kShapes[0])->Args(kShapes[1])->Args(kShapes[2])
    ->Args(kShapes[3])->Args(kShapes[4])->Args(kShapes[5]);

void BM_GemmOpenBlas(benchmark::State& state)
{
    const int m = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    const auto a = kv6::test::nn::noise(static_cast<std::size_t>(m) * k, 1);
    const auto w = kv6::test::nn::noise(static_cast<std::size_t>(n) * k, 2);
    const auto bias = kv6::test::nn::noise(static_cast<std::size_t>(n), 3);
    std::vector<float> c(static_cast<std::size_t>(m) * n);
    for (auto _ : state) {
        // The same product as level 0: bias preloaded, beta 1.
        for (int i = 0; i < m; ++i)
            std::copy(bias.begin(), bias.end(), c.begin() + static_cast<std::ptrdiff_t>(i) * n);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, w.data(), k, 1.0f, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    setFlops(state, m, n, k);
}
BENCHMARK(BM_GemmOpenBlas)->ArgNames({"M", "N", "K"})->Args(kShapes[0])->Args(kShapes[1])->Args(kShapes[2])
    ->Args(kShapes[3])->Args(kShapes[4])->Args(kShapes[5]);

void emptyBody(void*, std::int32_t, std::int32_t, std::int32_t) {}

// One empty job over P items with P participants. Spinning: jobs back to back, the
// workers still in their 200 us spin. Asleep: 2 ms between jobs, so every worker is woken
// through its condition variable.
void BM_PoolDispatch(benchmark::State& state)
{
    const int participants = static_cast<int>(state.range(0));
    const bool asleep = state.range(1) != 0;
    WorkerPool pool(participants - 1);
    pool.run(participants, participants, &emptyBody, nullptr);
    for (auto _ : state) {
        if (asleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        pool.run(participants, participants, &emptyBody, nullptr);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_PoolDispatch)
    ->ArgNames({"P", "asleep"})
    ->ArgsProduct({{2, 3, 4, 5, 6, 7, 8}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// Each of these waits 2 ms first, which the manual time leaves out: a fixed count.
BENCHMARK(BM_PoolDispatch)
    ->ArgNames({"P", "asleep"})
    ->ArgsProduct({{2, 3, 4, 5, 6, 7, 8}, {1}})
    ->UseManualTime()
    ->Iterations(250)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
