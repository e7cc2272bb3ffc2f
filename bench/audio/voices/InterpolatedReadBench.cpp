// Windowed-sinc reads of the sample voices at 48 kHz, in stereo positions per second.
//
// BM_BlockRead/<path>/<quality>: interpolatedReadBlock over 64 positions per call. Path 0
//   shared row (unit step, one fraction), 1 groups of four (step 0.93: every position its own
//   row), 2 fallback (positions whose windows reach past the data), 3 decimating (step 2.5).
// BM_ScalarRead/<path>/<quality>: the same positions read one at a time with a plain scalar
//   windowed-sinc read over the same kernel tables (row interpolated per read, clamped taps,
//   double sums): the baseline the block paths are measured against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/voices/InterpolatedRead.h"

namespace {

using namespace kv6::render;

constexpr std::int64_t kFrames = 48000;

struct Material {
    std::vector<float> left;
    std::vector<float> right;
    Material() : left(kFrames), right(kFrames)
    {
        for (std::int64_t i = 0; i < kFrames; ++i) {
            left[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.031 * static_cast<double>(i)));
            right[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(0.017 * static_cast<double>(i)));
        }
    }
};

const Material& material()
{
    static const Material m;
    return m;
}

struct Path {
    double step;
    double start;
    double fraction;
};

Path pathOf(int path)
{
    switch (path) {
    case 0: return {1.0, 100.0, 0.37};
    case 1: return {0.93, 100.0, 0.011};
    case 2: return {1.0, -20.0, 0.37};  // the windows reach past the start of the data
    default: return {2.5, 100.0, 0.3};
    }
}

// Positions of one 64-frame block at block b.
void positionsFor(const Path& p, std::int64_t b, double* out)
{
    // The fallback case stays at the data's start; the others move through the data.
    const double spread = p.start < 0.0 ? 0.0 : 64.0 * std::min(p.step, 1.0);
    const double base = p.start + p.fraction + static_cast<double>(b % 64) * spread;
    for (int i = 0; i < 64; ++i)
        out[i] = base + p.step * i;
}

// A plain scalar windowed-sinc read: the kernel row interpolated per read, every tap
// clamped into the data, summed in double.
float scalarRead(const KernelTable& t, double position, const float* data, std::int64_t n)
{
    position = std::clamp(position, 0.0, static_cast<double>(n - 1));
    const auto i = static_cast<std::int64_t>(position);
    const double f = position - static_cast<double>(i);
    const double s = f * kKernelPhases;
    const int r = std::min(static_cast<int>(s), kKernelPhases - 1);
    const auto w = static_cast<float>(s - r);
    double sum = 0.0;
    for (int k = 0; k < t.taps; ++k) {
        const float weight = t.row(r)[k] + (t.row(r + 1)[k] - t.row(r)[k]) * w;
        const std::int64_t at = std::clamp<std::int64_t>(i - t.half + 1 + k, 0, n - 1);
        sum += static_cast<double>(weight) * data[at];
    }
    return static_cast<float>(sum);
}

void BM_BlockRead(benchmark::State& state)
{
    prepareKernelTables();
    const Material& m = material();
    const Path p = pathOf(static_cast<int>(state.range(0)));
    const ReadCursor cursor{0.0, p.step, static_cast<std::uint8_t>(state.range(1))};
    double positions[64];
    float outL[64];
    float outR[64];
    std::int64_t b = 0;
    for (auto _ : state) {
        positionsFor(p, b++, positions);
        interpolatedReadBlock(cursor, m.left.data(), kFrames, m.right.data(), kFrames, positions, outL, outR, 64);
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_ScalarRead(benchmark::State& state)
{
    prepareKernelTables();
    const Material& m = material();
    const Path p = pathOf(static_cast<int>(state.range(0)));
    const KernelTable& table = kernelTables(static_cast<std::uint8_t>(state.range(1)));
    const ReadCursor cursor{0.0, p.step, static_cast<std::uint8_t>(state.range(1))};
    double positions[64];
    float outL[64];
    float outR[64];
    std::int64_t b = 0;
    for (auto _ : state) {
        positionsFor(p, b++, positions);
        for (int i = 0; i < 64; ++i) {
            if (p.step > 1.0) {  // decimating: the single read is the scalar form
                ReadCursor c = cursor;
                c.position = positions[i];
                outL[i] = interpolatedRead(c, m.left.data(), kFrames);
                outR[i] = interpolatedRead(c, m.right.data(), kFrames);
            } else {
                outL[i] = scalarRead(table, positions[i], m.left.data(), kFrames);
                outR[i] = scalarRead(table, positions[i], m.right.data(), kFrames);
            }
        }
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

BENCHMARK(BM_BlockRead)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
BENCHMARK(BM_ScalarRead)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace
