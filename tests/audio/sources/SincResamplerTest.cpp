/*
 * Compares the table-driven resampler with a slow filter that computes its weights afresh, and
 * with itself when the input is cut up differently. One-shot conversion is checked for length,
 * accuracy and gain. The streaming form follows a fixed order: reset, an optional prime with
 * earlier input, process for each chunk, then render up to outputsCovering for the outputs that
 * reach past the end. Chunked and primed runs must line up with a single pass, since streamed
 * tails are joined to separately converted heads.
 */
#include "audio/sources/SincResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace kv6::core {
namespace {

// Repeatable values from -1 to just under 1; the same seed gives the same input.
std::vector<float> noise(std::size_t n, std::uint32_t seed = 1)
{
    std::vector<float> v(n);
    std::uint32_t x = seed;
    for (auto& s : v) {
        x = 1664525u * x + 1013904223u;
        s = static_cast<float>((x >> 8) * (1.0 / 8388608.0) - 1.0);
    }
    return v;
}

// The filter written out directly: every weight computed from the formula.
std::vector<double> directSinc(const std::vector<float>& in, int from, int to, int taps, std::int64_t outputs)
{
    // Reduces the rates to m input steps per l output steps: 44100 to 48000 gives m = 147 and l =
    // 160.
    const int g = std::gcd(from, to);
    const std::int64_t m = from / g;
    const std::int64_t l = to / g;
    // When the rate goes down, the cut-off drops to the new rate's share, 147 / 160 = 0.91875 for
    // 48000 to 44100, so that content the output cannot hold is filtered out instead of folding
    // back.
    const double cutoff = l < m ? static_cast<double>(l) / m : 1.0;
    const int h = taps / 2;
    std::vector<double> y(static_cast<std::size_t>(outputs));
    for (std::int64_t j = 0; j < outputs; ++j) {
        // Output j lies at input position j * m / l, split into a whole part i and a fraction f
        // with integers so that no rounding builds up. For 147 / 160 and j = 2 the position is 294
        // / 160, so i = 1 and f = 134 / 160 = 0.8375.
        const std::int64_t i = j * m / l;
        const double f = static_cast<double>(j * m % l) / l;
        double acc = 0, norm = 0;
        for (int k = 0; k < taps; ++k) {
            // With 64 taps the window covers inputs i - 31 to i + 32, and the kernel gets the
            // distance of each from the exact position.
            const double w = sincKernel(k - h + 1 - f, cutoff, taps);
            // Summed before the range check, so inputs beyond either end count as silence and the
            // output fades there. Adding only the weights in range would raise the gain at the
            // ends.
            norm += w;
            const std::int64_t idx = i - h + 1 + k;
            if (idx >= 0 && idx < static_cast<std::int64_t>(in.size()))
                acc += w * in[static_cast<std::size_t>(idx)];
        }
        y[static_cast<std::size_t>(j)] = acc / norm;
    }
    return y;
}

TEST(ResampleSamples, OutputCounts)
{
    // The expected length is in * to / from rounded up: 100 * 160 / 147 = 108.8 gives 109, and 11
    // / 2 = 5.5 gives 6.
    const struct {
        int from, to;
        std::size_t in, out;
    } cases[] = {
        {44100, 48000, 100, 109}, {48000, 44100, 160, 147}, {44100, 88200, 10, 20},
        {96000, 48000, 11, 6},    {44100, 44100, 37, 37},   {48000, 44100, 0, 0},
    };
    for (const auto& c : cases) {
        auto in = noise(c.in);
        std::vector<float> out;
        resampleSamples(out, in.data(), in.size(), c.from, c.to, 64);
        EXPECT_EQ(out.size(), c.out) << c.from << "->" << c.to << " n=" << c.in;
    }
    // Holds a value beforehand, so an empty result proves that old content is cleared. The source
    // rate of 0 and the null input must not be used.
    std::vector<float> out {1.0f};
    resampleSamples(out, nullptr, 0, 0, 48000, 64);
    EXPECT_TRUE(out.empty());
}

TEST(ResampleSamples, EqualRatesCopy)
{
    const auto in = noise(500);
    std::vector<float> out;
    resampleSamples(out, in.data(), in.size(), 48000, 48000, 64);
    EXPECT_EQ(out, in);
}

TEST(ResampleSamples, MatchesDirectWindowedSinc)
{
    const struct {
        int from, to, taps;
        double tolerance;
    } cases[] = {
        {44100, 48000, 64, 2e-5},  // exact phases, upsampling
        {48000, 44100, 64, 2e-5},  // exact phases, downsampling: lowered cut-off
        {96000, 44100, 32, 2e-5},
        {44100, 44101, 64, 2e-4},  // 44101 output phases: interpolated table
    };
    const auto in = noise(3000, 7);
    for (const auto& c : cases) {
        std::vector<float> out;
        resampleSamples(out, in.data(), in.size(), c.from, c.to, c.taps);
        // Takes its length from the result under test; whether that length is right is settled by
        // the count cases above.
        const auto expected = directSinc(in, c.from, c.to, c.taps, static_cast<std::int64_t>(out.size()));
        // Collects the largest error, so a failing rate pair is reported once instead of for
        // thousands of samples.
        double worst = 0;
        for (std::size_t j = 0; j < out.size(); ++j)
            worst = std::max(worst, std::fabs(out[j] - expected[j]));
        EXPECT_LT(worst, c.tolerance) << c.from << "->" << c.to;
    }
}

TEST(ResampleSamples, DirectCurrentKeepsUnityGainAwayFromTheEnds)
{
    for (const auto& [from, to] : {std::pair {44100, 48000}, {48000, 44100}, {44100, 44101}, {22050, 96000}}) {
        // A constant input shows the sum of the weights directly: if a phase were not normalised,
        // its outputs would stray from 1.
        std::vector<float> in(4000, 1.0f), out;
        resampleSamples(out, in.data(), in.size(), from, to, 64);
        // Outputs whose 64-tap window lies wholly inside the input.
        const double ratio = static_cast<double>(to) / from;
        // The window reaches 31 inputs back and 32 ahead, so with 4000 inputs the whole position
        // must lie between 31 and 3967. For 44100 to 48000 the loop runs from output 35 up to, but
        // not including, 4317.
        const auto first = static_cast<std::size_t>(std::ceil(32 * ratio));
        const auto last = static_cast<std::size_t>((in.size() - 33) * ratio);
        for (std::size_t j = first; j < last; ++j)
            ASSERT_NEAR(out[j], 1.0, 1e-3) << from << "->" << to << " at " << j;
    }
}

TEST(SincResampler, ChunkedProcessEqualsOneCall)
{
    const auto in = noise(5000, 3);
    SincResampler whole;
    whole.reset(44100, 48000, 64);
    std::vector<float> expected;
    whole.process(expected, in.data(), in.size());
    // process holds back outputs whose window reaches past the input so far. render appends them,
    // treating the missing input as silence.
    whole.render(expected, whole.outputsCovering(static_cast<std::int64_t>(in.size())));

    SincResampler chunked;
    chunked.reset(44100, 48000, 64);
    std::vector<float> got, piece;
    // Mixes chunks of one sample, which may complete no output, with chunks longer than the
    // filter.
    const std::size_t steps[] = {1, 7, 64, 300, 1, 999};
    for (std::size_t pos = 0, k = 0; pos < in.size(); ++k) {
        const std::size_t n = std::min(steps[k % 6], in.size() - pos);
        chunked.process(piece, in.data() + pos, n);
        got.insert(got.end(), piece.begin(), piece.end());
        pos += n;
    }
    chunked.render(got, chunked.outputsCovering(static_cast<std::int64_t>(in.size())));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t j = 0; j < got.size(); ++j)
        ASSERT_EQ(got[j], expected[j]) << j;
    // Only the history the next output needs is kept.
    EXPECT_LE(chunked.buffered.size(), static_cast<std::size_t>(chunked.taps + 2));
}

