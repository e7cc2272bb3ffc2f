// Time and memory of one `match` call on generated kits and on worst cases.
#include "KitGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

// Heap bytes in use and their high-water mark, for the memory figures. Only
// counted while `counting` is set (the memory benchmark), so that the timed
// benchmarks measure the engine's allocations and not the counting of them.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<std::int64_t> allocations{0};

void* track(void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    if (!counting.load(std::memory_order_relaxed))
        return p;
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
    const auto now = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    auto peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void* counted(std::size_t size) { return track(std::malloc(size == 0 ? 1 : size)); }

// Over-aligned blocks (the engine's arena takes its blocks this way).
void* countedAligned(std::size_t size, std::align_val_t align)
{
    const auto a = static_cast<std::size_t>(align);
    return track(std::aligned_alloc(a, (size + a - 1) / a * a));
}

void uncounted(void* p) noexcept
{
    if (p == nullptr)
        return;
    if (counting.load(std::memory_order_relaxed))
        liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void* operator new(std::size_t size, std::align_val_t align) { return countedAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAligned(size, align); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

namespace rm = kv6::ui::zemedit::logic::roommatch;
using roommatch_test::kKitStyles;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void runMatch(benchmark::State& state, const rm::MatchInput& input)
{
    for (auto _ : state) {
        auto review = rm::match(input);
        benchmark::DoNotOptimize(review);
    }
    state.counters["samples"] = static_cast<double>(input.samples.size());
}

void GeneratedKit(benchmark::State& state)
{
    const auto input = roommatch_test::generateKit(7, static_cast<std::size_t>(state.range(0)));
    runMatch(state, input);
}
BENCHMARK(GeneratedKit)->Arg(100)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Every naming style over seeds 1..range(1), each kit timed on its own and
// kept at its best over the iterations (the run least disturbed by other
// work on the machine); the counters are the median and the worst kit, in ms,
// and the label names the worst kit (style/seed). A kit's time is the CPU time
// of this thread, so time spent waiting for a core on a busy machine does not
// count; the iteration time is the wall time.
void KitSpread(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto seeds = static_cast<unsigned>(state.range(1));
    struct Kit {
        std::string name;
        rm::MatchInput input;
        double best = 1e300;
    };
    std::vector<Kit> kits;
    for (const auto& style : kKitStyles)
        for (unsigned seed = 1; seed <= seeds; ++seed)
            kits.push_back({std::string(style.name) + "/" + std::to_string(seed),
                            roommatch_test::generateKit(seed, size, true, style)});
    for (auto _ : state) {
        double total = 0;
        for (auto& kit : kits) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuMs();
            auto review = rm::match(kit.input);
            benchmark::DoNotOptimize(review);
            kit.best = std::min(kit.best, threadCpuMs() - cpuStart);
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        state.SetIterationTime(total / 1000.0);
    }
    std::vector<double> times;
    for (const auto& kit : kits)
        times.push_back(kit.best);
    std::sort(times.begin(), times.end());
    const auto worst = std::max_element(kits.begin(), kits.end(), [](const Kit& a, const Kit& b) { return a.best < b.best; });
    state.counters["kits"] = static_cast<double>(kits.size());
    state.counters["median_ms"] = (times[(times.size() - 1) / 2] + times[times.size() / 2]) / 2;
    state.counters["worst_ms"] = worst->best;
    // Each style's median, so that a change that helps one naming style and
    // costs another shows.
    for (std::size_t s = 0; s < std::size(kKitStyles); ++s) {
        std::vector<double> own;
        for (std::size_t k = s * seeds; k < (s + 1) * seeds; ++k)
            own.push_back(kits[k].best);
        std::sort(own.begin(), own.end());
        state.counters[std::string(kKitStyles[s].name) + "_ms"] = (own[(own.size() - 1) / 2] + own[own.size() / 2]) / 2;
    }
    state.SetLabel("worst " + worst->name);
}
BENCHMARK(KitSpread)->Args({1000, 8})->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// One pass: 48 calls of a second or more each.
BENCHMARK(KitSpread)->Args({20000, 8})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap of one call on 20,000 samples: the most it holds beyond its input, and
// what it still holds after several calls (0: nothing grows).
void MemoryOfOneCall(benchmark::State& state)
{
    const auto& style = kKitStyles[static_cast<std::size_t>(state.range(0))];
    const auto input = roommatch_test::generateKit(static_cast<unsigned>(state.range(1)), 20000, true, style);
    double peak = 0;
    std::int64_t afterFirst = 0, afterLast = 0;
    int calls = 0;
    // The input was made before counting began and is not freed by a call,
    // so every byte counted below is the call's own.
    counting.store(true);
    allocations.store(0);
    for (auto _ : state) {
        const auto before = liveBytes.load();
        peakBytes.store(before);
        {
            auto review = rm::match(input);
            benchmark::DoNotOptimize(review);
        }
        peak = std::max(peak, static_cast<double>(peakBytes.load() - before));
        (calls++ == 0 ? afterFirst : afterLast) = liveBytes.load();
    }
    counting.store(false);
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    state.counters["growth_bytes"] = calls > 1 ? static_cast<double>(afterLast) - static_cast<double>(afterFirst) : 0.0;
    state.counters["heap_allocs_per_call"] = calls > 0 ? static_cast<double>(allocations.load()) / calls : 0.0;
    state.SetLabel(style.name);
}
BENCHMARK(MemoryOfOneCall)->Args({0, 7})->Args({5, 3})->Iterations(4)->Unit(benchmark::kMillisecond);

void OneLongSeries(benchmark::State& state)
{
    runMatch(state, roommatch_test::oneLongSeries(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(OneLongSeries)->Arg(500)->Arg(2500)->Unit(benchmark::kMillisecond);

void SixFlexibleWords(benchmark::State& state)
{
    runMatch(state, roommatch_test::sixFlexibleWords(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(SixFlexibleWords)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void LongNames(benchmark::State& state)
{
    runMatch(state, roommatch_test::longNames(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(LongNames)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void RulesAndShiftedSeries(benchmark::State& state)
{
    runMatch(state, roommatch_test::rulesAndShiftedSeries(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(RulesAndShiftedSeries)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
