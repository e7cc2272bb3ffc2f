// The classifier's log-mel front end: its tables and one frame against a plain DFT.
#include "analysis/kitsense/MelFrontEnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using kv6::kitsense::MelFrontEnd;

TEST(MelFrontEnd, TheMelPointsRunFrom20HzTo22050Hz)
{
    // The mel scale here is 2595 * log10(1 + f / 700); the checks below invert it. The 84 bands
    // need 86 edge points, so there are 85 equal steps of about 45.78 mel between 20 Hz and 22050
    // Hz.
    const double m0 = 31.748414402145066;
    const double top = m0 + 85 * (3891.588907338034 / 85.0);
    EXPECT_DOUBLE_EQ(top, 3923.337321740179);
    EXPECT_NEAR(700.0 * (std::pow(10.0, m0 / 2595.0) - 1.0), 20.0, 1e-9);
    EXPECT_NEAR(700.0 * (std::pow(10.0, top / 2595.0) - 1.0), 22050.0, 1e-7);
}

TEST(MelFrontEnd, WindowAndBands)
{
    const MelFrontEnd fe;
    EXPECT_EQ(fe.window[0], 0.0f);
    EXPECT_EQ(fe.window[1024], 1.0f);
    EXPECT_GT(fe.window[2047], 0.0f);  // periodic: the last value is not 0
    // A window of period 2048 is symmetric about its peak at 1024, so samples 1 and 2047 agree.
    EXPECT_FLOAT_EQ(fe.window[1], fe.window[2047]);
    ASSERT_EQ(fe.bands.size(), 84u);
    EXPECT_EQ(fe.bands[0].firstBin, 1);
    // endBin is exclusive: band 0 covers bins 1, 2 and 3, just the three positive weights required
    // below.
    EXPECT_EQ(fe.bands[0].endBin, 4);
    EXPECT_EQ(fe.bands[83].firstBin, 942);
    EXPECT_EQ(fe.bands[83].endBin, 1024);
    for (std::size_t j = 0; j < fe.bands.size(); ++j) {
        const auto& band = fe.bands[j];
        int positive = 0;
        double sum = 0.0;
        for (const float w : band.weights) {
            positive += w > 0.0f;
            sum += w;
        }
        EXPECT_GE(positive, 3) << j;
        // Weights that sum to 1 make a band the weighted mean of its bins' power, whatever its
        // width.
        EXPECT_NEAR(sum, 1.0, 1e-6) << j;
        EXPECT_GT(band.weights.front(), 0.0f) << j;
        EXPECT_GT(band.weights.back(), 0.0f) << j;
    }
}

TEST(MelFrontEnd, SilenceGivesMinusEight)
{
    MelFrontEnd fe;
    const std::vector<float> silence(2048, 0.0f);
    float out[84];
    fe.logBands(silence.data(), out);
    // The floor of 1e-8 goes in before the logarithm, so zero power gives log10(1e-8) = -8, not
    // minus infinity.
    for (const float v : out)
        EXPECT_EQ(v, -8.0f);
}

TEST(MelFrontEnd, AFrameMatchesThePlainDft)
{
    MelFrontEnd fe;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> frame(2048);
    for (float& x : frame)
        x = d(rng);
    float out[84];
    fe.logBands(frame.data(), out);
    // |X_k|^2 of the windowed frame, in double.
    std::vector<double> power(1025);
    for (int k = 0; k <= 1024; ++k) {
        std::complex<double> x = 0.0;
        // Reducing k * n modulo 2048 keeps the angle within one turn: k = 1024, n = 3 gives 3072,
        // then 1024, a phase of -pi.
        for (int n = 0; n < 2048; ++n)
            x += double(frame[n]) * double(fe.window[n]) * std::polar(1.0, -2.0 * M_PI * double((k * n) % 2048) / 2048.0);
        power[k] = std::norm(x);
        // The absolute 1e-3 covers bins whose power is near zero, where a relative bound alone
        // would be too tight for float.
        EXPECT_NEAR(fe.power[k], power[k], 1e-4 * power[k] + 1e-3) << k;
    }
    for (int j = 0; j < 84; ++j) {
        const auto& band = fe.bands[static_cast<std::size_t>(j)];
        double e = 1e-8;
        for (int k = band.firstBin; k < band.endBin; ++k)
            e += power[static_cast<std::size_t>(k)] * band.weights[static_cast<std::size_t>(k - band.firstBin)];
        EXPECT_NEAR(out[j], std::log10(e), 2e-5) << j;
    }
}

}  // namespace
