#include "audio/chain/ConvolverTestSupport.h"
#include "audio/chain/MorphTone.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>

namespace kv6::render {
namespace {

using test::noise;
using test::request;

// The cutoff the sections were designed for, back from g = tan(warp fc).
double cutoffOf(const dsp::SvfSection& s)
{
    return std::atan(static_cast<double>(s.g)) / static_cast<double>(s.warp);
}

MorphTone toneAt(double rate)
{
    MorphTone t;
    t.prepare(rate);
    t.applySettings(1, 0.0f, 0.5f);
    return t;
}

TEST(MorphToneDesign, CutoffResonanceAndWetFollowTheLastHit)
{
    const struct {
        float level;
        float hue;
        int variant;
        double fc;
        double q;
        double wet;
    } cases[] = {
        {1.0f, 0.0f, 0, 2966.135 + 15860.0, 1.35 + 0.34, 1.0},  // wet 0.707 + 1.206 clamps to 1
        {0.0f, 0.0f, 0, 2966.135 + 15860.0 / 88245.305, 1.35, 0.707},  // just above 2966.135: the curve's floor is 1/K
        {0.5f, 1.0f, 0, 308.27 + 15860.0 / std::sqrt(88245.305), 1.35 + 0.17, 0.707 + 0.603},
        {1.0f, 1.0f, 1, 148.85852 + 0.896552 * 20000.0, 1.344828 + 2.06896, 1.0},
        {-3.0f, 0.0f, 0, 2966.135 + 15860.0 / 88245.305, 1.35, 0.707},  // a level below 0 counts as 0
    };
    for (const auto& c : cases) {
        MorphTone t = toneAt(48000.0);
        t.hue = c.hue;
        t.variant = c.variant;
        const float levels[] = {0.9f, 0.2f, c.level};  // the last hit decides
        t.design(levels, 3);
        const double fc = std::min(c.fc, 20000.0);
        for (const auto& s : t.sections)
            EXPECT_NEAR(cutoffOf(s), fc, 0.05) << c.level << " " << c.hue;
        EXPECT_NEAR(t.sections[0].k, 0.76536697 / c.q, 1e-5);
        EXPECT_NEAR(t.sections[1].k, 1.847759 / c.q, 1e-5);
        EXPECT_EQ(t.sections[2].k, t.sections[0].k);
        EXPECT_EQ(t.sections[3].k, t.sections[1].k);
        EXPECT_NEAR(t.wet, std::min(c.wet, 1.0), 1e-5);
    }
}

TEST(MorphToneDesign, ABlockWithoutHitsKeepsThePreviousDesign)
{
    MorphTone t = toneAt(48000.0);
    const float level = 0.6f;
    t.design(&level, 1);
    const MorphTone before = t;
    t.design(nullptr, 0);
    EXPECT_EQ(t.sections[0].g, before.sections[0].g);
    EXPECT_EQ(t.sections[3].k, before.sections[3].k);
    EXPECT_EQ(t.wet, before.wet);
    t.on = 0;  // nor while the morph is off
    const float loud = 1.0f;
    t.design(&loud, 1);
    EXPECT_EQ(t.wet, before.wet);
}

// |H| of a filter at f Hz, from its impulse response.
double gainAt(const std::vector<float>& h, double f, double rate)
{
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(n) / rate);
    return std::abs(sum);
}

// With q = 1 the two sections are a fourth-order Butterworth low-pass, warped
// by the bilinear transform: |H| = 1 / sqrt(1 + (tan(pi f / fs) / tan(pi fc / fs))^8).
TEST(MorphToneFilter, QOneIsTheFourthOrderButterworth)
{
    const double rate = 48000.0, fc = 1200.0;
    MorphTone t = toneAt(rate);
    t.setLowPass(fc, 1.0);
    std::vector<float> h(16384);
    float x = 1.0f;
    for (auto& y : h) {
        float band = 0.0f, low = 0.0f;
        t.sections[0].tick(x, band, low);
        const float mid = low;
        t.sections[1].tick(mid, band, low);
        y = low;
        x = 0.0f;
    }
    for (const double f : {100.0, 600.0, 1200.0, 2400.0, 6000.0}) {
        const double r = std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * fc / rate);
        EXPECT_NEAR(gainAt(h, f, rate), 1.0 / std::sqrt(1.0 + std::pow(r, 8.0)), 2e-4) << f;
    }
}

