// The curve math of the synth editor's wells against the voice's own laws: the wave
// shapes against their formulas, the cluster in single precision, the pitch law, the
// filter pair against an independent biquad evaluation, the noise filter, the velocity
// laws and the envelope.
#include "audio/synth/SynthVoice.h"
#include "ui/synthed/SynthCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

namespace kv6::ui::synthed {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(SynthCurves, TheSixTableShapesFollowTheirFormulas)
{
    const std::function<double(double)> formulas[6] = {
        [](double t) { return -0.9 + 1.8 * std::pow(10.0, -5.0 * std::abs(t - 0.5)); },
        [](double t) { return t < 0.5 ? std::min(1.0, -1.0 + 20.0 * t) : std::max(-1.0, 1.0 - 20.0 * (t - 0.5)); },
        [](double t) { return t < 0.5 ? -1.0 + 4.0 * t : 3.0 - 4.0 * t; },
        [](double t) { return -1.0 + 2.0 * t; },
        [](double t) { return std::sin(2.0 * kPi * t); },
        [](double t) { return t < 0.5 ? -0.9 : 0.9; },
    };
    // Nine points on the table's grid, the step of SQUARE and the corner of TRAPEZOID among them.
    const double points[9] = {0.0, 1.0 / 16, 0.1, 0.25, 1023.0 / 2048, 0.5, 0.625, 0.75, 2047.0 / 2048};
    for (int wave = 0; wave < 6; ++wave)
        for (double t : points) {
            const double grid = std::round(t * 2048.0) / 2048.0;
            EXPECT_NEAR(waveShapeValue(wave, grid), formulas[wave](grid), 2.0e-6) << "wave " << wave << " t " << grid;
        }
    // The square steps at mid-cycle; a corrupt wave above 6 draws the SQUARE table.
    EXPECT_NEAR(waveShapeValue(5, 1023.0 / 2048), -0.9, 1e-6);
    EXPECT_NEAR(waveShapeValue(5, 0.5), 0.9, 1e-6);
    EXPECT_EQ(waveShapeValue(9, 0.3), waveShapeValue(5, 0.3));
}

TEST(SynthCurves, TheClusterIsTheMeanOfSixSquaresInSinglePrecision)
{
    const float ratios[6] = {2.0f, 3.0f, 4.16f, 5.43f, 6.79f, 8.21f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kClusterRatios[i], ratios[i]);
    const auto mean = [](auto ratio, double t) {
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) {
            const double u = static_cast<double>(ratio(i)) * t;
            sum += u - std::floor(u) < 0.5 ? -0.9 : 0.9;
        }
        return sum / 6.0;
    };
    for (int k = 0; k < 2000; ++k) {
        const double t = k / 2000.0;
        ASSERT_EQ(waveShapeValue(6, t), mean([&](int i) { return ratios[i]; }, t)) << t;
    }
    // Just past a step of the 4.16 square the exact ratio has flipped and the single one
    // has not: the view must follow the voice's single-precision ratio.
    const double exact[6] = {2.0, 3.0, 4.16, 5.43, 6.79, 8.21};
    const double t = 2.5 / 4.16 + 1e-12;
    const double single = mean([&](int i) { return ratios[i]; }, t);
    ASSERT_NE(single, mean([&](int i) { return exact[i]; }, t));
    EXPECT_EQ(waveShapeValue(6, t), single);
    // CLUSTER is not SQUARE.
    int unlike = 0;
    for (int k = 0; k < 9; ++k)
        unlike += waveShapeValue(6, (k + 0.5) / 9.0) != waveShapeValue(5, (k + 0.5) / 9.0);
    EXPECT_GT(unlike, 4);
}

