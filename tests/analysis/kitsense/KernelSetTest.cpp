// The second-stage kernel sets: each against a plain reference, and the two sets against
// each other, over layer, dense and spectrum sizes.
#include "analysis/kitsense/KernelSets.h"
#include "support/ReferenceFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kv6::kitsense;
using kv6::kitsense::kitmodels::LayerRecord;

// TheTableAndTheChoice expects chosenKernelSet to agree with this test, so both flags matter: a
// CPU with AVX2 but without FMA counts as an sse2 machine here.
bool avx2Usable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// The order follows the table: entry 0 is in the result on every machine, and entry 1 joins only
// where the CPU can run it. Tests therefore read a result count of 2 as "both sets ran" and can
// compare index 0 with index 1.
std::vector<const KernelSet*> usableSets()
{
    std::vector<const KernelSet*> sets{&kKernelSets[0]};
    if (avx2Usable())
        sets.push_back(&kKernelSets[1]);
    return sets;
}

// The seed fixes the values, so a failure repeats on the next run. They lie in [-scale, scale);
// the exact numbers may differ between standard libraries, because the distribution's algorithm is
// left to the implementation.
std::vector<float> random(std::size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

TEST(KernelSets, TheTableAndTheChoice)
{
    EXPECT_STREQ(kKernelSets[0].name, "sse2");
    EXPECT_STREQ(kKernelSets[1].name, "avx2");
    EXPECT_STREQ(chosenKernelSet().name, avx2Usable() ? "avx2" : "sse2");
    forceKernelSetForTests(&kKernelSets[0]);
    EXPECT_STREQ(chosenKernelSet().name, "sse2");
    // The forced set is shared by the whole process, so it has to be released here. Passing null
    // returns the choice to the CPU test, as the next line checks; without it, later callers of
    // chosenKernelSet in this run would still get entry 0.
    forceKernelSetForTests(nullptr);
    EXPECT_STREQ(chosenKernelSet().name, avx2Usable() ? "avx2" : "sse2");
}

// ---- convolve ----

struct ConvShape {
    std::int32_t inChannels, outChannels, inHeight, stride;
};

// One random convolution layer with its three input frames. The record holds raw pointers into
// this object's own weights and bias, so a copied Layer would still point into the one it was
// copied from.
struct Layer {
    LayerRecord record;
    std::vector<float> weights, bias;
    std::vector<float> frames[3];  // padded: (inHeight + 2) rows of inChannels

    Layer(ConvShape s, unsigned seed)
    {
        record.inChannels = s.inChannels;
        record.outChannels = s.outChannels;
        record.inHeight = s.inHeight;
        record.stride = s.stride;
        // Rounds up, so a last partial step still gives a row: height 9 at stride 2 gives (9 + 1)
        // / 2 = 5, and height 2 at stride 2 gives 1.
        record.outHeight = (s.inHeight + s.stride - 1) / s.stride;
        // The 9 is 3 frames times 3 bands for each pair of input and output channel.
        weights = random(std::size_t(s.outChannels) * 9 * s.inChannels, seed, 0.5f);
        bias = random(std::size_t(s.outChannels), seed + 1, 0.2f);
        record.weights = weights.data();
        record.bias = bias.data();
        for (int t = 0; t < 3; ++t) {
            frames[t] = random(std::size_t(s.inHeight + 2) * s.inChannels, seed + 2 + t);
            // The first and last rows are the zero padding. They let the kernel read three rows
            // for each output row without edge cases: for height 9 at stride 2, output row 4 reads
            // rows 8, 9 and 10, and row 10 is the padding.
            std::fill(frames[t].begin(), frames[t].begin() + s.inChannels, 0.0f);
            std::fill(frames[t].end() - s.inChannels, frames[t].end(), 0.0f);
        }
    }

    std::vector<double> reference() const
    {
        const LayerRecord& l = record;
        std::vector<double> out(std::size_t(l.outHeight) * l.outChannels);
        for (int y = 0; y < l.outHeight; ++y)
            for (int o = 0; o < l.outChannels; ++o) {
                // The sum runs in double, so its rounding is negligible beside a kernel's. Weights
                // are laid out by frame, input channel, band and then output channel, the last
                // varying fastest: with 8 inputs and 16 outputs, t = 1, c = 2, f = 1, o = 5 is ((8
                // + 2) * 3 + 1) * 16 + 5 = 501. Frames are laid out by band, then channel.
                double s = bias[std::size_t(o)];
                for (int t = 0; t < 3; ++t)
                    for (int f = 0; f < 3; ++f)
                        for (int c = 0; c < l.inChannels; ++c)
                            s += double(weights[std::size_t(((t * l.inChannels + c) * 3 + f) * l.outChannels + o)]) *
                                 frames[t][std::size_t((l.stride * y + f) * l.inChannels + c)];
                // The argument order matters for a NaN sum: std::max returns its first argument
                // when the comparison is false, so NaN becomes 0 here, as ANaNSumGivesZero demands
                // of the kernels.
                out[std::size_t(y * l.outChannels + o)] = std::max(0.0, s);
            }
        return out;
    }

    // The output plus 64 canaries after it.
    std::vector<float> run(const KernelSet& set) const
    {
        // The output cells start at the marker too. No sum of these shapes can come near 12345, so
        // a cell that a kernel forgets to store fails the comparison with the reference.
        std::vector<float> out(std::size_t(record.outHeight) * record.outChannels + 64, 12345.0f);
        set.convolve(record, frames[0].data(), frames[1].data(), frames[2].data(), out.data());
        return out;
    }
};

class Convolve : public ::testing::TestWithParam<ConvShape> {};

TEST_P(Convolve, MatchesTheReferenceInEverySet)
{
    const Layer layer(GetParam(), 40);
    const std::vector<double> want = layer.reference();
    std::vector<std::vector<float>> results;
    for (const KernelSet* set : usableSets()) {
        SCOPED_TRACE(set->name);
        const std::vector<float> got = layer.run(*set);
        // The tolerance is relative with an absolute floor, since rectified outputs are often
        // exactly 0: a wanted 0 allows 1e-5, a wanted 3 allows 4e-5.
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-5 * (1.0 + std::abs(want[i]))) << i;
        for (std::size_t i = want.size(); i < got.size(); ++i)
            ASSERT_EQ(got[i], 12345.0f) << "stored past the output at " << i;
        results.push_back(got);
    }
    // This is stricter than the two reference checks together: two sets that each pass but err in
    // opposite directions could differ by twice this tolerance.
    if (results.size() == 2) {
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(results[0][i], results[1][i], 1e-5 * (1.0 + std::abs(want[i])));
    }
}

