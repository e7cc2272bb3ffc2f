/*
 * Tests the equalizer from single coefficients up to filtered audio. One double-precision
 * reference built on libm gives the expected coefficients both for designing a band and for the
 * standalone second-order design, which also has to refuse unusable sample rates. Band clamping is
 * compared against exact limits. The tests that filter audio set a sample rate, design from a
 * settings struct and then process sine buffers, looking either for untouched samples or for the
 * peak level that comes out.
 */
#include "analysis/dsp/Equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kv6::dsp {
namespace {

constexpr double kPi = 3.141592653589793;

std::vector<float> sine(double freq, double rate, int n, float amp = 0.5f)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = amp * static_cast<float>(std::sin(2.0 * kPi * freq * i / rate));
    return x;
}

// The cookbook formulas with libm in double, as a reference for the own series.
std::array<double, 5> reference(int type, double rate, double f, double q, double gain)
{
    const double w0 = 2 * kPi * f / rate, cs = std::cos(w0), sn = std::sin(w0), alpha = sn / (2 * q);
    // A is the square root of the linear gain, because a peak or shelf reaches A squared: 6 dB
    // gives A of about 1.413 and a gain of about 1.995. Only types 0 to 2 use A and S.
    const double A = std::pow(10.0, gain / 40.0), S = 2 * std::sqrt(A) * alpha;
    double a0, b0, b1, b2, a1, a2;
    // By their formulas: 0 is a peak, 1 a low shelf, 2 a high shelf, 3 a high-pass, 4 a low-pass,
    // and the default a notch.
    switch (type) {
    case 0: a0 = 1 + alpha / A; b0 = 1 + alpha * A; b1 = -2 * cs; b2 = 1 - alpha * A; a1 = -2 * cs; a2 = 1 - alpha / A; break;
    case 1:
        a0 = (A + 1) + (A - 1) * cs + S; b0 = A * ((A + 1) - (A - 1) * cs + S); b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - S); a1 = -2 * ((A - 1) + (A + 1) * cs); a2 = (A + 1) + (A - 1) * cs - S;
        break;
    case 2:
        a0 = (A + 1) - (A - 1) * cs + S; b0 = A * ((A + 1) + (A - 1) * cs + S); b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - S); a1 = 2 * ((A - 1) - (A + 1) * cs); a2 = (A + 1) - (A - 1) * cs - S;
        break;
    case 3: a0 = 1 + alpha; b0 = (1 + cs) / 2; b1 = -(1 + cs); b2 = b0; a1 = -2 * cs; a2 = 1 - alpha; break;
    case 4: a0 = 1 + alpha; b0 = (1 - cs) / 2; b1 = 1 - cs; b2 = b0; a1 = -2 * cs; a2 = 1 - alpha; break;
    default: a0 = 1 + alpha; b0 = 1; b1 = -2 * cs; b2 = 1; a1 = -2 * cs; a2 = 1 - alpha; break;
    }
    // Dividing by a0 makes the leading feedback coefficient an implied 1. The order b0, b1, b2,
    // a1, a2 matters, since the tests compare index by index.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

TEST(Equalizer, CoefficientsMatchTheCookbookForEveryType)
{
    const struct {
        int type;
        double rate, freq, q, gain;
    } cases[] = {{0, 44100, 1000, 0.9, 6},   {0, 48000, 120, 4, -12},   {1, 44100, 100, 0.7071, 9},
                 {1, 96000, 300, 1.5, -4},   {2, 44100, 8000, 0.7071, 3}, {2, 32000, 2297, 0.82, 9},
                 {3, 44100, 40, 0.7, 0},     {4, 48000, 12000, 0.5, 0},  {5, 44100, 60, 10, 0}};
    for (const auto& c : cases) {
        EqBand band{1, static_cast<std::uint8_t>(c.type), static_cast<float>(c.freq), static_cast<float>(c.gain),
                    static_cast<float>(c.q)};
        const BiquadCoefficients got = designBand(band, c.rate);
        // The design sees the band as stored (single precision), as the product does.
        const auto want = reference(c.type, c.rate, band.freq, band.q, band.gain);
        // The tolerance is absolute for coefficients up to 1 in size and relative above that, so a
        // b1 near -2 may be off by about 4e-7.
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(got[i], want[i], 2e-7 * std::max(1.0, std::fabs(want[i])))
                << "type " << c.type << " coefficient " << i;
    }
}