// The tone biquad is a high shelf at 2297 Hz: half its gain at the shelf
// frequency, (1 - hue) x 9 dB above it.
TEST(MorphToneFilter, ToneShelfOf9DbAtHueZero)
{
    const double rate = 48000.0;
    for (const float hue : {0.0f, 1.0f}) {
        MorphTone t = toneAt(rate);
        t.applySettings(1, hue, 0.5f);
        std::vector<float> h(8192);
        ToneBiquad f = t.toneLeft;
        for (std::size_t n = 0; n < h.size(); ++n) {
            const float in = n == 0 ? 1.0f : 0.0f;
            const float y = f.b0 * in + f.z1;
            f.z1 = f.b1 * in - f.a1 * y + f.z2;
            f.z2 = f.b2 * in - f.a2 * y;
            h[n] = y;
        }
        const double shelf = (1.0 - hue) * 9.0;
        EXPECT_NEAR(20.0 * std::log10(gainAt(h, 2297.0, rate)), shelf / 2.0, 0.05) << hue;
        EXPECT_NEAR(20.0 * std::log10(gainAt(h, 20000.0, rate)), shelf, 0.3) << hue;
        EXPECT_NEAR(20.0 * std::log10(gainAt(h, 50.0, rate)), 0.0, 0.05) << hue;
    }
}

TEST(MorphToneSettings, BecomingAvailableZeroesTheStatesOnce)
{
    MorphTone t;
    t.prepare(44100.0);
    t.sections[2].ic1 = 0.5f;
    t.toneRight.z1 = 0.25f;
    t.applySettings(1, 1.5f, -2.0f);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.hue, 1.0f);
    EXPECT_EQ(t.amount, 0.0f);
    EXPECT_EQ(t.sections[2].ic1, 0.0f);
    EXPECT_EQ(t.toneRight.z1, 0.0f);
    t.sections[2].ic1 = 0.5f;
    t.applySettings(1, 0.3f, 0.3f);  // still available: the states stay
    EXPECT_EQ(t.sections[2].ic1, 0.5f);
    t.applySettings(0, 0.3f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(t.on, 0);
    EXPECT_EQ(t.amount, 0.0f);
}

// The send: the coloured copy is convolved and mixed over the uncoloured pair.
TEST(MorphSend, ConvolvesTheColouredCopyOverTheDrySignal)
{
    const double rate = 48000.0;
    auto morph = std::make_unique<ConvolutionReverb>();
    morph->prepareLaneConvolver(rate, 1.0, 320);
    ASSERT_GE(request(morph->convolver, {1.0f}, {1.0f}), 0);  // an impulse: the send itself
    MorphTone tone = toneAt(rate);
    const float level = 0.8f;
    tone.design(&level, 1);
    morph->setAvailable(1);
    morph->setExplicitAmount(0.5f);  // wet 0.4, dry 0.8 after 15 ms

    const std::vector<float> inL = noise(3000, 1), inR = noise(3000, 2);
    std::vector<float> L = inL, R = inR;
    MorphTone reference = tone;
    morphSend(tone, *morph, L.data(), R.data(), 3000);
    std::vector<float> sendL = inL, sendR = inR;
    reference.colour(sendL.data(), sendR.data(), 3000);
    for (std::size_t i = 1000; i < 3000; ++i) {
        ASSERT_NEAR(L[i], inL[i] * 0.8f + sendL[i] * 0.4f, 1e-5f) << i;
        ASSERT_NEAR(R[i], inR[i] * 0.8f + sendR[i] * 0.4f, 1e-5f) << i;
    }

    // With the tone off the send is the uncoloured signal, and it still mixes.
    tone.on = 0;
    L = inL;
    R = inR;
    morphSend(tone, *morph, L.data(), R.data(), 3000);
    for (std::size_t i = 0; i < 3000; ++i)
        ASSERT_NEAR(L[i], inL[i] * 1.2f, 1e-5f) << i;

    // Off and settled: the pair is left alone.
    morph->setAvailable(0);
    std::vector<float> quiet(3000, 0.0f);
    morphSend(tone, *morph, quiet.data(), quiet.data(), 3000);
    L = inL;
    morphSend(tone, *morph, L.data(), R.data(), 3000);
    EXPECT_EQ(L, inL);
}