INSTANTIATE_TEST_SUITE_P(
    KernelSets, Convolve,
    ::testing::Values(ConvShape{1, 8, 16, 1},    // a first layer
                      ConvShape{8, 16, 16, 2},   // stride 2
                      ConvShape{16, 24, 7, 1},   // 24 channels: 16 + 8 (avx2), 8 + 8 + 8 (sse2)
                      ConvShape{8, 8, 1, 1},     // outHeight 1
                      ConvShape{8, 8, 2, 2},     // outHeight 1 by stride
                      ConvShape{3, 40, 9, 2},    // rows past a block of 4
                      ConvShape{32, 64, 64, 1},  // the representative middle layer
                      ConvShape{8, 512, 3, 1}));

TEST(Convolve, ANaNSumGivesZero)
{
    // At stride 1, output row y reads padded rows y to y + 2, and band 0 is padded row 1. Each of
    // the 16 output channels sums over input channel 2, so the NaN reaches all of them in the
    // first two rows.
    Layer layer(ConvShape{4, 16, 6, 1}, 3);
    layer.frames[2][std::size_t(1 * 4 + 2)] = std::numeric_limits<float>::quiet_NaN();  // band 0, channel 2
    for (const KernelSet* set : usableSets()) {
        const std::vector<float> got = layer.run(*set);
        for (int y = 0; y < 2; ++y)  // rows 0 and 1 read band 0
            for (int o = 0; o < 16; ++o)
                EXPECT_EQ(got[std::size_t(y * 16 + o)], 0.0f) << set->name;
    }
}

// ---- denseForward ----

struct DenseShape {
    std::int32_t in, out;
};

class DenseForward : public ::testing::TestWithParam<DenseShape> {};

