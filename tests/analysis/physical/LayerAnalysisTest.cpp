/*
 * Feeds synthetic signals, a plain sine and a decaying noisy hit, through the layer analysis and
 * checks the rows that come back. Most tests turn on one rule: a row whose length or segment the
 * input cannot fill holds NaN, while a filled one holds finite values. layerTables() supplies the
 * lags and frequencies by which the tests translate a column index into a period or a pitch. Where
 * exact repetition matters, whole blocks or layers are compared byte for byte.
 */
#include "analysis/physical/LayerAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace kv6::physical;

std::vector<double> tone(double hz, std::size_t n, double level = 0.9)
{
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = level * std::sin(2.0 * M_PI * hz * double(i) / 44100.0);
    return x;
}

std::vector<double> hit(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 0.3);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (0.6 * std::sin(2.0 * M_PI * 180.0 * double(i) / 44100.0) + d(rng)) * std::exp(-double(i) / 9000.0);
    return x;
}

// True only when the whole row is NaN. A half-filled row fails this check and rowIsFinite alike,
// so asserting both tells missing, complete and partial rows apart.
template <std::size_t W>
bool rowIsNaN(const std::array<float, W>& row)
{
    for (float v : row)
        if (!std::isnan(v))
            return false;
    return true;
}

template <std::size_t W>
bool rowIsFinite(const std::array<float, W>& row)
{
    for (float v : row)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Runs the full analysis into a heap object, because the three blocks together take up roughly 100
// kB of floats. The single flag is passed on as it is.
std::unique_ptr<Cd6::Layer> layerOf(const std::vector<double>& x, bool single = false)
{
    auto layer = std::make_unique<Cd6::Layer>();
    computeLayer(*layer, x.data(), x.size(), single);
    return layer;
}

TEST(PairwiseSum, TheCombiningOrder)
{
    // The empty sum is -0.0, the true neutral element of addition: -0.0 + x keeps the sign of any
    // zero x. The comparison with 0.0 cannot see this, as both zeros compare equal, hence the
    // separate sign check.
    EXPECT_TRUE(std::signbit(pairwiseSum(nullptr, 0)));
    EXPECT_EQ(pairwiseSum(nullptr, 0), 0.0);
    const double plusZero[1] = {0.0};
    EXPECT_FALSE(std::signbit(pairwiseSum(plusZero, 1)));
    // Below 8 values, left to right: the 1 is lost beside 1e16.
    const double three[3] = {1e16, 1.0, -1e16};
    // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and the last term leaves 0,
    // although the exact sum is 1.
    EXPECT_EQ(pairwiseSum(three, 3), 0.0);
    // Eight lanes combined (0+4) + (1+5) + ...: the big values cancel first.
    const double eight[8] = {1e16, 1.0, 1.0, 1.0, -1e16, 1.0, 1.0, 1.0};
    EXPECT_EQ(pairwiseSum(eight, 8), 6.0);
    // Lanes, then the rest left to right.
    const double ten[10] = {1e16, 1.0, 1.0, 1.0, -1e16, 1.0, 1.0, 1.0, 0.5, 0.25};
    EXPECT_EQ(pairwiseSum(ten, 10), 6.75);
    // Above 128: halves at a multiple of 8. 129 values split at 64.
    std::vector<double> many(129, 1.0);
    EXPECT_EQ(pairwiseSum(many.data(), many.size()), 129.0);
    many[0] = 1e16;
    many[64] = -1e16;  // in the right half: the halves are summed apart, the 1s beside 1e16 are lost
    // Both halves are below 128 values, so these direct calls run without a further split.
    // Swapping the two operands changes nothing, since floating-point addition is commutative;
    // only the grouping matters.
    EXPECT_EQ(pairwiseSum(many.data(), many.size()), pairwiseSum(many.data() + 64, 65) + pairwiseSum(many.data(), 64));
}

TEST(LayerTables, ErbEdgesLagsAndFrequencies)
{
    const LayerTables& t = layerTables();
    const std::pair<int, double> edges[] = {{0, 30.0},        {1, 41.402},     {2, 53.306},    {24, 499.511},
                                            {48, 1820.693},   {72, 5538.438},  {95, 15315.273}, {96, 16000.0}};
    // The spacing widens with frequency, from about 11 Hz between the first two edges to about 685
    // Hz between the last two.
    for (const auto& [k, hz] : edges)
        EXPECT_NEAR(t.erbEdges[k], hz, 5e-4) << k;
    // At 44100 Hz these lengths are 6 ms doubled up to 768 ms, then 1.2 s, each rounded to whole
    // samples: 0.006 * 44100 = 264.6 becomes 265.
    EXPECT_EQ(t.onsetLengths, (std::array<std::size_t, 9>{265, 529, 1058, 2117, 4234, 8467, 16934, 33869, 52920}));
    for (std::size_t i = 0; i < 21; ++i)
        EXPECT_EQ(t.lags[i], i + 1);
    EXPECT_EQ(t.lags[21], 23u);
    EXPECT_EQ(t.lags[27], 30u);
    EXPECT_EQ(t.lags[80], 364u);
    EXPECT_EQ(t.lags[81], 382u);
    EXPECT_EQ(t.lags[82], 400u);
    for (std::size_t i = 1; i < t.lags.size(); ++i)
        EXPECT_LT(t.lags[i - 1], t.lags[i]);
    EXPECT_NEAR(t.envelopeFrequencies[0], 35.0, 1e-12);
    EXPECT_NEAR(t.envelopeFrequencies[127], 3500.0, 1e-9);
}

TEST(LayerTables, FilterbankTellingRows)
{
    const LayerTables& t = layerTables();
    // A band stores just the bins it touches, as pairs of bin and weight, so a bin that is not
    // listed weighs 0.
    auto weight = [&](int size, int band, std::uint32_t bin) {
        for (const auto& [b, w] : t.filterbanks[size][band])
            if (b == bin)
                return w;
        return 0.0;
    };
    // Weights that sum to 1 make each band a weighted mean of its bins, so wide and narrow bands
    // stay comparable.
    for (int s = 0; s < 3; ++s)
        for (int b = 0; b < 96; ++b) {
            double sum = 0.0;
            for (const auto& [bin, w] : t.filterbanks[s][b])
                sum += w;
            EXPECT_NEAR(sum, 1.0, 1e-12) << s << " " << b;
        }
    // N = 512, band 0: the plain triangle integral gives more to bin 0 than the system's
    // stored weights (0.58304, 0.41696), which spread the narrow lowest bands more evenly.
    EXPECT_EQ(t.filterbanks[0][0].size(), 2u);
    EXPECT_NEAR(weight(0, 0, 0), 0.58304, 0.06);
    EXPECT_NEAR(weight(0, 0, 1), 0.41696, 0.06);
    // Bins are about 86 Hz apart at 512 points, wider than the low bands, so band 10 is left with
    // the single bin 2 at 172 Hz.
    EXPECT_EQ(t.filterbanks[0][10].size(), 1u);
    EXPECT_NEAR(weight(0, 10, 2), 1.0, 0.002);
    // N = 2048, band 40: bins 56..62 peaking at 0.28149.
    EXPECT_EQ(t.filterbanks[1][40].front().first, 56u);
    EXPECT_EQ(t.filterbanks[1][40].back().first, 62u);
    double peak = 0.0;
    for (const auto& [bin, w] : t.filterbanks[1][40])
        peak = std::max(peak, w);
    EXPECT_NEAR(peak, 0.28149, 0.002);
    // N = 8192, band 0.
    const std::pair<std::uint32_t, double> row[] = {{6, 0.09628}, {7, 0.31802}, {8, 0.38802}, {9, 0.18266}, {10, 0.01501}};
    EXPECT_EQ(t.filterbanks[2][0].size(), 5u);
    for (const auto& [bin, w] : row)
        EXPECT_NEAR(weight(2, 0, bin), w, 0.002) << bin;
    // N = 8192, band 95: bins 2726..2972.
    EXPECT_EQ(t.filterbanks[2][95].front().first, 2726u);
    EXPECT_EQ(t.filterbanks[2][95].back().first, 2972u);
    // 2972 - 2726 + 1 = 247, so the band has no gaps. Bin 2972 lies at about 15999 Hz, just under
    // the top edge of 16000 Hz.
    EXPECT_EQ(t.filterbanks[2][95].size(), 247u);
}

TEST(LayerTables, TheResamplingKernel)
{
    const auto& h = layerTables().kernel;
    ASSERT_EQ(h.size(), 8821u);
    double sum = 0.0;
    for (double v : h)
        sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // The kernel has 2 * 4410 + 1 values around its centre at index 4410. The two sides must match
    // exactly, not just closely.
    for (int m = 1; m <= 4410; ++m)
        EXPECT_EQ(h[4410 + m], h[4410 - m]) << m;
    // Going from 44100 to 16000 Hz is a ratio of 160/441, so the low-pass crosses zero at every
    // 441st step from the centre, ten times on each side. The loop starts at 441 because the
    // centre itself is the peak.
    for (int m = 441; m <= 4410; m += 441)
        EXPECT_NEAR(h[4410 + m], 0.0, 1e-18) << m;
    EXPECT_GT(h[4410], h[4411]);
}

TEST(LayerAnalysis, AThousandSampleWindowFillsTheFirstTwoOnsetRows)
{
    const auto layer = layerOf(hit(1000, 1));
    // 1000 samples cover the onset lengths 265 and 529 but not 1058, so just rows 0 and 1 can be
    // filled.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rowIsFinite(layer->onsetSpectra[i]), i < 2) << i;
        EXPECT_EQ(rowIsNaN(layer->onsetSpectra[i]), i >= 2) << i;
        EXPECT_EQ(std::isnan(layer->onsetLevels[i]), i >= 2) << i;
    }
    float top = -1e9f;
    for (int i = 0; i < 2; ++i)
        for (float v : layer->onsetSpectra[i]) {
            top = std::max(top, v);
            // Levels are stored in quarter steps. Multiplying by 4 is exact in binary, so a value
            // on the grid gives a whole number with no tolerance needed.
            EXPECT_EQ(v * 4.0f, std::nearbyint(v * 4.0f));
        }
    // One maximum over both rows is 0, so the rows share a reference and keep their level relative
    // to each other.
    EXPECT_EQ(top, 0.0f);
    EXPECT_EQ(std::max(layer->onsetLevels[0], layer->onsetLevels[1]), 0.0f);
}