TEST(SynthCurves, ThePitchLawComposesDropAndPitchEnv)
{
    state::LaneSynthState r{};
    r.pitchenv = 0.0f, r.drop = 100.0f, r.decay = 180.0f;
    EXPECT_NEAR(pitchCurveSemitones(r, 0.0), 21.688, 0.001);  // 12 log2(3.5)
    const double tau = 180.0 * 0.14197529852390289;
    EXPECT_DOUBLE_EQ(dropTimeConstantMs(180.0), tau);
    EXPECT_NEAR(pitchCurveSemitones(r, tau), 12.0 * std::log2(1.0 + 2.5 * std::exp(-1.0)), 1e-12);
    r.drop = 0.0f, r.pitchenv = 24.0f, r.pitchtime = 60.0f;
    EXPECT_NEAR(pitchCurveSemitones(r, 60.0), 24.0 * std::exp(-3.0), 1e-12);
    r.pitchenv = 400.0f;  // beyond the range: limited to +48
    EXPECT_NEAR(pitchCurveSemitones(r, 0.0), 48.0, 1e-12);
    r.drop = -30.0f, r.pitchenv = 0.0f;
    EXPECT_EQ(pitchCurveSemitones(r, 0.0), 0.0);
    // DECAY at or below 0.01 ms: the drop is gone after the first point.
    r.drop = 100.0f, r.decay = 0.005f;
    EXPECT_DOUBLE_EQ(dropTimeConstantMs(0.005), 0.0014197529852390289);
    EXPECT_NEAR(pitchCurveSemitones(r, 0.0), 21.688, 0.001);
    EXPECT_LT(pitchCurveSemitones(r, 500.0 / 16), 1e-9);
}

// The pair as the voice designs it: one bilinear biquad of the Part's Q, squared.
double referencePairDb(int mode, double reso, double fc, double f, double fs)
{
    const double Q = 0.70710678118654752 * std::exp(1.9560115024585412 * std::clamp(reso / 100.0, 0.0, 1.0));
    const double K = std::tan(kPi * fc / fs);
    const double norm = 1.0 + K / Q + K * K;
    double b0, b1, b2;
    if (mode == 0)
        b0 = K * K / norm, b1 = 2.0 * b0, b2 = b0;
    else if (mode == 1)
        b0 = K / norm, b1 = 0.0, b2 = -b0;
    else
        b0 = 1.0 / norm, b1 = -2.0 / norm, b2 = b0;
    const double a1 = 2.0 * (K * K - 1.0) / norm, a2 = (1.0 - K / Q + K * K) / norm;
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / fs);
    const double h = std::abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
    return 20.0 * std::log10(h * h + 1e-12);
}

TEST(SynthCurves, TheFilterPairMatchesAnIndependentBiquadEvaluation)
{
    const double fs = 48000.0;
    for (int mode = 0; mode < 3; ++mode)
        for (double reso : {0.0, 15.0, 60.0, 100.0}) {
            state::LaneSynthState r{};
            r.fmode = static_cast<std::uint8_t>(mode);
            r.reso = static_cast<float>(reso);
            r.cutoff = 3800.0f;
            for (int i = 0; i < 30; ++i) {
                const double f = 25.0 * std::pow(800.0, i / 29.0);  // 25 Hz .. 20 kHz
                EXPECT_NEAR(filterPairResponseDb(r, f, fs, 0.0), referencePairDb(mode, reso, 3800.0, f, fs), 0.01)
                    << "mode " << mode << " reso " << reso << " f " << f;
            }
        }
}