TEST_P(DenseForward, MatchesTheReferenceInEverySet)
{
    const DenseShape s = GetParam();
    // A negative input count must be clamped before the cast, or it would become a huge vector
    // size. For counts of 0 and -1, x and w are then empty and the kernel has nothing to read from
    // them.
    const std::vector<float> x = random(std::size_t(std::max(s.in, 0)), 1);
    const std::vector<float> w = random(std::size_t(std::max(s.in, 0)) * std::size_t(s.out), 2, 0.5f);
    const std::vector<float> b = random(std::size_t(s.out), 3);
    for (const KernelSet* set : usableSets()) {
        SCOPED_TRACE(set->name);
        std::vector<float> y(std::size_t(s.out) + 16, 777.0f);
        set->denseForward(x.data(), s.in, w.data(), b.data(), s.out, y.data());
        for (int o = 0; o < s.out; ++o) {
            double want = b[std::size_t(o)];
            for (int i = 0; i < s.in; ++i)
                want += double(x[std::size_t(i)]) * w[std::size_t(i) * std::size_t(s.out) + std::size_t(o)];
            // With no inputs nothing is added to the bias, so the result must equal it exactly,
            // without a tolerance.
            if (s.in <= 0)
                EXPECT_EQ(y[std::size_t(o)], b[std::size_t(o)]);
            else
                EXPECT_NEAR(y[std::size_t(o)], want, 1e-5 * (1.0 + std::abs(want))) << o;
        }
        for (std::size_t i = std::size_t(s.out); i < y.size(); ++i)
            ASSERT_EQ(y[i], 777.0f);
    }
}

// Output counts such as 3, 5, 9 and 71 are not multiples of 4 or 8, so a kernel that works in
// groups must also handle a remainder.
INSTANTIATE_TEST_SUITE_P(KernelSets, DenseForward,
                         ::testing::Values(DenseShape{0, 5}, DenseShape{-1, 9}, DenseShape{7, 3}, DenseShape{16, 4},
                                           DenseShape{16, 8}, DenseShape{33, 64}, DenseShape{128, 384},
                                           DenseShape{5, 100}, DenseShape{1024, 128}, DenseShape{3, 71}));

// ---- powerSpectrum ----