TEST(LayerAnalysis, A2304SampleBlockHasTwoLongFrames)
{
    const std::vector<double> x = hit(2304, 2);
    Cd6::LayerBlock block;
    computeLayerBlock(block, x.data(), x.size());
    // 8192 points: frames centred at 0 (segment 0) and 2048 (46.4 ms, segment 1).
    EXPECT_TRUE(rowIsFinite(block.bandLevels[8]));
    EXPECT_TRUE(rowIsFinite(block.bandLevels[9]));
    EXPECT_TRUE(rowIsNaN(block.bandLevels[10]));
    EXPECT_TRUE(rowIsNaN(block.bandLevels[11]));
    // With one frame in each of these segments there is nothing to vary, so the spread is exactly
    // 0 rather than NaN.
    for (int r : {8, 9})
        for (float v : block.bandSpread[r])
            EXPECT_EQ(v, 0.0f) << r;
    // 512 points, hop 128: segments 0 (centres 0..896) and 1 (1024..2176) with several frames.
    EXPECT_TRUE(rowIsFinite(block.bandSpread[0]));
    EXPECT_TRUE(rowIsFinite(block.bandSpread[1]));
    // The last frame centre is 2176, still in segment 1, so segment 2 receives no frame.
    EXPECT_TRUE(rowIsNaN(block.bandLevels[2]));
    float top = -100.0f;
    for (int r = 0; r < 4; ++r)
        for (float v : block.bandLevels[r])
            if (!std::isnan(v))
                top = std::max(top, v);
    EXPECT_EQ(top, 0.0f);
}

