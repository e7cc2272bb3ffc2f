/*
 * Filters a stereo pair through a biquad, a gain and two low-pass sections per channel, then
 * convolves the result and mixes it with the unfiltered signal. prepare must come first, since
 * setLowPass needs the warp it stores in the sections. applySettings then sets hue and
 * availability, and design turns the last hit's level into cutoff, resonance and gain. morphSend
 * runs the audio: it saves the dry pair, calls colour in place and hands both to the convolution.
 * The filter states live in MorphTone between blocks, so redesigning the filters does not
 * interrupt what is still ringing.
 */
#include "audio/chain/MorphTone.h"

#include "analysis/dsp/Equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6::render {

namespace {

// 2 cos(3 pi / 8) and 2 cos(pi / 8): a fourth-order Butterworth's two dampings.
constexpr double kDamping[2] = {0.76536697, 1.847759};

// NaN has to go before the clamp, whose comparisons would all be false and return it unchanged.
float toneClamp01(float x) noexcept
{
    return std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, 1.0f);
}

[[gnu::always_inline]] inline float toneSample(ToneBiquad& f, float x) noexcept
{
    const float y = f.b0 * x + f.z1;
    // z1 takes the old z2, so it must be updated before z2 is. Flushing keeps a decaying tail from
    // running on in slow denormal arithmetic.
    f.z1 = dsp::flushDenormal(f.b1 * x - f.a1 * y + f.z2);
    f.z2 = dsp::flushDenormal(f.b2 * x - f.a2 * y);
    return y;
}

// One sample of one channel: tone biquad, wet level, the two sections.
[[gnu::always_inline]] inline float colourSample(ToneBiquad& tone, dsp::SvfSection& first, dsp::SvfSection& second, float wet,
                                                 float x, std::uint64_t& bad) noexcept
{
    // Bad input is zeroed before the first filter, because a single NaN would stay in the
    // recursive states and spoil every later sample.
    float y = toneSample(tone, dsp::finiteOrZero(x, bad)) * wet;
    float band = 0.0f;
    float low = 0.0f;
    // Only the low output is passed on, so the two second-order sections in series make the
    // fourth-order low-pass.
    first.tick(y, band, low);
    y = dsp::flushDenormal(low);
    second.tick(y, band, low);
    return dsp::flushDenormal(low);
}

#if defined(__SSE2__)
// Both channels' chains in the two low lanes of one vector, each lane doing the
// scalar chain's operations in its order (no fused multiply-adds here), so each
// channel's bits are those of colourSample.
inline __m128 pairOf(float l, float r) noexcept
{
    return _mm_setr_ps(l, r, 0.0f, 0.0f);
}

// Mirrors the scalar flush for both lanes: anything below the smallest normal float becomes +0.
// NaN compares false and passes through.
inline __m128 flushDenormalPair(__m128 x) noexcept
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    return _mm_andnot_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(1.17549435e-38f)), x);
}

