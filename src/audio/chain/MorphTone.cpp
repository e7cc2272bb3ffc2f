#include "audio/chain/MorphTone.h"

#include "analysis/dsp/Equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kv6::render {

namespace {

// 2 cos(3 pi / 8) and 2 cos(pi / 8): a fourth-order Butterworth's two dampings.
constexpr double kDamping[2] = {0.76536697, 1.847759};

float clamp01(float x) noexcept
{
    return std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, 1.0f);
}

[[gnu::always_inline]] inline float toneSample(ToneBiquad& f, float x) noexcept
{
    const float y = f.b0 * x + f.z1;
    f.z1 = dsp::flushDenormal(f.b1 * x - f.a1 * y + f.z2);
    f.z2 = dsp::flushDenormal(f.b2 * x - f.a2 * y);
    return y;
}

// One sample of one channel: tone biquad, wet level, the two sections.
[[gnu::always_inline]] inline float colourSample(ToneBiquad& tone, dsp::SvfSection& first, dsp::SvfSection& second, float wet,
                                                 float x, std::uint64_t& bad) noexcept
{
    float y = toneSample(tone, dsp::finiteOrZero(x, bad)) * wet;
    float band = 0.0f;
    float low = 0.0f;
    first.tick(y, band, low);
    y = dsp::flushDenormal(low);
    second.tick(y, band, low);
    return dsp::flushDenormal(low);
}

void designTone(MorphTone& t) noexcept
{
    dsp::BiquadCoefficients c{};
    dsp::designSecondOrder(c, t.rate, 2297.0, static_cast<double>(0.82f), (1.0 - static_cast<double>(t.hue)) * 9.0);
    for (ToneBiquad* f : {&t.toneLeft, &t.toneRight}) {
        f->b0 = c[0];
        f->b1 = c[1];
        f->b2 = c[2];
        f->a1 = c[3];
        f->a2 = c[4];
    }
}

void zeroStates(MorphTone& t) noexcept
{
    for (ToneBiquad* f : {&t.toneLeft, &t.toneRight})
        f->z1 = f->z2 = 0.0f;
    for (auto& s : t.sections)
        s.ic1 = s.ic2 = 0.0f;
}

}  // namespace

void MorphTone::prepare(double sampleRate) noexcept
{
    rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto warp = static_cast<float>(std::numbers::pi / rate);
    for (auto& s : sections) {
        s.warp = warp;
        s.refresh();
    }
    hue = clamp01(hue);
    amount = clamp01(amount);
    designTone(*this);
    zeroStates(*this);
}

void MorphTone::applySettings(std::uint8_t available, float newHue, float newAmount) noexcept
{
    const bool becameAvailable = available != 0 && on == 0;
    on = available != 0 ? 1 : 0;
    hue = clamp01(newHue);
    amount = clamp01(newAmount);
    designTone(*this);
    if (becameAvailable)
        zeroStates(*this);
}

void MorphTone::setLowPass(double cutoff, double q) noexcept
{
    for (std::size_t i = 0; i < sections.size(); ++i) {
        dsp::SvfSection& s = sections[i];
        const double g = std::tan(static_cast<double>(s.warp) * cutoff);
        s.g = g > 0.0 ? static_cast<float>(g) : 0.000001f;
        const double damping = kDamping[i % 2];
        s.k = q / damping > 0.001 ? static_cast<float>(damping / q) : 1000.0f;
        s.refresh();
    }
}

void MorphTone::design(const float* hitLevels, std::int32_t hitCount) noexcept
{
    if (on == 0 || hitCount <= 0 || hitLevels == nullptr)
        return;
    const float* R = morphToneTable[variant & 1];
    const double s = hue;
    // Every hit designs the filter in turn, so the last one decides.
    const double v = clamp01(hitLevels[hitCount - 1]);
    const double K = R[9];
    double fc = std::pow(K, v) / K * (static_cast<double>(R[6]) * 20000.0) +
                (static_cast<double>(2966.135f) + s * (static_cast<double>(R[1]) - static_cast<double>(2966.135f)));
    fc = std::max(fc, 10.0);
    if (fc > 20000.0)
        fc = 20000.0;
    double q = v * (static_cast<double>(R[7]) * 20.0) + (static_cast<double>(R[2]) + s * (static_cast<double>(R[3]) - R[2]));
    q = std::max(q, 1.0);
    if (q > 10.0)
        q = 10.0;
    setLowPass(fc, q);
    wet = static_cast<float>(std::clamp(v * (static_cast<double>(R[8]) * 2.0) + (static_cast<double>(R[4]) + s * (static_cast<double>(R[5]) - R[4])), 0.0, 1.0));
}

void MorphTone::colour(float* left, float* right, std::int32_t count) noexcept
{
    // The states run as locals, so they stay in registers instead of being
    // reloaded after every store to the samples (which might alias them), and
    // the two channels' independent chains run side by side. The same steps in
    // the same order per channel: the same bits.
    ToneBiquad toneL = toneLeft;
    ToneBiquad toneR = toneRight;
    dsp::SvfSection firstL = sections[0];
    dsp::SvfSection secondL = sections[1];
    dsp::SvfSection firstR = sections[2];
    dsp::SvfSection secondR = sections[3];
    const float w = wet;
    std::uint64_t bad = 0;
    if (left != right) {
        for (std::int32_t i = 0; i < count; ++i) {
            const float l = colourSample(toneL, firstL, secondL, w, left[i], bad);
            const float r = colourSample(toneR, firstR, secondR, w, right[i], bad);
            left[i] = l;
            right[i] = r;
        }
    } else {
        // One buffer for both: the right channel colours what the left left.
        for (std::int32_t i = 0; i < count; ++i)
            left[i] = colourSample(toneL, firstL, secondL, w, left[i], bad);
        for (std::int32_t i = 0; i < count; ++i)
            right[i] = colourSample(toneR, firstR, secondR, w, right[i], bad);
    }
    nonFiniteInputs += bad;
    toneLeft = toneL;
    toneRight = toneR;
    sections[0] = firstL;
    sections[1] = secondL;
    sections[2] = firstR;
    sections[3] = secondR;
}

void morphSend(MorphTone& tone, ConvolutionReverb& morph, float* left, float* right, std::int32_t frames) noexcept
{
    const bool moves = morph.wetGain != 0.0f || morph.dryGain != 1.0f || morph.available != 0;
    if (!moves || frames <= 0)
        return;
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(frames - done, kReverbWorkFloats);
        float* l = left + done;
        float* r = right + done;
        std::memcpy(morph.dryL.data(), l, static_cast<std::size_t>(n) * sizeof(float));
        std::memcpy(morph.dryR.data(), r, static_cast<std::size_t>(n) * sizeof(float));
        if (tone.on != 0)
            tone.colour(l, r, n);
        const std::uint8_t requested = morph.bypassed != 0 ? 0 : 1;
        if (requested != morph.requested) {
            morph.requested = requested;
            morph.updateActivation();
        }
        convolutionReverb(morph, l, n, r, n, morph.dryL.data(), morph.dryR.data(), l, r);
        done += n;
    }
}

}  // namespace kv6::render