TEST(LayerAnalysis, A1058SampleBlockResamplesTo384And192Samples)
{
    const std::vector<double> x = hit(1058, 3);
    Cd6::LayerBlock block;
    computeLayerBlock(block, x.data(), x.size());
    const LayerTables& t = layerTables();
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 9; ++k) {
            // Rows are grouped by variant, nine lengths each. 1058 samples become 1058 * 160 /
            // 441, about 384, which fits the lengths 96, 192 and 384 but not 768.
            const auto& row = block.autocorrelation[9 * v + k];
            if (k >= 3) {
                EXPECT_TRUE(rowIsNaN(row)) << v << " " << k;
                continue;
            }
            const std::size_t length = std::size_t{96} << k;
            // A lag is measured only below three quarters of the length: under 72 for 96 samples,
            // 144 for 192 and 288 for 384. Multiplying both sides keeps the test in whole numbers.
            for (std::size_t l = 0; l < 83; ++l)
                EXPECT_EQ(std::isnan(row[l]), 4 * t.lags[l] >= 3 * length) << v << " " << k << " lag " << t.lags[l];
        }
    // Length 96 at 16 kHz: lags below 72 only.
    const auto& shortest = block.autocorrelation[0];
    for (std::size_t l = 0; l < 83; ++l)
        EXPECT_EQ(std::isfinite(shortest[l]), t.lags[l] < 72) << t.lags[l];
    for (int kind = 0; kind < 4; ++kind)
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(rowIsFinite(block.envelopes[7 * kind + k]), k < 2) << kind << " " << k;
}