std::vector<double> referencePower(const std::vector<float>& frame, const std::vector<float>& window)
{
    const std::size_t n = frame.size();
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = double(frame[i]) * window[i];
    kv6::test::referenceFft(a);
    // The spectrum of a real frame is symmetric, so bins 0 to n / 2 hold all of it: 257 values for
    // 512 samples.
    std::vector<double> p(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
        p[k] = std::norm(a[k]);
    return p;
}

std::vector<float> runPower(const KernelSet& set, const FftTables& fft, const std::vector<float>& window,
                            const std::vector<float>& frame)
{
    const std::size_t n = frame.size();
    // The work arrays hold n / 2 values each, and power gets 8 guard cells beyond its n / 2 + 1
    // bins. A squared magnitude is never negative, so -1 cannot be mistaken for a result.
    std::vector<float> re(n / 2), im(n / 2), power(n / 2 + 1 + 8, -1.0f);
    set.powerSpectrum(fft, window.data(), frame.data(), re.data(), im.data(), power.data());
    for (std::size_t i = n / 2 + 1; i < power.size(); ++i)
        EXPECT_EQ(power[i], -1.0f);
    power.resize(n / 2 + 1);
    return power;
}

class PowerSpectrum : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(PowerSpectrum, EqualsTheSquaredDft)
{
    const std::int32_t n = GetParam();
    FftTables fft;
    buildFftTables(n, fft);
    const std::vector<float> frame = random(std::size_t(n), 9);
    std::vector<float> window(static_cast<std::size_t>(n));
    // A periodic Hann window: dividing by n rather than n - 1 puts the value 1 exactly at n / 2.
    for (std::int32_t i = 0; i < n; ++i)
        window[std::size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
    const std::vector<double> want = referencePower(frame, window);
    double top = 0.0;
    for (const double p : want)
        top = std::max(top, p);
    std::vector<std::vector<float>> got;
    for (const KernelSet* set : usableSets()) {
        SCOPED_TRACE(set->name);
        got.push_back(runPower(*set, fft, window, frame));
        // Float rounding from the strongest bins spreads into weak ones, so the tolerance has a
        // part scaled by the largest power besides the relative part.
        for (std::size_t k = 0; k < want.size(); ++k)
            ASSERT_NEAR(got.back()[k], want[k], 2e-6 * top + 1e-4 * want[k]) << k;
    }
    if (got.size() == 2) {
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(got[0][k], got[1][k], 2e-6 * top + 1e-4 * want[k]) << k;
    }
}

TEST_P(PowerSpectrum, AConstantFrameHasOnlyItsDcValue)
{
    const std::int32_t n = GetParam();
    FftTables fft;
    buildFftTables(n, fft);
    // The window must be flat here, because a Hann window would move part of the constant's energy
    // into bin 1.
    const std::vector<float> ones(std::size_t(n), 1.0f);
    const std::vector<float> frame(std::size_t(n), 0.25f);
    // The DC bin is the squared sum of the frame: for 512 samples, (512 * 0.25) squared is 16384.
    const double dc = double(n) * 0.25 * double(n) * 0.25;
    for (const KernelSet* set : usableSets()) {
        const std::vector<float> p = runPower(*set, fft, ones, frame);
        EXPECT_NEAR(p[0], dc, dc * 1e-6) << set->name;
        for (std::size_t k = 1; k < p.size(); ++k)
            ASSERT_NEAR(p[k], 0.0, dc * 1e-9) << set->name << " " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, PowerSpectrum, ::testing::Values(512, 1024, 2048, 4096, 8192, 16384),
                         [](const auto& param) { return std::to_string(param.param); });

TEST(PowerSpectrum, SmallSizesMatchAPlainDft)
{
    // 8 points (the combined first two stages alone), 16 (one stage of size 8), 64 (the
    // smallest size a set may name) and 512 (the smallest a valid set has).
    for (const std::int32_t n : {8, 16, 64, 512}) {
        FftTables fft;
        buildFftTables(n, fft);
        const std::vector<float> frame = random(std::size_t(n), 2);
        const std::vector<float> ones(std::size_t(n), 1.0f);
        for (const KernelSet* set : usableSets()) {
            const std::vector<float> got = runPower(*set, fft, ones, frame);
            for (std::int32_t k = 0; k <= n / 2; ++k) {
                // Taking k * t modulo n keeps the angle within one turn and exact before it
                // becomes a double. The largest product, 256 * 511, fits easily in 32 bits.
                std::complex<double> x = 0.0;
                for (std::int32_t t = 0; t < n; ++t)
                    x += double(frame[std::size_t(t)]) * std::polar(1.0, -2.0 * M_PI * double(k * t % n) / double(n));
                EXPECT_NEAR(got[std::size_t(k)], std::norm(x), 1e-4 * (1.0 + std::norm(x))) << n << " " << k;
            }
        }
    }
}

TEST(FftTables, Sizes)
{
    // One object is refilled from large sizes down to small ones, so entries left over from an
    // earlier build would show up in the size checks.
    FftTables fft;
    buildFftTables(512, fft);
    EXPECT_EQ(fft.stageCos.size(), 252u);  // 4 + 8 + 16 + 32 + 64 + 128
    EXPECT_EQ(fft.stageSin.size(), 252u);
    EXPECT_EQ(fft.postCos.size(), 257u);
    EXPECT_EQ(fft.postCos[0], 1.0f);
    EXPECT_EQ(fft.postSin[0], 0.0f);
    EXPECT_EQ(fft.bitReverse.size(), 256u);
    buildFftTables(16384, fft);
    EXPECT_EQ(fft.stageCos.size(), 8188u);
    EXPECT_EQ(fft.postSin.size(), 8193u);
    buildFftTables(16, fft);
    // Eight entries with their three index bits reversed: 1 (001) becomes 4 (100), and 3 (011)
    // becomes 6 (110).
    EXPECT_EQ(fft.bitReverse, (std::vector<std::int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    EXPECT_EQ(fft.stageCos.size(), 4u);  // the one stage of size 8
    buildFftTables(8, fft);
    EXPECT_TRUE(fft.stageCos.empty());
}

}  // namespace
