// The audio side's conversion to and from 44.1 kHz: the interpolation kernel, the input
// low-pass, and a sweep through the whole road (session rate, input ring, rows, session
// rate) against the latency the worker reports.
#include "analysis/rtworker/TestWorkers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6 {
namespace {

using test::PassThroughWorker;

// The conversion's loop sets this processor runs: SSE2, and AVX2 where it has it.
std::vector<int> loopSets()
{
    std::vector<int> sets{0};
    if (kitsense::forceConversionLoopsForTests(1))
        sets.push_back(1);
    kitsense::forceConversionLoopsForTests(-1);
    return sets;
}

// A tap list by the kernel's rule, tap by tap over h = -100..100: taps at |d| >= 100 left
// out; the table index and fraction taken from |d| at the first tap and again at the
// first tap at d >= 0, the index falling by 100 a tap in between and rising after.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};
Taps carriedTaps(float u)
{
    using kitsense::kSincTable;
    Taps out;
    bool positive = false;
    int j = 0;
    float f = 0.0f;
    for (int h = -100; h <= 100; ++h) {
        const float d = 1.0f - u + static_cast<float>(h);
        const float m = std::fabs(d);
        if (!(m < 100.0f))
            continue;
        if (out.weights.empty() || (d >= 0.0f && !positive)) {
            const float scaled = 100.0f * m;
            j = static_cast<int>(scaled);
            f = scaled - static_cast<float>(j);
            positive = d >= 0.0f;
            if (out.weights.empty())
                out.first = h;
        } else {
            j += d < 0.0f ? -100 : 100;
        }
        const float a = kSincTable[static_cast<std::size_t>(j)];
        const float b = kSincTable[static_cast<std::size_t>(j) + 1];
        out.weights.push_back(100.0f / 99.0f * (a + f * (b - a)));
    }
    return out;
}

TEST(RtWorkerConversion, TheKernelTable)
{
    using kitsense::kSincTable;
    struct Row {
        int i;
        float value;
        float tolerance;
    } rows[] = {
        {0, 1.0f, 0.0f},           {1, 0.9998322f, 5e-7f},  {50, 0.6301346f, 5e-7f},
        {100, -0.0099958f, 5e-7f}, {150, -0.2097277f, 5e-7f}, {9800, 2.568e-8f, 5e-11f},
        {9900, 0.0f, 0.0f},        {9901, 0.0f, 0.0f},      {10003, 0.0f, 0.0f},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(kSincTable[static_cast<std::size_t>(r.i)], r.value, r.tolerance) << "T[" << r.i << "]";
    // The weights keep the level: T scaled by 100/99, so the taps of a phase sum to 1.
    constexpr float g = 100.0f / 99.0f;
    EXPECT_EQ(kitsense::sincWeight(0.0f), g);
    EXPECT_NEAR(kitsense::sincWeight(0.505f), g * 0.5f * (kSincTable[50] + kSincTable[51]), 1e-6f);
    EXPECT_EQ(kitsense::sincWeight(100.0f), 0.0f);
    EXPECT_EQ(kitsense::sincWeight(-100.0f), 0.0f);

    // A tap list reaches 200 frames, or 199 where a distance rounds to 100 (h = 100 at
    // distance 101 - u is always out of reach). Its weights are the kernel's with the
    // index and fraction carried from tap to tap, on every loop set to the bit.
    for (const int set : loopSets()) {
        SCOPED_TRACE(set);
        ASSERT_TRUE(kitsense::forceConversionLoopsForTests(set));
        struct Phase {
            float u;
            std::int32_t count;
            int first;
        } phases[] = {
            {0.0f, 199, -100},         // d(99) = 100 is out of reach
            {1e-9f, 199, -100},        // 1 - u rounds to 1: d(-1) = 0 starts the positive side
            {0.25f, 200, -100},        {0.5f, 200, -100}, {0.999f, 200, -100},
            {0.99999994f, 199, -99},   // the largest float below 1: d(-100) rounds to -100
        };
        kitsense::SincTapList list;
        for (const Phase& ph : phases) {
            SCOPED_TRACE(ph.u);
            const std::int32_t n = kitsense::sincTaps(list, 17, ph.u);
            const Taps want = carriedTaps(ph.u);
            ASSERT_EQ(n, ph.count);
            ASSERT_EQ(want.weights.size(), static_cast<std::size_t>(n));
            EXPECT_EQ(want.first, ph.first);
            double sum = 0.0;
            for (std::int32_t k = 0; k < n; ++k) {
                const int h = ph.first + k;
                EXPECT_EQ(list.slots[static_cast<std::size_t>(k)], (17 + h + 100) % 200);
                EXPECT_EQ(list.weights[static_cast<std::size_t>(k)], want.weights[static_cast<std::size_t>(k)]) << "h " << h;
                EXPECT_NEAR(list.weights[static_cast<std::size_t>(k)], kitsense::sincWeight(1.0f - ph.u + static_cast<float>(h)),
                            1e-4f)
                    << "h " << h;
                sum += list.weights[static_cast<std::size_t>(k)];
            }
            EXPECT_NEAR(sum, 1.0, 2e-3) << "unity gain at every phase";
        }
        // The last slot wraps to the first.
        EXPECT_EQ(kitsense::sincTaps(list, 199, 0.25f), 200);
        EXPECT_EQ(list.slots[0], 199);
        EXPECT_EQ(list.slots[1], 0);
    }
    kitsense::forceConversionLoopsForTests(-1);
}

TEST(RtWorkerConversion, TheInputLowPassIsTheDirectSumAcrossBlocks)
{
    // Blocks of lengths around the vector loops' groups, carried from block to block: each
    // output is the sum of taps x input in double, to the bit, on every loop set.
    const kitsense::AntiAliasFilter f = kitsense::designAntiAliasFilter(96000.0);
    const std::int32_t blocks[] = {1, 15, 16, 17, 33, 512, 7};
    std::vector<float> input;
    for (int i = 0; i < 1024; ++i)
        input.push_back(0.5f * std::sin(0.37f * static_cast<float>(i)) + (i % 7 == 0 ? 0.25f : 0.0f));
    for (const int set : loopSets()) {
        SCOPED_TRACE(set);
        ASSERT_TRUE(kitsense::forceConversionLoopsForTests(set));
        kitsense::AntiAliasFir fir;
        fir.prepare(f.taps, 512);
        std::size_t at = 0;
        for (const std::int32_t n : blocks) {
            std::vector<float> out(static_cast<std::size_t>(n));
            fir.process(input.data() + at, out.data(), n);
            for (std::int32_t j = 0; j < n; ++j) {
                double want = 0.0;
                for (std::size_t k = 0; k < f.taps.size(); ++k) {
                    const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(at) + j - static_cast<std::ptrdiff_t>(k);
                    want += static_cast<double>(f.taps[k]) * (x >= 0 ? static_cast<double>(input[static_cast<std::size_t>(x)]) : 0.0);
                }
                ASSERT_EQ(out[static_cast<std::size_t>(j)], static_cast<float>(want)) << "block " << n << " sample " << j;
            }
            at += static_cast<std::size_t>(n);
        }
    }
    kitsense::forceConversionLoopsForTests(-1);
}

TEST(RtWorkerConversion, TheInputLowPassAtTheEdgeRates)
{
    // Each row: the rate, the taps (0: none), half, the filter order e.
    struct Row {
        double rate;
        std::size_t taps;
        std::int32_t half;
    } rows[] = {
        {32000.0, 0, 0},     {44099.0, 0, 0}, {44100.0, 0, 0}, {44101.0, 0, 0},
        {44101.5, 89, 44},   {48000.0, 97, 48}, {96000.0, 193, 96}, {192000.0, 385, 192},
        {384000.0, 769, 384},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        const kitsense::AntiAliasFilter f = kitsense::designAntiAliasFilter(r.rate);
        EXPECT_EQ(f.taps.size(), r.taps);
        EXPECT_EQ(f.half, r.half);
        if (f.taps.empty())
            continue;
        double sum = 0.0;
        for (std::size_t k = 0; k < f.taps.size(); ++k) {
            sum += f.taps[k];
            EXPECT_EQ(f.taps[k], f.taps[f.taps.size() - 1 - k]) << "linear phase";
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    EXPECT_NEAR(kitsense::besselI0(7.5), 268.16131151518937, 1e-9);
    EXPECT_NEAR(kitsense::besselI0(8.0), 427.56411572180474, 1e-9);
}

// The phase of a linear sweep from f0 to f1 Hz over `seconds`, at time t.
double sweepPhase(double t, double f0, double f1, double seconds)
{
    return 2.0 * 3.14159265358979323846 * (f0 * t + 0.5 * (f1 - f0) / seconds * t * t);
}

TEST(RtWorkerConversion, ASweepThroughTheRingsArrivesAtTheReportedLatency)
{
    // Left a sweep, right the same sweep at another level and phase, through input ring
    // and rows at 44.1 kHz and back; what comes out is compared with the sweep itself
    // delayed by the exact (fractional) latency, up to 18 kHz, on every loop set.
    for (const int set : loopSets())
    for (const double rate : {48000.0, 96000.0, 32000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, loop set " << set);
        ASSERT_TRUE(kitsense::forceConversionLoopsForTests(set));
        PassThroughWorker w;
        w.sampleRate.store(rate);
        w.hostBlockSize.store(512);
        w.configure(512, rate);
        w.state.store(Rsc6::Running);
        w.primeOutputRings();
        const double r = rate / 44100.0;
        const double exact = w.primedFrames() * r + 100.0 * r + w.conversion.firHalfLength + 100.0;
        EXPECT_EQ(w.latencySamples(), std::llround(exact));

        const double seconds = 2.0;
        const double top = rate < 44100.0 ? 0.4 * rate : 18000.0;
        const auto frames = static_cast<std::int32_t>(std::lround(seconds * rate)) / 512 * 512;
        const auto at = [&](double t, int ch) {
            if (t < 0.0 || t > seconds)
                return 0.0;
            const double p = sweepPhase(t, 100.0, top, seconds);
            return ch == 0 ? 0.5 * std::sin(p) : 0.3 * std::cos(p + 0.4);
        };
        std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> bufs;
        kitsense::StemBuffers stems{};
        for (int row = 0; row < Rsc6::kStemRows; ++row) {
            bufs[static_cast<std::size_t>(row)].setSize(2, 512);
            stems[static_cast<std::size_t>(row)] = &bufs[static_cast<std::size_t>(row)];
        }
        std::array<std::vector<float>, 2> got;
        for (std::int32_t start = 0; start < frames + 2 * w.latencySamples(); start += 512) {
            juce::AudioBuffer<float> block(2, 512);
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample(ch, i, static_cast<float>(at((start + i) / rate, ch)));
            ASSERT_TRUE(kitsense::feedMainRing(w, block, true));
            test::passInputToRows(w);  // the worker's part: every source gives the input back
            ASSERT_EQ(kitsense::readAllRows(w, stems, 512), Rsc6::kStemRows) << start;
            for (int ch = 0; ch < 2; ++ch) {
                const float* row0 = bufs[0].getReadPointer(ch);
                const float* row6 = bufs[6].getReadPointer(ch);
                for (int i = 0; i < 512; ++i) {
                    ASSERT_EQ(row0[i], row6[i]) << "one tap list serves every row";
                    got[static_cast<std::size_t>(ch)].push_back(row0[i]);
                }
            }
        }
        // The error against the sweep delayed by d samples, relative to the sweep.
        const auto errorAt = [&](double d) {
            double signal = 0.0;
            double error = 0.0;
            for (std::size_t i = 0; i < got[0].size(); ++i) {
                const double t = (static_cast<double>(i) - d) / rate;
                if (t < 0.05 || t > seconds - 0.05)
                    continue;  // the sweep's own ends are not band-limited
                for (int ch = 0; ch < 2; ++ch) {
                    const double want = at(t, ch);
                    const double e = got[static_cast<std::size_t>(ch)][i] - want;
                    signal += want * want;
                    error += e * e;
                }
            }
            return 10.0 * std::log10(error / signal);
        };
        EXPECT_LT(errorAt(exact), -60.0);
        EXPECT_GT(errorAt(exact + 0.25), -30.0) << "a quarter sample off is plainly worse";
    }
    kitsense::forceConversionLoopsForTests(-1);
}

}  // namespace
}  // namespace kv6