// Needs two separate buffers, as each step reads both inputs before it writes either output.
// Operations must keep the order used in colourSample, since regrouping a sum would change its
// rounding.
void colourPair(ToneBiquad& toneL, ToneBiquad& toneR, dsp::SvfSection& firstL, dsp::SvfSection& firstR,
                dsp::SvfSection& secondL, dsp::SvfSection& secondR, float wet, float* left, float* right,
                std::int32_t count, std::uint64_t& bad) noexcept
{
    const __m128 b0 = pairOf(toneL.b0, toneR.b0), b1 = pairOf(toneL.b1, toneR.b1), b2 = pairOf(toneL.b2, toneR.b2);
    const __m128 ta1 = pairOf(toneL.a1, toneR.a1), ta2 = pairOf(toneL.a2, toneR.a2);
    __m128 z1 = pairOf(toneL.z1, toneR.z1), z2 = pairOf(toneL.z2, toneR.z2);
    const __m128 fa1 = pairOf(firstL.a1, firstR.a1), fa2 = pairOf(firstL.a2, firstR.a2), fa3 = pairOf(firstL.a3, firstR.a3);
    __m128 fic1 = pairOf(firstL.ic1, firstR.ic1), fic2 = pairOf(firstL.ic2, firstR.ic2);
    const __m128 sa1 = pairOf(secondL.a1, secondR.a1), sa2 = pairOf(secondL.a2, secondR.a2),
                 sa3 = pairOf(secondL.a3, secondR.a3);
    __m128 sic1 = pairOf(secondL.ic1, secondR.ic1), sic2 = pairOf(secondL.ic2, secondR.ic2);
    const __m128 w = _mm_set1_ps(wet);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 sign = _mm_set1_ps(-0.0f);
    std::uint64_t nonFinite = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // The upper two lanes load as zeros and stay finite, so they never disturb the lower pair.
        __m128 x = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
        // Finite: |x| <= the largest float, false for NaN and the infinities.
        const __m128 finite = _mm_cmple_ps(_mm_andnot_ps(sign, x), largest);
        // The two low bits mark refused lanes. With NaN on the left only, the mask is 14, its
        // complement's low bits are 1, and one bad sample is counted.
        const int refused = ~_mm_movemask_ps(finite) & 3;
        nonFinite += static_cast<std::uint64_t>((refused & 1) + (refused >> 1));
        x = _mm_and_ps(finite, x);
        // Tone biquad.
        const __m128 t = _mm_add_ps(_mm_mul_ps(b0, x), z1);
        z1 = flushDenormalPair(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(ta1, t)), z2));
        z2 = flushDenormalPair(_mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(ta2, t)));
        __m128 y = _mm_mul_ps(t, w);
        // The two sections.
        __m128 d = _mm_sub_ps(y, fic2);
        __m128 band = _mm_add_ps(_mm_mul_ps(fa1, fic1), _mm_mul_ps(fa2, d));
        __m128 low = _mm_add_ps(_mm_add_ps(fic2, _mm_mul_ps(fa2, fic1)), _mm_mul_ps(fa3, d));
        // Each integrator state becomes twice the new output minus its old value, so band and low
        // must both be computed from the old states first.
        fic1 = flushDenormalPair(_mm_sub_ps(_mm_mul_ps(two, band), fic1));
        fic2 = flushDenormalPair(_mm_sub_ps(_mm_mul_ps(two, low), fic2));
        y = flushDenormalPair(low);
        d = _mm_sub_ps(y, sic2);
        band = _mm_add_ps(_mm_mul_ps(sa1, sic1), _mm_mul_ps(sa2, d));
        low = _mm_add_ps(_mm_add_ps(sic2, _mm_mul_ps(sa2, sic1)), _mm_mul_ps(sa3, d));
        sic1 = flushDenormalPair(_mm_sub_ps(_mm_mul_ps(two, band), sic1));
        sic2 = flushDenormalPair(_mm_sub_ps(_mm_mul_ps(two, low), sic2));
        y = flushDenormalPair(low);
        _mm_store_ss(left + i, y);
        // The shuffle brings lane 1 down to lane 0, the only lane that store_ss writes.
        _mm_store_ss(right + i, _mm_shuffle_ps(y, y, 1));
    }
    bad += nonFinite;
    alignas(16) float lanes[4];
    const auto back = [&lanes](__m128 v, float& l, float& r) {
        _mm_store_ps(lanes, v);
        l = lanes[0];
        r = lanes[1];
    };
    // Only the states go back; the coefficients were not changed by the loop.
    back(z1, toneL.z1, toneR.z1);
    back(z2, toneL.z2, toneR.z2);
    back(fic1, firstL.ic1, firstR.ic1);
    back(fic2, firstL.ic2, firstR.ic2);
    back(sic1, secondL.ic1, secondR.ic1);
    back(sic2, secondL.ic2, secondR.ic2);
}
#endif

void designTone(MorphTone& t) noexcept
{
    dsp::BiquadCoefficients c{};
    // The gain falls as hue rises: hue 0.35 gives 5.85 dB and hue 1 gives 0 dB.
    dsp::designSecondOrder(c, t.rate, 2297.0, static_cast<double>(0.82f), (1.0 - static_cast<double>(t.hue)) * 9.0);
    // Both channels get the same coefficients, and z1 and z2 are left alone so that a settings
    // change does not cut the running signal.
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
    // Stored as pi / rate so that setLowPass only has to multiply by the cutoff before taking the
    // tangent.
    const auto warp = static_cast<float>(std::numbers::pi / rate);
    for (auto& s : sections) {
        s.warp = warp;
        s.refresh();
    }
    // The fields are public and may have been set directly, so they are clamped again before the
    // design uses them.
    hue = toneClamp01(hue);
    amount = toneClamp01(amount);
    designTone(*this);
    zeroStates(*this);
}

void MorphTone::applySettings(std::uint8_t available, float newHue, float newAmount) noexcept
{
    // Must be read before on is overwritten. Only the step from off to on clears the states, which
    // would otherwise release a stale tail.
    const bool becameAvailable = available != 0 && on == 0;
    on = available != 0 ? 1 : 0;
    hue = toneClamp01(newHue);
    amount = toneClamp01(newAmount);
    designTone(*this);
    if (becameAvailable)
        zeroStates(*this);
}

void MorphTone::setLowPass(double cutoff, double q) noexcept
{
    for (std::size_t i = 0; i < sections.size(); ++i) {
        dsp::SvfSection& s = sections[i];
        // The tangent makes up for the bilinear transform's frequency warping: 10000 Hz at 44100
        // gives g of about 0.864.
        const double g = std::tan(static_cast<double>(s.warp) * cutoff);
        // g has to stay positive, so a tangent of zero or less is replaced by a tiny value.
        s.g = g > 0.0 ? static_cast<float>(g) : 0.000001f;
        // Sections 0 and 2 share the first damping, 1 and 3 the second, which gives left and right
        // the same filter.
        const double damping = kDamping[i % 2];
        // Testing the inverse ratio avoids dividing by a q of zero and caps k at 1000. With q 1.35
        // the two values are about 0.567 and 1.369.
        s.k = q / damping > 0.001 ? static_cast<float>(damping / q) : 1000.0f;
        s.refresh();
    }
}