TEST(SincResampler, PrimedHistoryContinuesAWholeResample)
{
    // A tail started at a chunk boundary (a multiple of inFactor input samples)
    // with the previous taps primed as history gives the same outputs as the
    // whole buffer resampled in one go.
    const auto in = noise(4000, 11);
    std::vector<float> whole;
    resampleSamples(whole, in.data(), in.size(), 44100, 48000, 64);

    // 1470 inputs are ten whole blocks, so output 1600 falls exactly on input 1470 and a fresh
    // resampler, starting at phase zero, has the right phase. Any other split would shift the tail
    // by part of a sample.
    const std::size_t split = 147 * 10;  // inFactor for 44.1 -> 48 kHz is 147
    SincResampler tail;
    tail.reset(44100, 48000, 64);
    // The 64 inputs before the split; without them the first outputs would see silence on their
    // left side.
    tail.prime(in.data() + split - 64, 64);
    std::vector<float> got;
    tail.process(got, in.data() + split, in.size() - split);
    tail.render(got, tail.outputsCovering(static_cast<std::int64_t>(in.size() - split)));
    // 1470 * 160 / 147 = 1600 outputs belong to the part before the split. The remaining 2530
    // inputs give 2754, which together make the 4354 of the whole run.
    const std::size_t offset = split * 160 / 147;
    ASSERT_EQ(offset + got.size(), whole.size());
    for (std::size_t j = 0; j < got.size(); ++j)
        ASSERT_NEAR(got[j], whole[offset + j], 1e-6) << j;
}

TEST(SincResampler, ResetStateAndSharedTables)
{
    SincResampler a, b;
    // An odd tap count is raised to the next even one, so 63 becomes 64 with 32 on each side.
    a.reset(88200, 44100, 63);
    EXPECT_EQ(a.taps, 64);
    EXPECT_EQ(a.halfTaps, 32);
    EXPECT_EQ(a.inFactor, 2);
    EXPECT_EQ(a.outFactor, 1);
    EXPECT_EQ(a.passThrough, 0);
    EXPECT_EQ(a.exactPhase, 1);
    EXPECT_EQ(a.used, 0);
    b.reset(44100 * 2, 22050 * 2, 64);
    // Same ratio and, after rounding, the same tap count, so both resamplers point to one table
    // instead of building two.
    EXPECT_EQ(a.table.get(), b.table.get());

    std::vector<float> out;
    const float one = 1.0f;
    a.process(out, &one, 1);
    EXPECT_EQ(a.used, 1);
    EXPECT_EQ(a.totalInput, 1);

    SincResampler c;
    c.reset(48000, 48000, 64);
    EXPECT_EQ(c.passThrough, 1);
    // With equal rates samples are copied and no table is needed.
    EXPECT_EQ(c.table, nullptr);
    // The same object is reset again for rates with no common divisor. 44101 phases are too many
    // to tabulate exactly, so a fixed number of steps is interpolated, and the extra row gives the
    // last step a neighbour.
    c.reset(44100, 44101, 32);
    EXPECT_EQ(c.exactPhase, 0);
    EXPECT_EQ(c.table->rows, kInterpolatedPhaseSteps + 1);
    // Zero outputs have been asked for in total, so nothing is added.
    EXPECT_EQ(c.render(out, 0), 0u);
}

}  // namespace
}  // namespace kv6::core
