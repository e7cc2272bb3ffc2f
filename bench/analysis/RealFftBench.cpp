/*
 * Times a forward and inverse real FFT pair for several init arguments, on a work buffer filled
 * once before the loop.
 */
#include "analysis/dsp/RealFft.h"

#include <benchmark/benchmark.h>

// Forward plus inverse per iteration, as the partitioned convolver runs them.
static void BM_RealFftRoundTrip(benchmark::State& state)
{
    kv6::dsp::RealFft fft;
    fft.init(static_cast<std::uint32_t>(state.range(0)));
    for (std::size_t i = 0; i < fft.work.size(); ++i)
        fft.work[i] = float(i % 17) * 0.01f;
    // Each iteration starts from what the last left in work, so an unnormalised round trip would
    // grow the values until they overflow.
    const float scale = 1.0f / float(fft.size);
    for (auto _ : state) {
        fft.forward();
        fft.inverse(scale);
        benchmark::DoNotOptimize(fft.work.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fft.size));
}
BENCHMARK(BM_RealFftRoundTrip)->Arg(7)->Arg(10)->Arg(11)->Arg(13)->Arg(14);