TEST(Equalizer, ZeroDbShelvesAndPeaksArePassedBitForBit)
{
    EqSettings s;
    s.on = 1;
    // Types cycle through 0, 1 and 2. At 0 dB A is 1, which makes numerator and denominator equal,
    // so these bands have nothing to filter.
    for (int i = 0; i < 8; ++i)
        s.bands[static_cast<std::size_t>(i)] = {1, static_cast<std::uint8_t>(i % 3), 200.0f * (i + 1), 0.0f, 1.0f};
    Equalizer eq;
    eq.prepare(44100.0);
    eq.design(s);
    EXPECT_FALSE(eq.active());
    // Different tones per channel, so mixed-up channels would show as well.
    std::vector<float> l = sine(440, 44100, 1000), r = sine(97, 44100, 1000);
    const std::vector<float> l0 = l, r0 = r;
    eq.process(l.data(), l.size(), r.data(), r.size());
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);

    // A high-pass is designed even at 0 dB.
    s.bands[4] = {1, 3, 80.0f, 0.0f, 0.7f};
    eq.design(s);
    EXPECT_TRUE(eq.active());
    EXPECT_TRUE(eq.bandActive(4));
    EXPECT_FALSE(eq.bandActive(0));
}

TEST(Equalizer, BandClamping)
{
    // The upper frequency limit is the lower of 20000 Hz and 0.49 times the rate: 0.49 x 32000 =
    // 15680, while 0.49 x 44100 = 21609 leaves 20000 in force. NaN fields fall back to 1000 Hz, 0
    // dB and a Q of 0.9.
    const struct {
        double rate;
        EqBand in;
        float freq, gain, q;
        std::uint8_t type;
    } cases[] = {
        {44100, {1, 0, 30000.0f, 0.0f, 1.0f}, 20000.0f, 0.0f, 1.0f, 0},
        {32000, {1, 0, 20000.0f, 0.0f, 1.0f}, 15680.0f, 0.0f, 1.0f, 0},
        {44100, {1, 7, 5.0f, 30.0f, 50.0f}, 20.0f, 12.0f, 20.0f, 0},
        {44100, {1, 4, 1000.0f, -40.0f, 0.0f}, 1000.0f, -12.0f, 0.1f, 4},
        {44100, {1, 2, NAN, NAN, NAN}, 1000.0f, 0.0f, 0.9f, 2},
    };
    for (const auto& c : cases) {
        const EqBand b = clampBand(c.in, c.rate);
        EXPECT_EQ(b.freq, c.freq);
        EXPECT_EQ(b.gain, c.gain);
        EXPECT_EQ(b.q, c.q);
        EXPECT_EQ(b.type, c.type);
    }
    // A stored type 7 reads back as a peak.
    Equalizer eq;
    EqSettings s;
    s.on = 1;
    s.bands[5] = {1, 7, 1000.0f, 6.0f, 1.0f};
    eq.design(s);
    EXPECT_EQ(eq.settings().bands[5].type, 0);
}

TEST(Equalizer, PeakBandLiftsItsFrequencyAndKeepsOthers)
{
    EqSettings s;
    s.on = 1;
    s.bands[3] = {1, 0, 1000.0f, 6.0f, 2.0f};
    Equalizer eq;
    eq.prepare(48000.0);
    eq.design(s);
    // Each measurement filters with its own copy, so no filter state carries over from one
    // frequency to the next.
    auto gainAt = [&](double f) {
        Equalizer e = eq;
        std::vector<float> x = sine(f, 48000, 48000);
        e.process(x.data(), x.size(), nullptr, 0);
        float m = 0;
        // Skips the first half second, so the filter's start-up transient doesn't count towards
        // the peak.
        for (std::size_t i = 24000; i < x.size(); ++i)
            m = std::max(m, std::fabs(x[i]));
        return m / 0.5f;
    };
    EXPECT_NEAR(gainAt(1000.0), std::pow(10.0, 6.0 / 20.0), 0.01);
    EXPECT_NEAR(gainAt(100.0), 1.0, 0.01);
}

TEST(DesignSecondOrder, HighShelfAndRefusals)
{
    BiquadCoefficients c{};
    EXPECT_TRUE(designSecondOrder(c, 44100.0, 2297.0, 0.82, 9.0));
    const auto want = reference(2, 44100.0, 2297.0, 0.82, 9.0);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(c[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 2e-7);
    for (double rate : {0.0, -44100.0, std::nan(""), static_cast<double>(INFINITY)}) {
        // Filled with 9s so the check proves that a refused design still overwrites the output
        // with pass-through coefficients.
        c = {9, 9, 9, 9, 9};
        EXPECT_FALSE(designSecondOrder(c, rate, 2297.0, 0.82, 9.0));
        EXPECT_EQ(c, (BiquadCoefficients{1, 0, 0, 0, 0}));
    }
}

}  // namespace
}  // namespace kv6::dsp
