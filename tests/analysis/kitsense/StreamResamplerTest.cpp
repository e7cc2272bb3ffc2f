// The single-channel stream resampler: sizing, the plain copy, the 49-tap interpolation
// against a direct evaluation, its carried state across pushes, and its refusals.
#include "analysis/kitsense/StreamResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using kv6::kitsense::StreamResampler;

// A windowed-sinc table of the owner's layout (65 phases of 49 taps, each row of unit sum).
std::vector<float> table(double cutoff)
{
    // Row p is centred p / 64 of a sample past tap 24. The 65th row, a full sample on, gives phase
    // 63 a neighbour to interpolate towards.
    std::vector<float> t(StreamResampler::kTableFloats);
    for (int p = 0; p <= 64; ++p) {
        double sum = 0.0;
        std::vector<double> row(49);
        for (int j = 0; j < 49; ++j) {
            const double x = (j - 24) - p / 64.0;
            const double w = std::abs(x) < 25.0 ? 0.5 + 0.5 * std::cos(M_PI * x / 25.0) : 0.0;
            // At the centre sin(a) / a would be 0 / 0, so its limit of 1 is used there. Dividing
            // by the row sum afterwards gives a constant input unit gain at every phase.
            const double a = M_PI * cutoff * x;
            row[std::size_t(j)] = w * (std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a) * cutoff;
            sum += row[std::size_t(j)];
        }
        for (int j = 0; j < 49; ++j)
            t[std::size_t(p * 49 + j)] = float(row[std::size_t(j)] / sum);
    }
    return t;
}

TEST(StreamResampler, SizesFollowTheRate)
{
    StreamResampler r;
    r.prepare(48000.0, 512);
    EXPECT_TRUE(r.active);
    EXPECT_DOUBLE_EQ(r.step, 48000.0 / 44100.0);
    EXPECT_EQ(r.output.size(), 487u);  // ceil(512 / 1.08844) + 16
    EXPECT_EQ(r.input.size(), 624u);
    EXPECT_EQ(r.kernel.size(), 3185u);
    // An output needs 24 samples on either side of its centre, so the first one that can be formed
    // from real input sits at index 24.
    EXPECT_EQ(r.position, 24.0);
    // A rate within 1 Hz of 44100 counts as equal to it and takes the plain copy, whose output
    // needs just maxInput entries. At 44101.5 the interpolation is on.
    for (const double rate : {44100.0, 44101.0, 44099.0}) {
        r.prepare(rate, 128);
        EXPECT_FALSE(r.active) << rate;
        EXPECT_EQ(r.output.size(), 128u);
    }
    r.prepare(44101.5, 128);
    EXPECT_TRUE(r.active);
    r.prepare(0.0, 0);  // not a rate: the model rate, and at least one sample
    EXPECT_FALSE(r.active);
    EXPECT_EQ(r.maxInput, 1);
}

TEST(StreamResampler, InactiveCopiesAndRefusesWhatItCannotTake)
{
    StreamResampler r;
    r.prepare(44100.0, 64);
    std::vector<float> x(65);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(i) - 3.0f;
    ASSERT_EQ(r.push(x.data(), 64), 64);
    EXPECT_EQ(r.output[63], 60.0f);
    EXPECT_EQ(r.push(x.data(), 0), 0);
    EXPECT_EQ(r.push(x.data(), -1), 0);
    EXPECT_EQ(r.push(x.data(), 65), 0);
    r.prepare(48000.0, 64);
    EXPECT_EQ(r.push(x.data(), 65), 0);
    // Setting the fill by hand leaves room for exactly 10 samples. A push of 11 must be refused
    // whole, with the fill unchanged, while 10 fit.
    r.fill = static_cast<std::int32_t>(r.input.size()) - 10;
    EXPECT_EQ(r.push(x.data(), 11), 0);
    EXPECT_EQ(r.fill, static_cast<std::int32_t>(r.input.size()) - 10);
    EXPECT_GT(r.push(x.data(), 10), 0);  // just fits
    r.restart();
    EXPECT_EQ(r.fill, 0);
    EXPECT_EQ(r.position, 24.0);
    for (const float v : r.input)
        EXPECT_EQ(v, 0.0f);
}

class Active : public ::testing::TestWithParam<double> {};

TEST_P(Active, MatchesADirectEvaluationAcrossPushes)
{
    const double rate = GetParam();
    StreamResampler r;
    r.prepare(rate, 512);
    // The cutoff drops below 1 only when the rate is reduced: 96000 Hz has a step of about 2.18
    // and a cutoff of about 0.46, while 32000 Hz keeps 1.
    r.kernel = table(std::min(1.0, 1.0 / r.step));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> in(512 * 40);
    for (float& v : in)
        v = d(rng);
    std::vector<float> out;
    // Pieces of several lengths, up to the largest.
    const std::int32_t pieces[4] = {512, 1, 300, 77};
    std::size_t at = 0;
    for (int k = 0; at < in.size(); ++k) {
        const std::int32_t n = std::int32_t(std::min<std::size_t>(pieces[k % 4], in.size() - at));
        const std::int32_t got = r.push(in.data() + at, n);
        out.insert(out.end(), r.output.begin(), r.output.begin() + got);
        at += std::size_t(n);
        if (got > 0) {
            // After a push that gave output, the next centre lies in [25, 26) and needs index 49,
            // the fiftieth sample. A fill of at most 49 thus shows that no possible output was
            // held back.
            EXPECT_GE(r.position, 25.0);
            EXPECT_LT(r.position, 26.0);
            EXPECT_LE(r.fill, 49);
        }
    }
    // Output i sits at input position 24 + i x step.
    ASSERT_NEAR(double(out.size()), (double(in.size()) - 48.0) / r.step, 1.5);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = 24.0 + double(i) * r.step;
        const double m = std::floor(x);
        // The position is computed afresh from i, so an error in the position or samples carried
        // between pushes shows up. The same tapSum serves both sides, so its arithmetic is checked
        // separately below.
        const float want = StreamResampler::tapSum(r.kernel.data(), x - m, in.data() + std::size_t(m));
        ASSERT_NEAR(out[i], want, 1e-5) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(StreamResampler, Active, ::testing::Values(48000.0, 96000.0, 32000.0, 22050.0),
                         [](const auto& param) { return std::to_string(int(param.param)); });

TEST(StreamResampler, TheTapSumInterpolatesBetweenPhases)
{
    // With these weights the result reveals the phase used: tap 24 returns the interpolated row
    // number, and tap 25 stays at 1 only if the two rows' shares add up to 1.
    std::vector<float> k(StreamResampler::kTableFloats, 0.0f);
    // Row p carries p at tap 24 and 1 at tap 25.
    for (int p = 0; p <= 64; ++p) {
        k[std::size_t(p * 49 + 24)] = float(p);
        k[std::size_t(p * 49 + 25)] = 1.0f;
    }
    std::vector<float> x(49, 0.0f);
    x[24] = 1.0f;
    x[25] = 10.0f;
    // fraction 0.25 + 1/128: phase 16, halfway to 17 -> 16.5 + 10.
    EXPECT_FLOAT_EQ(StreamResampler::tapSum(k.data(), 0.25 + 1.0 / 128.0, x.data() + 24), 26.5f);
    // At fraction 0 only row 0 counts. Its weight at tap 24 is 0, which leaves the 10 from tap 25.
    EXPECT_FLOAT_EQ(StreamResampler::tapSum(k.data(), 0.0, x.data() + 24), 10.0f);
}

}  // namespace
