// The drum synth's sample loop: triggers at their exact samples, then every
// sounding voice, summed in slot order.
#include "audio/synth/SynthVoice.h"

#include "audio/synth/FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv6::render {

namespace {

using synth::SynthVoice;
using Slot = SynthVoice::Slot;

constexpr float kClusterRatios[6] = {2.0f, 3.0f, 4.16f, 5.43f, 6.79f, 8.21f};
constexpr int kChunk = 128;

// A phase of 1 or more loses its whole part; a smaller one stays.
inline double wrapPhase(double p) noexcept
{
    return p >= 1.0 ? p - std::floor(p) : p;
}

inline float tableRead(const float* t, double phase) noexcept
{
    const float x = static_cast<float>(phase) * 2048.0f;
    const int j = x >= 2047.0f ? 2047 : (x >= 0.0f ? static_cast<int>(x) : 0);
    const float a = t[j];
    return a + (t[j + 1] - a) * (x - static_cast<float>(j));
}

inline float noiseSample(synth::NoiseBiquad& f, dsp::RandomStream& stream) noexcept
{
    const float u = stream.uniform();
    const float y = f.b0 * u + f.s1;
    f.s1 = dsp::flushDenormal(f.b1 * u - f.a1 * y + f.s2);
    f.s2 = dsp::flushDenormal(f.b2 * u - f.a2 * y);
    return y;
}

// One section; the output the mode picks, flushed.
inline float filterSection(dsp::SvfSection& s, float x, float k, std::uint8_t mode) noexcept
{
    float band = 0.0f;
    float low = 0.0f;
    s.tick(x, band, low);
    return dsp::flushDenormal(mode == 0 ? low : (mode == 1 ? band : x - k * band - low));
}

[[gnu::always_inline]] inline void slotSample(double rate, const float* table, Slot& s, float& accL, float& accR,
                                              std::uint64_t& nonFinite) noexcept
{
    // 1. Frequency with the drop and pitch envelopes.
    float f = s.baseFreq * (1.0f + s.dropDepth * s.dropValue);
    s.dropValue = dsp::flushDenormal(s.dropValue * s.dropDecay);
    if (s.pitchEnvSemitones != 0.0f) {
        f *= synth::fast::exp2(s.pitchEnvSemitones * s.pitchEnvValue / 12.0f);
        s.pitchEnvValue = dsp::flushDenormal(s.pitchEnvValue * s.pitchEnvDecay);
    }

    // 2. Oscillators.
    float osc = 0.0f;
    if (s.wave < 6) {
        osc = tableRead(table, s.phase);
        s.phase = wrapPhase(s.phase + static_cast<double>(f) / rate);
    } else {
        float sum = 0.0f;
        for (int p = 0; p < 6; ++p) {
            double& phase = s.clusterPhases[static_cast<std::size_t>(p)];
            sum += phase < 0.5 ? -0.9f : 0.9f;
            phase = wrapPhase(phase + static_cast<double>(kClusterRatios[p] * f) / rate);
        }
        osc = sum * 0.16666667f;
    }
    float tone = osc;
    if (s.osc2Level > 0.0f) {
        const float value = s.wave < 6 ? tableRead(table, s.osc2Phase) : (s.osc2Phase < 0.5 ? -0.9f : 0.9f);
        s.osc2Phase = wrapPhase(s.osc2Phase + static_cast<double>(f * s.osc2Ratio) / rate);
        tone = (osc + s.osc2Level * value) * s.oscNorm;
    }

    // 3. Noise, stereo, narrowed by the width.
    float nL = 0.0f;
    float nR = 0.0f;
    if (s.noiseLevel > 0.0f) {
        nL = noiseSample(s.noiseFilterL, s.noiseStreamL) * s.noiseLevel;
        nR = noiseSample(s.noiseFilterR, s.noiseStreamR) * s.noiseLevel;
        if (s.noiseWidth < 1.0f) {
            const float m = (nL + nR) * 0.5f;
            const float d = (nL - nR) * 0.5f * s.noiseWidth;
            nL = m + d;
            nR = m - d;
        }
    }

    // 4. Mix; with its own noise envelope both envelopes apply here.
    float L = 0.0f;
    float R = 0.0f;
    if (s.separateNoiseEnv != 0) {
        const float a = s.ampEnv.advance();
        const float e = s.noiseEnv.advance();
        L = nL * e + tone * s.toneLevel * a;
        R = nR * e + tone * s.toneLevel * a;
    } else {
        L = nL + tone * s.toneLevel;
        R = nR + tone * s.toneLevel;
    }

    // 5. Drive: the tanh of this input and of the half-way point to the last one.
    if (s.driveOn != 0) {
        const float g = s.driveGain;
        float t[4] = {0.5f * (s.drivePrevL + L) * g, L * g, 0.5f * (s.drivePrevR + R) * g, R * g};
        synth::fast::tanh4(t);
        s.drivePrevL = L;
        s.drivePrevR = R;
        L = 0.5f * (t[0] + t[1]) * s.driveMakeup;
        R = 0.5f * (t[2] + t[3]) * s.driveMakeup;
    }

    // 6. Filter: one cutoff, so one tan serves all four sections.
    float fc = synth::fast::exp((1.0f - s.filterEnvValue) * s.sweepLn + s.logCutoffBase);
    s.filterEnvValue = dsp::flushDenormal(s.filterEnvValue * s.filterEnvDecay);
    fc = std::min(std::max(fc, 20.0f), s.maxCutoff);
    float g = synth::fast::tan(fc * s.sections[0].warp);
    if (!(g > 0.0f))
        g = 0.000001f;
    const float k = s.sections[0].k;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    for (auto& section : s.sections) {
        section.g = g;
        section.a1 = a1;
        section.a2 = a2;
        section.a3 = a3;
    }
    L = dsp::finiteOrZero(L, nonFinite);
    R = dsp::finiteOrZero(R, nonFinite);
    L = filterSection(s.sections[1], filterSection(s.sections[0], L, k, s.filterMode), k, s.filterMode);
    R = filterSection(s.sections[3], filterSection(s.sections[2], R, k, s.filterMode), k, s.filterMode);

    // 7. Gain.
    const float G = s.separateNoiseEnv != 0 ? s.amplitude : s.ampEnv.advance() * s.amplitude;
    L *= G;
    R *= G;

    // 8. Click: past the drive, the filter and the envelope.
    if (s.clickCounter < s.clickLength) {
        const float x = s.clickCounter == 0 ? 1.0f : 0.6f * s.clickStream.uniform();
        s.clickLowpassState = dsp::flushDenormal(s.clickLowpassState + s.clickLowpass * (x - s.clickLowpassState));
        const float filtered = s.clickTone < 0.0f ? s.clickLowpassState : x - s.clickLowpassState;
        const float c = x + (filtered - x) * std::abs(s.clickTone);
        const float click = s.amplitude * c * s.clickEnvValue * s.clickLevel * 0.9f;
        s.clickEnvValue = dsp::flushDenormal(s.clickEnvValue * s.clickEnvDecay);
        ++s.clickCounter;
        L += click;
        R += click;
    }

    // 9. Attack duck, over the click too: the note's first sample is silent.
    if (s.duckCounter < s.duckLength) {
        const float w = 0.5f - 0.5f * std::cos(3.1415927f * static_cast<float>(s.duckCounter) / static_cast<float>(s.duckLength));
        L *= w;
        R *= w;
        ++s.duckCounter;
    }

    accL += L;
    accR += R;

    // 11. The voice lives while an envelope or the click runs.
    const bool sounding = s.ampEnv.running != 0 || s.clickCounter < s.clickLength ||
                          (s.separateNoiseEnv != 0 && s.noiseEnv.running != 0);
    if (!sounding)
        s.active = 0;
}

// Up to `count` samples of one slot, added to the accumulators, until it ends.
// The slot runs as a local copy, so its state stays in registers instead of
// being written back through pointers that might alias the accumulators.
void renderRun(double rate, Slot& slot, float* accL, float* accR, std::int32_t count, std::uint64_t& nonFinite) noexcept
{
    Slot s = slot;
    const float* table = synth::waveTable(s.wave).data();
    for (std::int32_t j = 0; j < count && s.active != 0; ++j)
        slotSample(rate, table, s, accL[j], accR[j], nonFinite);
    slot = s;
}

#if defined(__SSE2__)

// ---- Four voices at once -------------------------------------------------------------------------
// The same steps as slotSample, lane by lane with the same operations in the
// same order, so each voice renders the same bits as on its own. What differs
// from voice to voice in shape (oscillator tables, noise draws, the click and
// the duck at the start of a note) runs per lane; the rest runs on all four.

inline __m128 blend(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128i blendi(__m128 mask, __m128i a, __m128i b) noexcept
{
    const __m128i m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

struct EnvelopeQuad {
    __m128i attack, counter;
    __m128 step, decay, value, running;

    void load(const Slot* s, synth::AttackDecayEnvelope Slot::*env) noexcept
    {
        attack = _mm_setr_epi32((s[0].*env).attackSamples, (s[1].*env).attackSamples, (s[2].*env).attackSamples,
                                (s[3].*env).attackSamples);
        counter = _mm_setr_epi32((s[0].*env).counter, (s[1].*env).counter, (s[2].*env).counter, (s[3].*env).counter);
        step = _mm_setr_ps((s[0].*env).attackStep, (s[1].*env).attackStep, (s[2].*env).attackStep, (s[3].*env).attackStep);
        decay = _mm_setr_ps((s[0].*env).decayFactor, (s[1].*env).decayFactor, (s[2].*env).decayFactor,
                            (s[3].*env).decayFactor);
        value = _mm_setr_ps((s[0].*env).value, (s[1].*env).value, (s[2].*env).value, (s[3].*env).value);
        running = _mm_castsi128_ps(_mm_cmpgt_epi32(
            _mm_setr_epi32((s[0].*env).running, (s[1].*env).running, (s[2].*env).running, (s[3].*env).running),
            _mm_setzero_si128()));
    }

    void store(Slot* s, synth::AttackDecayEnvelope Slot::*env) const noexcept
    {
        alignas(16) std::int32_t c[4];
        alignas(16) float v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(c), counter);
        _mm_store_ps(v, value);
        const int run = _mm_movemask_ps(running);
        for (int l = 0; l < 4; ++l) {
            (s[l].*env).counter = c[l];
            (s[l].*env).value = v[l];
            (s[l].*env).running = (run >> l) & 1;
        }
    }

    // AttackDecayEnvelope::advance in the lanes of `mask`; the others stand.
    __m128 advance(__m128 mask) noexcept
    {
        const __m128 run = _mm_and_ps(running, mask);
        const __m128 attacking = _mm_and_ps(run, _mm_castsi128_ps(_mm_cmplt_epi32(counter, attack)));
        const __m128 rest = _mm_andnot_ps(attacking, run);
        const __m128 zero = _mm_castsi128_ps(_mm_cmpeq_epi32(counter, _mm_setzero_si128()));
        const __m128 decaying = _mm_andnot_ps(zero, rest);
        const __m128 first = _mm_and_ps(zero, rest);
        const __m128i next = _mm_add_epi32(counter, _mm_set1_epi32(1));
        const __m128 risen = _mm_mul_ps(_mm_cvtepi32_ps(next), step);
        __m128 decayed = synth::fast::flush4(_mm_mul_ps(value, decay));
        const __m128 ended = _mm_and_ps(decaying, _mm_cmplt_ps(decayed, _mm_set1_ps(0.000001f)));
        decayed = _mm_andnot_ps(ended, decayed);
        const __m128i saturated =
            _mm_sub_epi32(counter, _mm_cmplt_epi32(counter, _mm_set1_epi32(0x7fffffff)));
        value = blend(attacking, risen, blend(decaying, decayed, blend(first, _mm_set1_ps(1.0f), value)));
        counter = blendi(attacking, next, blendi(decaying, saturated, blendi(first, _mm_set1_epi32(1), counter)));
        running = _mm_andnot_ps(ended, running);
        return _mm_and_ps(run, value);
    }
};

// One trapezoidal section on four lanes; the output the lane's mode picks, flushed.
inline __m128 sectionQuad(__m128& ic1, __m128& ic2, __m128 x, __m128 a1, __m128 a2, __m128 a3, __m128 k, __m128 lowMode,
                          __m128 bandMode) noexcept
{
    const __m128 d = _mm_sub_ps(x, ic2);
    const __m128 band = _mm_add_ps(_mm_mul_ps(a1, ic1), _mm_mul_ps(a2, d));
    const __m128 low = _mm_add_ps(_mm_add_ps(ic2, _mm_mul_ps(a2, ic1)), _mm_mul_ps(a3, d));
    ic1 = synth::fast::flush4(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), band), ic1));
    ic2 = synth::fast::flush4(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), low), ic2));
    const __m128 high = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(k, band)), low);
    return synth::fast::flush4(blend(lowMode, low, blend(bandMode, band, high)));
}