void MorphTone::design(const float* hitLevels, std::int32_t hitCount) noexcept
{
    if (on == 0 || hitCount <= 0 || hitLevels == nullptr)
        return;
    // Masking keeps the row at 0 or 1 whatever the variant holds; 3 picks row 1.
    const float* R = morphToneTable[variant & 1];
    const double s = hue;
    // Every hit designs the filter in turn, so the last one decides.
    const double v = toneClamp01(hitLevels[hitCount - 1]);
    const double K = R[9];
    // K^v / K rises from 1 / K at level 0 to 1 at level 1, so most of the sweep happens on hard
    // hits. In row 0 at hue 1, level 0.5 gives about 362 Hz and level 1 about 16168 Hz.
    double fc = std::pow(K, v) / K * (static_cast<double>(R[6]) * 20000.0) +
                (static_cast<double>(2966.135f) + s * (static_cast<double>(R[1]) - static_cast<double>(2966.135f)));
    fc = std::max(fc, 10.0);
    // The cap is reachable: row 1 at hue 0 and level 1 works out at about 20897 Hz.
    if (fc > 20000.0)
        fc = 20000.0;
    double q = v * (static_cast<double>(R[7]) * 20.0) + (static_cast<double>(R[2]) + s * (static_cast<double>(R[3]) - R[2]));
    // Keeps the resonance from dropping below the Butterworth response. Row 0 runs from 1.35 at
    // level 0 to 1.69 at level 1.
    q = std::max(q, 1.0);
    if (q > 10.0)
        q = 10.0;
    setLowPass(fc, q);
    // The clamp takes effect early: in row 0 the sum 0.707 + 1.206 v reaches 1 at a level of about
    // 0.243, and harder hits all get full level.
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
    // The paired loop would be wrong for a shared buffer, where the right chain must read samples
    // the left chain has already finished.
    if (left != right) {
#if defined(__SSE2__)
        colourPair(toneL, toneR, firstL, firstR, secondL, secondR, w, left, right, count, bad);
#else
        for (std::int32_t i = 0; i < count; ++i) {
            const float l = colourSample(toneL, firstL, secondL, w, left[i], bad);
            const float r = colourSample(toneR, firstR, secondR, w, right[i], bad);
            left[i] = l;
            right[i] = r;
        }
#endif
    } else {
        // One buffer for both: the right channel colours what the left left.
        for (std::int32_t i = 0; i < count; ++i)
            left[i] = colourSample(toneL, firstL, secondL, w, left[i], bad);
        for (std::int32_t i = 0; i < count; ++i)
            right[i] = colourSample(toneR, firstR, secondR, w, right[i], bad);
    }
    nonFiniteInputs += bad;
    // Without this write-back the next block would start from old states and break the waveform at
    // the boundary.
    toneLeft = toneL;
    toneRight = toneR;
    sections[0] = firstL;
    sections[1] = secondL;
    sections[2] = firstR;
    sections[3] = secondR;
}

void morphSend(MorphTone& tone, ConvolutionReverb& morph, float* left, float* right, std::int32_t frames) noexcept
{
    // With no wet signal, unity dry gain and the morph unavailable, the pair would come out as it
    // went in, so the whole send is skipped.
    const bool moves = morph.wetGain != 0.0f || morph.dryGain != 1.0f || morph.available != 0;
    if (!moves || frames <= 0)
        return;
    for (std::int32_t done = 0; done < frames;) {
        // Long blocks are cut to the work buffers' length. The filter states carry over, so the
        // colouring continues unbroken from piece to piece.
        const std::int32_t n = std::min(frames - done, kReverbWorkFloats);
        float* l = left + done;
        float* r = right + done;
        // The dry copies must be taken before colour overwrites the pair in place.
        std::memcpy(morph.dryL.data(), l, static_cast<std::size_t>(n) * sizeof(float));
        std::memcpy(morph.dryR.data(), r, static_cast<std::size_t>(n) * sizeof(float));
        if (tone.on != 0)
            tone.colour(l, r, n);
        const std::uint8_t requested = morph.bypassed != 0 ? 0 : 1;
        // Activation is updated only when the request changes, and before the convolution so that
        // this piece already runs with it.
        if (requested != morph.requested) {
            morph.requested = requested;
            morph.updateActivation();
        }
        convolutionReverb(morph, l, n, r, n, morph.dryL.data(), morph.dryR.data(), l, r);
        done += n;
    }
}

}  // namespace kv6::render