TEST(SynthCurves, TheFilterPairsLevelsAtCutoffAndItsLimits)
{
    state::LaneSynthState r{};
    r.cutoff = 3800.0f;
    r.reso = 100.0f;
    EXPECT_NEAR(filterPairResponseDb(r, 3800.0, 44100.0, 0.0), 27.96, 0.01);
    r.reso = 0.0f;
    EXPECT_NEAR(filterPairResponseDb(r, 3800.0, 44100.0, 0.0), -6.02, 0.01);
    r.fmode = 2;
    EXPECT_NEAR(filterPairResponseDb(r, 3800.0, 44100.0, 0.0), -6.02, 0.01);
    r.fmode = 1;  // BP peaks at CUTOFF, 6 dB under LP's passband
    EXPECT_NEAR(filterPairResponseDb(r, 3800.0, 44100.0, 0.0), -6.02, 0.01);
    EXPECT_LT(filterPairResponseDb(r, 1900.0, 44100.0, 0.0), -6.03);
    EXPECT_LT(filterPairResponseDb(r, 7600.0, 44100.0, 0.0), -6.03);
    r.fmode = 0;
    EXPECT_NEAR(filterPairResponseDb(r, 30.0, 44100.0, 0.0), 0.0, 0.01);
    r.fmode = 1;
    r.fmode = 7;  // above 2 counts as HP
    state::LaneSynthState asHp = r;
    asHp.fmode = 2;
    EXPECT_EQ(filterPairResponseDb(r, 100.0, 44100.0, 0.0), filterPairResponseDb(asHp, 100.0, 44100.0, 0.0));
    // LP at a warped frequency is HP at its mirror about CUTOFF.
    r.fmode = 0;
    state::LaneSynthState hp = r;
    hp.fmode = 2;
    const double fs = 44100.0, K = std::tan(kPi * 3800.0 / fs);
    for (double f : {200.0, 1000.0, 7000.0}) {
        const double mirror = std::atan(K * K / std::tan(kPi * f / fs)) * fs / kPi;
        EXPECT_NEAR(filterPairResponseDb(r, f, fs, 0.0), filterPairResponseDb(hp, mirror, fs, 0.0), 1e-6) << f;
    }
    // The frequency limits: 20 Hz below, 0.45 fs in single precision above; the override wins.
    EXPECT_EQ(filterFrequencyLimit(5.0, 44100.0), 20.0);
    EXPECT_EQ(filterFrequencyLimit(std::nan(""), 44100.0), 20.0);
    EXPECT_EQ(filterFrequencyLimit(18000.0, 44100.0), 18000.0);
    EXPECT_DOUBLE_EQ(filterFrequencyLimit(18000.0, 32000.0), 0.44999998807907104 * 32000.0);
    EXPECT_NEAR(filterPairResponseDb(r, 950.0, fs, 950.0), -6.02, 0.01);
    EXPECT_EQ(frequencyText(18000.0), "18.0k");
    EXPECT_EQ(frequencyText(filterFrequencyLimit(18000.0, 32000.0)), "14.4k");
    EXPECT_EQ(frequencyText(999.6), "1000");
    EXPECT_EQ(frequencyText(1000.0), "1.0k");
    EXPECT_EQ(frequencyText(173.5), "174");
}

TEST(SynthCurves, TheNoiseFilterIsOneRbjSectionWithTheVoicesSine)
{
    const double fs = 44100.0;
    for (int mode : {0, 1, 2})
        for (double f : {30.0, 400.0, 3500.0, 12000.0}) {
            const double w0 = 2.0 * kPi * 3500.0 / fs, alpha = std::sin(w0) / std::sqrt(2.0), cs = std::cos(w0);
            double b0, b1, b2;
            if (mode == 1)
                b0 = alpha, b1 = 0, b2 = -alpha;
            else if (mode == 0)
                b0 = b2 = (1 - cs) / 2, b1 = 1 - cs;
            else
                b0 = b2 = (1 + cs) / 2, b1 = -(1 + cs);
            const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / fs);
            const double h = std::abs((b0 + b1 * z + b2 * z * z) / ((1 + alpha) - 2 * cs * z + (1 - alpha) * z * z));
            EXPECT_NEAR(noiseFilterResponseDb(mode, 3500.0f, f, fs), 20.0 * std::log10(h + 1e-12), 1e-6) << mode << " " << f;
        }
    // LP passes the lows and HP the highs; both are 3 dB down at NOISE F.
    EXPECT_NEAR(noiseFilterResponseDb(0, 3500.0f, 30.0, fs), 0.0, 0.01);
    EXPECT_LT(noiseFilterResponseDb(0, 3500.0f, 15000.0, fs), -20.0);
    EXPECT_NEAR(noiseFilterResponseDb(2, 3500.0f, 15000.0, fs), 0.0, 1.0);
    EXPECT_LT(noiseFilterResponseDb(2, 3500.0f, 200.0, fs), -40.0);
    EXPECT_NEAR(noiseFilterResponseDb(0, 3500.0f, 3500.0, fs), -3.01, 0.01);
    EXPECT_NEAR(noiseFilterResponseDb(2, 3500.0f, 3500.0, fs), -3.01, 0.01);
    // Below 20 Hz NOISE F counts as 20 Hz.
    EXPECT_EQ(noiseFilterResponseDb(0, 3.0f, 500.0, fs), noiseFilterResponseDb(0, 20.0f, 500.0, fs));
}