// Up to four slots, `lanes` of them, for up to `count` samples, added to the
// accumulators in slot order until all have ended.
void renderQuad(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                std::uint64_t& nonFinite) noexcept
{
    Slot s[4];
    const float* table[4];
    for (int l = 0; l < 4; ++l) {
        if (l < lanes)
            s[l] = *real[l];
        table[l] = synth::waveTable(s[l].wave).data();
    }
    const auto lanesOf = [&s](float Slot::*m) { return _mm_setr_ps(s[0].*m, s[1].*m, s[2].*m, s[3].*m); };
    const auto maskOf = [](bool a, bool b, bool c, bool d) {
        return _mm_castsi128_ps(_mm_setr_epi32(a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0));
    };
#define KV6_LANES(expr) maskOf(s[0].expr, s[1].expr, s[2].expr, s[3].expr)

    const __m128 baseFreq = lanesOf(&Slot::baseFreq);
    const __m128 dropDepth = lanesOf(&Slot::dropDepth);
    const __m128 dropDecay = lanesOf(&Slot::dropDecay);
    __m128 dropValue = lanesOf(&Slot::dropValue);
    const __m128 pitchSemitones = lanesOf(&Slot::pitchEnvSemitones);
    const __m128 pitchDecay = lanesOf(&Slot::pitchEnvDecay);
    __m128 pitchValue = lanesOf(&Slot::pitchEnvValue);
    const __m128 pitchOn = KV6_LANES(pitchEnvSemitones != 0.0f);
    const bool anyPitch = _mm_movemask_ps(pitchOn) != 0;
    const __m128 toneLevel = lanesOf(&Slot::toneLevel);
    const __m128 noiseLevel = lanesOf(&Slot::noiseLevel);
    const __m128 noiseWidth = lanesOf(&Slot::noiseWidth);
    const __m128 narrow = maskOf(s[0].noiseLevel > 0.0f && s[0].noiseWidth < 1.0f, s[1].noiseLevel > 0.0f && s[1].noiseWidth < 1.0f,
                                 s[2].noiseLevel > 0.0f && s[2].noiseWidth < 1.0f, s[3].noiseLevel > 0.0f && s[3].noiseWidth < 1.0f);
    const __m128 separate = KV6_LANES(separateNoiseEnv != 0);
    const __m128 driveOn = KV6_LANES(driveOn != 0);
    const bool anyDrive = _mm_movemask_ps(driveOn) != 0;
    const __m128 driveGain = lanesOf(&Slot::driveGain);
    const __m128 driveMakeup = lanesOf(&Slot::driveMakeup);
    __m128 prevL = lanesOf(&Slot::drivePrevL);
    __m128 prevR = lanesOf(&Slot::drivePrevR);
    const __m128 sweepLn = lanesOf(&Slot::sweepLn);
    const __m128 logCutoffBase = lanesOf(&Slot::logCutoffBase);
    const __m128 filterEnvDecay = lanesOf(&Slot::filterEnvDecay);
    __m128 filterEnv = lanesOf(&Slot::filterEnvValue);
    const __m128 maxCutoff = lanesOf(&Slot::maxCutoff);
    const __m128 amplitude = lanesOf(&Slot::amplitude);
    const __m128 warp = _mm_setr_ps(s[0].sections[0].warp, s[1].sections[0].warp, s[2].sections[0].warp, s[3].sections[0].warp);
    const __m128 k = _mm_setr_ps(s[0].sections[0].k, s[1].sections[0].k, s[2].sections[0].k, s[3].sections[0].k);
    const __m128 lowMode = KV6_LANES(filterMode == 0);
    const __m128 bandMode = KV6_LANES(filterMode == 1);
#undef KV6_LANES
    __m128 ic1[4], ic2[4];
    for (int q = 0; q < 4; ++q) {
        ic1[q] = _mm_setr_ps(s[0].sections[q].ic1, s[1].sections[q].ic1, s[2].sections[q].ic1, s[3].sections[q].ic1);
        ic2[q] = _mm_setr_ps(s[0].sections[q].ic2, s[1].sections[q].ic2, s[2].sections[q].ic2, s[3].sections[q].ic2);
    }
    const auto noiseLanes = [&s](synth::NoiseBiquad Slot::*f, float synth::NoiseBiquad::*m) {
        return _mm_setr_ps((s[0].*f).*m, (s[1].*f).*m, (s[2].*f).*m, (s[3].*f).*m);
    };
    using NB = synth::NoiseBiquad;
    const __m128 nb0 = noiseLanes(&Slot::noiseFilterL, &NB::b0), nb1 = noiseLanes(&Slot::noiseFilterL, &NB::b1);
    const __m128 nb2 = noiseLanes(&Slot::noiseFilterL, &NB::b2), na1 = noiseLanes(&Slot::noiseFilterL, &NB::a1);
    const __m128 na2 = noiseLanes(&Slot::noiseFilterL, &NB::a2);
    const __m128 rb0 = noiseLanes(&Slot::noiseFilterR, &NB::b0), rb1 = noiseLanes(&Slot::noiseFilterR, &NB::b1);
    const __m128 rb2 = noiseLanes(&Slot::noiseFilterR, &NB::b2), ra1 = noiseLanes(&Slot::noiseFilterR, &NB::a1);
    const __m128 ra2 = noiseLanes(&Slot::noiseFilterR, &NB::a2);
    __m128 s1L = noiseLanes(&Slot::noiseFilterL, &NB::s1), s2L = noiseLanes(&Slot::noiseFilterL, &NB::s2);
    __m128 s1R = noiseLanes(&Slot::noiseFilterR, &NB::s1), s2R = noiseLanes(&Slot::noiseFilterR, &NB::s2);
    EnvelopeQuad ampEnv{}, noiseEnv{};
    ampEnv.load(s, &Slot::ampEnv);
    noiseEnv.load(s, &Slot::noiseEnv);

    int active = 0;
    bool noise[4];
    for (int l = 0; l < 4; ++l) {
        active |= s[l].active != 0 ? 1 << l : 0;
        noise[l] = s[l].noiseLevel > 0.0f;
    }
    const __m128 allLanes = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 g = _mm_setzero_ps(), a1 = g, a2 = g, a3 = g;

    alignas(16) float f[4], tone[4], uL[4], uR[4], outL[4], outR[4];
    for (std::int32_t j = 0; j < count && active != 0; ++j) {
        // 1. Frequency.
        __m128 freq = _mm_mul_ps(baseFreq, _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(dropDepth, dropValue)));
        dropValue = synth::fast::flush4(_mm_mul_ps(dropValue, dropDecay));
        if (anyPitch) {
            const __m128 p = synth::fast::exp2x4(_mm_div_ps(_mm_mul_ps(pitchSemitones, pitchValue), _mm_set1_ps(12.0f)));
            freq = blend(pitchOn, _mm_mul_ps(freq, p), freq);
            pitchValue = blend(pitchOn, synth::fast::flush4(_mm_mul_ps(pitchValue, pitchDecay)), pitchValue);
        }
        _mm_store_ps(f, freq);

        // 2-3. Oscillators and noise draws, lane by lane.
        for (int l = 0; l < 4; ++l) {
            Slot& v = s[l];
            tone[l] = 0.0f;
            uL[l] = uR[l] = 0.0f;
            if ((active >> l & 1) == 0)
                continue;
            float osc = 0.0f;
            if (v.wave < 6) {
                osc = tableRead(table[l], v.phase);
                v.phase = wrapPhase(v.phase + static_cast<double>(f[l]) / rate);
            } else {
                float sum = 0.0f;
                for (int p = 0; p < 6; ++p) {
                    double& phase = v.clusterPhases[static_cast<std::size_t>(p)];
                    sum += phase < 0.5 ? -0.9f : 0.9f;
                    phase = wrapPhase(phase + static_cast<double>(kClusterRatios[p] * f[l]) / rate);
                }
                osc = sum * 0.16666667f;
            }
            tone[l] = osc;
            if (v.osc2Level > 0.0f) {
                const float value = v.wave < 6 ? tableRead(table[l], v.osc2Phase) : (v.osc2Phase < 0.5 ? -0.9f : 0.9f);
                v.osc2Phase = wrapPhase(v.osc2Phase + static_cast<double>(f[l] * v.osc2Ratio) / rate);
                tone[l] = (osc + v.osc2Level * value) * v.oscNorm;
            }
            if (noise[l]) {
                uL[l] = v.noiseStreamL.uniform();
                uR[l] = v.noiseStreamR.uniform();
            }
        }

        // 3. Noise filters (silent lanes stay at 0), stereo width.
        const __m128 ul = _mm_load_ps(uL);
        const __m128 ur = _mm_load_ps(uR);
        const __m128 yl = _mm_add_ps(_mm_mul_ps(nb0, ul), s1L);
        s1L = synth::fast::flush4(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(nb1, ul), _mm_mul_ps(na1, yl)), s2L));
        s2L = synth::fast::flush4(_mm_sub_ps(_mm_mul_ps(nb2, ul), _mm_mul_ps(na2, yl)));
        const __m128 yr = _mm_add_ps(_mm_mul_ps(rb0, ur), s1R);
        s1R = synth::fast::flush4(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(rb1, ur), _mm_mul_ps(ra1, yr)), s2R));
        s2R = synth::fast::flush4(_mm_sub_ps(_mm_mul_ps(rb2, ur), _mm_mul_ps(ra2, yr)));
        __m128 nL = _mm_mul_ps(yl, noiseLevel);
        __m128 nR = _mm_mul_ps(yr, noiseLevel);
        const __m128 mid = _mm_mul_ps(_mm_add_ps(nL, nR), _mm_set1_ps(0.5f));
        const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(nL, nR), _mm_set1_ps(0.5f)), noiseWidth);
        nL = blend(narrow, _mm_add_ps(mid, side), nL);
        nR = blend(narrow, _mm_sub_ps(mid, side), nR);

        // 4. Envelopes and mix.
        const __m128 a = ampEnv.advance(allLanes);
        const __m128 e = noiseEnv.advance(separate);
        const __m128 tl = _mm_mul_ps(_mm_load_ps(tone), toneLevel);
        __m128 L = blend(separate, _mm_add_ps(_mm_mul_ps(nL, e), _mm_mul_ps(tl, a)), _mm_add_ps(nL, tl));
        __m128 R = blend(separate, _mm_add_ps(_mm_mul_ps(nR, e), _mm_mul_ps(tl, a)), _mm_add_ps(nR, tl));

        // 5. Drive.
        if (anyDrive) {
            const __m128 half = _mm_set1_ps(0.5f);
            const __m128 tA = synth::fast::tanh4(_mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(prevL, L)), driveGain));
            const __m128 tB = synth::fast::tanh4(_mm_mul_ps(L, driveGain));
            const __m128 tC = synth::fast::tanh4(_mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(prevR, R)), driveGain));
            const __m128 tD = synth::fast::tanh4(_mm_mul_ps(R, driveGain));
            prevL = blend(driveOn, L, prevL);
            prevR = blend(driveOn, R, prevR);
            L = blend(driveOn, _mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(tA, tB)), driveMakeup), L);
            R = blend(driveOn, _mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(tC, tD)), driveMakeup), R);
        }

        // 6. Filter.
        __m128 fc = synth::fast::exp4(
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), filterEnv), sweepLn), logCutoffBase));
        filterEnv = synth::fast::flush4(_mm_mul_ps(filterEnv, filterEnvDecay));
        fc = _mm_min_ps(maxCutoff, _mm_max_ps(_mm_set1_ps(20.0f), fc));
        g = synth::fast::tan4(_mm_mul_ps(fc, warp));
        g = blend(_mm_cmpgt_ps(g, _mm_setzero_ps()), g, _mm_set1_ps(0.000001f));
        a1 = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(g, _mm_add_ps(g, k))));
        a2 = _mm_mul_ps(g, a1);
        a3 = _mm_mul_ps(g, a2);
        const __m128 finiteL = _mm_cmpeq_ps(_mm_sub_ps(L, L), _mm_setzero_ps());
        const __m128 finiteR = _mm_cmpeq_ps(_mm_sub_ps(R, R), _mm_setzero_ps());
        constexpr std::uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        nonFinite += kBits[~_mm_movemask_ps(finiteL) & active] + kBits[~_mm_movemask_ps(finiteR) & active];
        L = _mm_and_ps(finiteL, L);
        R = _mm_and_ps(finiteR, R);
        L = sectionQuad(ic1[0], ic2[0], L, a1, a2, a3, k, lowMode, bandMode);
        L = sectionQuad(ic1[1], ic2[1], L, a1, a2, a3, k, lowMode, bandMode);
        R = sectionQuad(ic1[2], ic2[2], R, a1, a2, a3, k, lowMode, bandMode);
        R = sectionQuad(ic1[3], ic2[3], R, a1, a2, a3, k, lowMode, bandMode);

        // 7. Gain.
        const __m128 G = blend(separate, amplitude, _mm_mul_ps(a, amplitude));
        _mm_store_ps(outL, _mm_mul_ps(L, G));
        _mm_store_ps(outR, _mm_mul_ps(R, G));

        // 8-11. Click and duck lane by lane, the sum in slot order, the end of a voice.
        const int ampRunning = _mm_movemask_ps(ampEnv.running);
        const int noiseRunning = _mm_movemask_ps(noiseEnv.running);
        const int separateBits = _mm_movemask_ps(separate);
        float l = accL[j];
        float r = accR[j];
        for (int q = 0; q < 4; ++q) {
            if ((active >> q & 1) == 0)
                continue;
            Slot& v = s[q];
            if (v.clickCounter < v.clickLength) {
                const float x = v.clickCounter == 0 ? 1.0f : 0.6f * v.clickStream.uniform();
                v.clickLowpassState = dsp::flushDenormal(v.clickLowpassState + v.clickLowpass * (x - v.clickLowpassState));
                const float filtered = v.clickTone < 0.0f ? v.clickLowpassState : x - v.clickLowpassState;
                const float c = x + (filtered - x) * std::abs(v.clickTone);
                const float click = v.amplitude * c * v.clickEnvValue * v.clickLevel * 0.9f;
                v.clickEnvValue = dsp::flushDenormal(v.clickEnvValue * v.clickEnvDecay);
                ++v.clickCounter;
                outL[q] += click;
                outR[q] += click;
            }
            if (v.duckCounter < v.duckLength) {
                const float w =
                    0.5f - 0.5f * std::cos(3.1415927f * static_cast<float>(v.duckCounter) / static_cast<float>(v.duckLength));
                outL[q] *= w;
                outR[q] *= w;
                ++v.duckCounter;
            }
            l += outL[q];
            r += outR[q];
            const bool sounding = (ampRunning >> q & 1) != 0 || v.clickCounter < v.clickLength ||
                                  ((separateBits >> q & 1) != 0 && (noiseRunning >> q & 1) != 0);
            if (!sounding)
                active &= ~(1 << q);
        }
        accL[j] = l;
        accR[j] = r;
    }

    // Back into the slots.
    alignas(16) float x[4];
    const auto put = [&](__m128 v, float Slot::*m) {
        _mm_store_ps(x, v);
        for (int q = 0; q < 4; ++q)
            s[q].*m = x[q];
    };
    put(dropValue, &Slot::dropValue);
    put(pitchValue, &Slot::pitchEnvValue);
    put(prevL, &Slot::drivePrevL);
    put(prevR, &Slot::drivePrevR);
    put(filterEnv, &Slot::filterEnvValue);
    ampEnv.store(s, &Slot::ampEnv);
    noiseEnv.store(s, &Slot::noiseEnv);
    alignas(16) float b1[4], b2[4], b3[4], b4[4];
    _mm_store_ps(b1, s1L);
    _mm_store_ps(b2, s2L);
    _mm_store_ps(b3, s1R);
    _mm_store_ps(b4, s2R);
    alignas(16) float gg[4], c1[4], c2[4], c3[4];
    _mm_store_ps(gg, g);
    _mm_store_ps(c1, a1);
    _mm_store_ps(c2, a2);
    _mm_store_ps(c3, a3);
    alignas(16) float i1[4][4], i2[4][4];
    for (int q = 0; q < 4; ++q) {
        _mm_store_ps(i1[q], ic1[q]);
        _mm_store_ps(i2[q], ic2[q]);
    }
    for (int l = 0; l < lanes; ++l) {
        Slot& v = s[l];
        v.noiseFilterL.s1 = b1[l];
        v.noiseFilterL.s2 = b2[l];
        v.noiseFilterR.s1 = b3[l];
        v.noiseFilterR.s2 = b4[l];
        for (int q = 0; q < 4; ++q) {
            v.sections[static_cast<std::size_t>(q)].ic1 = i1[q][l];
            v.sections[static_cast<std::size_t>(q)].ic2 = i2[q][l];
            if (count > 0 && v.active != 0) {
                v.sections[static_cast<std::size_t>(q)].g = gg[l];
                v.sections[static_cast<std::size_t>(q)].a1 = c1[l];
                v.sections[static_cast<std::size_t>(q)].a2 = c2[l];
                v.sections[static_cast<std::size_t>(q)].a3 = c3[l];
            }
        }
        v.active = (active >> l & 1) != 0 ? 1 : 0;
        *real[l] = v;
    }
}