TEST(MorphSend, NonFiniteSamplesEnterTheToneAsZero)
{
    MorphTone tone = toneAt(48000.0);
    const float level = 0.5f;
    tone.design(&level, 1);
    std::vector<float> L = noise(500, 3), R = noise(500, 4);
    std::vector<float> cleanL = L, cleanR = R;
    L[10] = std::numeric_limits<float>::quiet_NaN();
    R[20] = -std::numeric_limits<float>::infinity();
    cleanL[10] = 0.0f;
    cleanR[20] = 0.0f;
    MorphTone clean = tone;
    tone.colour(L.data(), R.data(), 500);
    clean.colour(cleanL.data(), cleanR.data(), 500);
    EXPECT_EQ(tone.nonFiniteInputs, 2u);
    EXPECT_EQ(L, cleanL);
    EXPECT_EQ(R, cleanR);
}

// The coloured samples and the filter states after each block, by bits, as
// recorded before the per-sample loop was rewritten for speed: two designs, a
// tail decaying through the smallest normal numbers into silence, non-finite
// samples, varied block lengths, and both channels in one buffer.
TEST(MorphToneFilter, FixedRenderGivesTheRecordedBytes)
{
    struct DigestCase {
        double rate;
        float hue, level;
        bool shared;  // one buffer for both channels
        std::uint64_t digest;
    };
    const DigestCase cases[] = {
        {48000.0, 0.0f, 0.5f, false, 0xae674bfa144ce52aull},
        {44100.0, 0.8f, 1.0f, false, 0x27c1546b03eb8151ull},
        {96000.0, 0.35f, 0.1f, false, 0x5ab3c405c71cfa07ull},
        {48000.0, 0.6f, 0.7f, true, 0xf0bd7221952cd643ull},
    };
    for (const DigestCase& c : cases) {
        MorphTone tone;
        tone.prepare(c.rate);
        tone.applySettings(1, c.hue, 0.5f);
        tone.design(&c.level, 1);
        std::vector<float> L = noise(3000, 11), R = noise(3000, 12);
        for (std::size_t i = 1500; i < L.size(); ++i) {
            const float fall = std::exp(-static_cast<float>(i - 1500) / 20.0f);
            L[i] = i < 2600 ? 1e-36f * fall * L[i] : 0.0f;
            R[i] = i < 2600 ? 3e-37f * fall * R[i] : 0.0f;
        }
        L[100] = std::numeric_limits<float>::quiet_NaN();
        R[101] = std::numeric_limits<float>::infinity();
        L[700] = -std::numeric_limits<float>::infinity();
        std::uint64_t h = rt::kFnv1a64Basis;
        const auto mix = [&h](float v) { h = rt::fnv1a64Bytes(h, &v, sizeof v); };
        const std::int32_t lengths[] = {64, 1, 257, 31, 96};
        std::size_t at = 0;
        for (std::size_t k = 0; at < L.size(); ++k) {
            if (at >= 1000 && at < 1100) {
                const float later = 0.9f;
                tone.design(&later, 1);
            }
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(lengths[k % 5]), L.size() - at));
            tone.colour(L.data() + at, c.shared ? L.data() + at : R.data() + at, n);
            for (const ToneBiquad& f : {tone.toneLeft, tone.toneRight})
                for (const float v : {f.z1, f.z2})
                    mix(v);
            for (const dsp::SvfSection& s : tone.sections)
                for (const float v : {s.ic1, s.ic2})
                    mix(v);
            at += static_cast<std::size_t>(n);
        }
        for (std::size_t i = 0; i < L.size(); ++i) {
            mix(L[i]);
            mix(R[i]);
        }
        EXPECT_EQ(tone.nonFiniteInputs, c.shared ? 2u : 3u);  // the shared buffer holds the left's two
        EXPECT_EQ(h, c.digest) << c.rate << "/" << c.hue << ": 0x" << std::hex << h;
    }
}

}  // namespace
}  // namespace kv6::render