TEST(SynthCurves, TheVelocityLaws)
{
    state::LaneSynthState r{};
    r.vellevel = 100.0f;
    for (double v : {0.0, 0.25, 0.5, 0.9, 1.0})
        EXPECT_NEAR(evaluateVelocityLaws(r, v).level, v, 1e-7);
    r.vellevel = 0.0f;
    EXPECT_EQ(evaluateVelocityLaws(r, 0.0).level, 1.0);
    EXPECT_EQ(evaluateVelocityLaws(r, 0.5).level, 1.0);
    r.vellevel = 200.0f;
    EXPECT_NEAR(evaluateVelocityLaws(r, 0.5).level, 0.25, 1e-12);
    EXPECT_EQ(evaluateVelocityLaws(r, 0.0).level, 0.0);
    r.vellevel = 900.0f;  // beyond the range: 200 %
    EXPECT_NEAR(evaluateVelocityLaws(r, 0.5).level, 0.25, 1e-12);
    r.vellevel = 40.0f;
    EXPECT_EQ(evaluateVelocityLaws(r, 0.0).level, 0.0);
    EXPECT_EQ(evaluateVelocityLaws(r, -3.0).level, 0.0);
    EXPECT_EQ(evaluateVelocityLaws(r, 7.0).level, 1.0);

    r.veldecay = 100.0f;
    EXPECT_DOUBLE_EQ(evaluateVelocityLaws(r, 0.0).decayScale, 0.05);
    EXPECT_DOUBLE_EQ(evaluateVelocityLaws(r, 0.5).decayScale, 0.5);
    r.veldecay = 0.0f;
    EXPECT_EQ(evaluateVelocityLaws(r, 0.3).decayScale, 1.0);
    r.velpitch = 200.0f;
    EXPECT_NEAR(evaluateVelocityLaws(r, 0.5).pitchScale, 0.25, 1e-12);
    r.velcutoff = 100.0f;
    EXPECT_NEAR(evaluateVelocityLaws(r, 0.0).cutoffOctaves, -2.0, 1e-6);
    EXPECT_NEAR(evaluateVelocityLaws(r, 0.5).cutoffOctaves, -1.0, 1e-6);
    r.velcutoff = 200.0f;
    EXPECT_NEAR(evaluateVelocityLaws(r, 0.0).cutoffOctaves, -4.0, 1e-6);
    r.velcutoff = 0.0f;
    EXPECT_EQ(evaluateVelocityLaws(r, 0.0).cutoffOctaves, 0.0);

    const std::pair<float, double> humanize[] = {{-20.0f, 0.0}, {0.0f, 0.0}, {50.0f, 1.5}, {100.0f, 3.0}, {400.0f, 3.0}};
    for (auto [h, dB] : humanize) {
        r.humanize = h;
        EXPECT_DOUBLE_EQ(evaluateVelocityLaws(r, 1.0).humanizeDb, dB) << h;
    }
    EXPECT_NEAR(std::pow(10.0, 3.0 / 20.0), 1.413, 0.0005);
    EXPECT_NEAR(std::pow(10.0, -3.0 / 20.0), 0.708, 0.0005);
}

TEST(SynthCurves, TheEnvelope)
{
    EXPECT_EQ(envelopeLevel(-1.0, 5.0, 180.0), 0.0);
    EXPECT_EQ(envelopeLevel(0.0, 0.0, 180.0), 1.0);  // attack 0 starts at full level
    EXPECT_DOUBLE_EQ(envelopeLevel(2.5, 5.0, 180.0), 0.5);
    EXPECT_NEAR(envelopeLevel(185.0, 5.0, 180.0), std::exp(-3.0), 1e-12);
    EXPECT_NEAR(envelopeLevel(0.01, 0.0, 0.005), std::exp(-3.0), 1e-12);  // tau 0.01 / 3
}

}  // namespace
}  // namespace kv6::ui::synthed