#endif

}  // namespace

void renderSynthSlot(const SynthVoice& voice, Slot& slot, float& left, float& right, std::uint64_t& nonFinite) noexcept
{
    renderRun(voice.rate, slot, &left, &right, 1, nonFinite);
}

void synthVoice(SynthVoice& voice, float* left, std::int32_t leftLength, float* right, std::int32_t rightLength) noexcept
{
    const std::int32_t n = std::max(0, std::min(leftLength, rightLength));

    // The block's triggers in offset order, queue order kept within an offset.
    std::int32_t order[synth::kSynthEvents];
    std::int32_t triggers = 0;
    for (std::int32_t e = 0; e < voice.eventCount; ++e) {
        const std::int32_t offset = voice.events[static_cast<std::size_t>(e)].offset;
        if (offset < 0 || offset >= n)
            continue;
        std::int32_t at = triggers++;
        while (at > 0 && voice.events[static_cast<std::size_t>(order[at - 1])].offset > offset) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = e;
    }

    float accL[kChunk];
    float accR[kChunk];
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < n;) {
        while (next < triggers && voice.events[static_cast<std::size_t>(order[next])].offset == i) {
            const float v = voice.events[static_cast<std::size_t>(order[next])].velocity;
            ++next;
            const bool below = voice.velRangeMin > 0.0f && v < voice.velRangeMin;
            const bool above = voice.velRangeMax < 1.0f && v > voice.velRangeMax;
            if (!std::isnan(v) && !below && !above)
                synth::triggerVoice(voice, v);
        }
        const std::int32_t segmentEnd = next < triggers ? voice.events[static_cast<std::size_t>(order[next])].offset : n;
        const std::int32_t length = std::min(segmentEnd - i, kChunk);
        std::fill(accL, accL + length, 0.0f);
        std::fill(accR, accR + length, 0.0f);
#if defined(__SSE2__)
        Slot* sounding[synth::kSynthSlots];
        int count = 0;
        for (auto& slot : voice.slots)
            if (slot.active != 0)
                sounding[count++] = &slot;
        // Four voices at a time; a voice left on its own runs alone, which is cheaper.
        for (int k = 0; k < count; k += 4) {
            if (count - k == 1)
                renderRun(voice.rate, *sounding[k], accL, accR, length, voice.nonFiniteSamples);
            else
                renderQuad(voice.rate, sounding + k, std::min(4, count - k), accL, accR, length, voice.nonFiniteSamples);
        }
#else
        for (auto& slot : voice.slots)
            if (slot.active != 0)
                renderRun(voice.rate, slot, accL, accR, length, voice.nonFiniteSamples);
#endif
        for (std::int32_t j = 0; j < length; ++j) {
            left[i + j] += accL[j];
            right[i + j] += accR[j];
        }
        i += length;
    }

    // Events ahead of the block move back by its length; the rest are done.
    std::int32_t kept = 0;
    for (std::int32_t e = 0; e < voice.eventCount; ++e) {
        const synth::SynthEvent ev = voice.events[static_cast<std::size_t>(e)];
        const std::int64_t moved = static_cast<std::int64_t>(ev.offset) - n;
        if (moved >= 0)
            voice.events[static_cast<std::size_t>(kept++)] = {static_cast<std::int32_t>(moved), ev.velocity};
    }
    voice.eventCount = kept;
}

}  // namespace kv6::render