TEST(LayerAnalysis, AnAllZeroWindow)
{
    const std::vector<double> x(5000, 0.0);
    const auto layer = layerOf(x);
    for (int i = 0; i < 9; ++i)
        for (float v : layer->onsetSpectra[i])
            if (i < 5) {
                EXPECT_EQ(v, 0.0f);
            } else {
                EXPECT_TRUE(std::isnan(v));
            }
    for (const auto& block : layer->blocks) {
        for (int r = 0; r < 12; ++r)
            for (int b = 0; b < 96; ++b) {
                const float level = block.bandLevels[r][b], spread = block.bandSpread[r][b];
                EXPECT_TRUE(std::isnan(level) || level == 0.0f);
                EXPECT_TRUE(std::isnan(spread) || spread == 0.0f);
                EXPECT_EQ(std::isnan(level), std::isnan(spread));
            }
        for (const auto& row : block.autocorrelation)
            for (float v : row)
                EXPECT_TRUE(std::isnan(v) || v == 0.0f);
        // The loops above also accept NaN everywhere, so this makes sure that something was
        // measured at all.
        EXPECT_TRUE(std::isfinite(block.autocorrelation[0][0]));
        // Silence gives the prediction nothing to model, so its envelopes count as missing even
        // where the length would fit.
        for (const auto& row : block.envelopes)
            EXPECT_TRUE(rowIsNaN(row));
    }
}

TEST(LayerAnalysis, ATonesPeriodAndPitchShowInEveryVariant)
{
    // 320 Hz: a period of 50 samples at 16 kHz, inside both filters' pass bands.
    const auto layer = layerOf(tone(320.0, 44100));
    const LayerTables& t = layerTables();
    // Call this only with lags that are in the table; finding the lag is the loop's sole way to
    // stop.
    auto lagIndex = [&](std::size_t lag) {
        std::size_t i = 0;
        while (t.lags[i] != lag)
            ++i;
        return i;
    };
    for (int v = 0; v < 3; ++v) {
        EXPECT_GT(layer->blocks[0].autocorrelation[9 * v + 7][lagIndex(50)], 0.98f) << v;
        EXPECT_LT(layer->blocks[0].autocorrelation[9 * v + 7][lagIndex(25)], -0.9f) << v;  // half a period
    }
    // The spectrum and the prediction envelopes peak near 320 Hz.
    for (int kind = 0; kind < 4; ++kind) {
        // Index 6 is the longest of the seven lengths of each kind, where a steady tone is
        // resolved best.
        const auto& row = layer->blocks[0].envelopes[7 * kind + 6];
        int best = 0;
        for (int j = 1; j < 128; ++j)
            if (row[j] > row[best])
                best = j;
        EXPECT_EQ(row[best], 0.0f) << kind;
        EXPECT_NEAR(t.envelopeFrequencies[best], 320.0, 320.0 * 0.05) << kind;
    }
}

TEST(LayerAnalysis, SingleBlockModeCopiesTheWholeWindow)
{
    const std::vector<double> x = hit(3000, 4);
    const auto single = layerOf(x, true);
    const auto three = layerOf(x, false);
    // Comparing bytes lets NaN rows match, which == on floats would not.
    EXPECT_EQ(std::memcmp(&single->blocks[0], &single->blocks[1], sizeof(Cd6::LayerBlock)), 0);
    EXPECT_EQ(std::memcmp(&single->blocks[0], &single->blocks[2], sizeof(Cd6::LayerBlock)), 0);
    // The first block must be the same in both modes, so the flag may affect only the second and
    // third.
    EXPECT_EQ(std::memcmp(&single->blocks[0], &three->blocks[0], sizeof(Cd6::LayerBlock)), 0);
    EXPECT_NE(std::memcmp(&three->blocks[0], &three->blocks[1], sizeof(Cd6::LayerBlock)), 0);
}

TEST(LayerAnalysis, EveryThreadComputesTheSameBits)
{
    const std::vector<double> x = hit(20000, 5);
    const auto reference = layerOf(x);
    std::vector<std::unique_ptr<Cd6::Layer>> results(4);
    std::vector<std::thread> threads;
    // The result vector is sized beforehand and each thread writes its own element, so no lock is
    // needed. The results are read only after every join.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { results[i] = layerOf(x); });
    for (auto& th : threads)
        th.join();
    for (const auto& r : results)
        EXPECT_EQ(std::memcmp(r.get(), reference.get(), sizeof(Cd6::Layer)), 0);
}

}  // namespace
