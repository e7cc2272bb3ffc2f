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

// Four table reads, lane by lane as tableRead does them.
inline __m128 tableReads(const float* const* tables, __m128 phase) noexcept
{
    const __m128 x = _mm_mul_ps(phase, _mm_set1_ps(2048.0f));
    const __m128i j = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(2047.0f)));
    alignas(16) std::int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
    const __m128 a = _mm_setr_ps(tables[0][at[0]], tables[1][at[1]], tables[2][at[2]], tables[3][at[3]]);
    const __m128 b = _mm_setr_ps(tables[0][at[0] + 1], tables[1][at[1] + 1], tables[2][at[2] + 1], tables[3][at[3] + 1]);
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_sub_ps(x, _mm_cvtepi32_ps(j))));
}

// Two phases as floats, four lanes.
inline __m128 phasesAsFloats(const __m128d* p) noexcept
{
    return _mm_movelh_ps(_mm_cvtpd_ps(p[0]), _mm_cvtpd_ps(p[1]));
}

// Four phases advanced by increment / rate, each wrapped as wrapPhase does; lanes outside `mask` stand.
inline void advancePhases(__m128d* p, __m128 increment, __m128 mask, double rate) noexcept
{
    const __m128d r = _mm_set1_pd(rate);
    const __m128d inc[2] = {_mm_div_pd(_mm_cvtps_pd(increment), r), _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(increment, increment)), r)};
    const __m128 hi = _mm_movehl_ps(mask, mask);
    const __m128d keep[2] = {_mm_castps_pd(_mm_unpacklo_ps(mask, mask)), _mm_castps_pd(_mm_unpacklo_ps(hi, hi))};
    for (int h = 0; h < 2; ++h) {
        __m128d next = _mm_add_pd(p[h], inc[h]);
        const __m128d wrap = _mm_cmpge_pd(next, _mm_set1_pd(1.0));
        if (_mm_movemask_pd(wrap) != 0) {
            if (_mm_movemask_pd(_mm_cmpge_pd(next, _mm_set1_pd(2147483647.0))) == 0) {
                const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(next));
                next = _mm_or_pd(_mm_and_pd(wrap, _mm_sub_pd(next, whole)), _mm_andnot_pd(wrap, next));
            } else {
                alignas(16) double d[2];
                _mm_store_pd(d, next);
                d[0] = wrapPhase(d[0]);
                d[1] = wrapPhase(d[1]);
                next = _mm_load_pd(d);
            }
        }
        p[h] = _mm_or_pd(_mm_and_pd(keep[h], next), _mm_andnot_pd(keep[h], p[h]));
    }
}

// Up to 4 V slots, `lanes` of them, for up to `count` samples, added to the
// accumulators in slot order until all have ended. With V = 2 the two sets of
// four are independent chains that the processor runs side by side.
template <int V>
[[gnu::always_inline]] inline void renderLanesBody(double rate, Slot* const* real, int lanes, float* accL, float* accR,
                                                   std::int32_t count, std::uint64_t& nonFinite) noexcept
{
    constexpr int N = 4 * V;
    Slot s[N];
    const float* table[N];
    for (int l = 0; l < N; ++l) {
        if (l < lanes)
            s[l] = *real[l];
        table[l] = synth::waveTable(s[l].wave).data();
    }
    const auto lanesOf = [&s](int v, auto get) {
        return _mm_setr_ps(get(s[4 * v]), get(s[4 * v + 1]), get(s[4 * v + 2]), get(s[4 * v + 3]));
    };
    const auto maskOf = [&s](int v, auto test) {
        return _mm_castsi128_ps(_mm_setr_epi32(test(s[4 * v]) ? -1 : 0, test(s[4 * v + 1]) ? -1 : 0,
                                               test(s[4 * v + 2]) ? -1 : 0, test(s[4 * v + 3]) ? -1 : 0));
    };

    struct Lanes {
        __m128 baseFreq, dropDepth, dropDecay, dropValue, pitchSemitones, pitchDecay, pitchValue, pitchOn;
        __m128 toneLevel, noiseLevel, noiseWidth, narrow, separate, driveOn, driveGain, driveMakeup, prevL, prevR;
        __m128 sweepLn, logCutoffBase, filterEnvDecay, filterEnv, maxCutoff, amplitude, warp, k, lowMode, bandMode;
        __m128 ic1[4], ic2[4];
        __m128 nb0, nb1, nb2, na1, na2, rb0, rb1, rb2, ra1, ra2, s1L, s2L, s1R, s2R;
        __m128 g, a1, a2, a3;
        __m128 tableWave, osc2On, osc2Level, osc2Ratio, oscNorm;
        __m128d phase[2], osc2Phase[2];
        EnvelopeQuad ampEnv, noiseEnv;
    };
    Lanes q[V];
    bool anyPitch = false, anyDrive = false;
    for (int v = 0; v < V; ++v) {
        Lanes& x = q[v];
        x.baseFreq = lanesOf(v, [](const Slot& t) { return t.baseFreq; });
        x.dropDepth = lanesOf(v, [](const Slot& t) { return t.dropDepth; });
        x.dropDecay = lanesOf(v, [](const Slot& t) { return t.dropDecay; });
        x.dropValue = lanesOf(v, [](const Slot& t) { return t.dropValue; });
        x.pitchSemitones = lanesOf(v, [](const Slot& t) { return t.pitchEnvSemitones; });
        x.pitchDecay = lanesOf(v, [](const Slot& t) { return t.pitchEnvDecay; });
        x.pitchValue = lanesOf(v, [](const Slot& t) { return t.pitchEnvValue; });
        x.pitchOn = maskOf(v, [](const Slot& t) { return t.pitchEnvSemitones != 0.0f; });
        x.toneLevel = lanesOf(v, [](const Slot& t) { return t.toneLevel; });
        x.noiseLevel = lanesOf(v, [](const Slot& t) { return t.noiseLevel; });
        x.noiseWidth = lanesOf(v, [](const Slot& t) { return t.noiseWidth; });
        x.narrow = maskOf(v, [](const Slot& t) { return t.noiseLevel > 0.0f && t.noiseWidth < 1.0f; });
        x.separate = maskOf(v, [](const Slot& t) { return t.separateNoiseEnv != 0; });
        x.driveOn = maskOf(v, [](const Slot& t) { return t.driveOn != 0; });
        x.driveGain = lanesOf(v, [](const Slot& t) { return t.driveGain; });
        x.driveMakeup = lanesOf(v, [](const Slot& t) { return t.driveMakeup; });
        x.prevL = lanesOf(v, [](const Slot& t) { return t.drivePrevL; });
        x.prevR = lanesOf(v, [](const Slot& t) { return t.drivePrevR; });
        x.sweepLn = lanesOf(v, [](const Slot& t) { return t.sweepLn; });
        x.logCutoffBase = lanesOf(v, [](const Slot& t) { return t.logCutoffBase; });
        x.filterEnvDecay = lanesOf(v, [](const Slot& t) { return t.filterEnvDecay; });
        x.filterEnv = lanesOf(v, [](const Slot& t) { return t.filterEnvValue; });
        x.maxCutoff = lanesOf(v, [](const Slot& t) { return t.maxCutoff; });
        x.amplitude = lanesOf(v, [](const Slot& t) { return t.amplitude; });
        x.warp = lanesOf(v, [](const Slot& t) { return t.sections[0].warp; });
        x.k = lanesOf(v, [](const Slot& t) { return t.sections[0].k; });
        x.lowMode = maskOf(v, [](const Slot& t) { return t.filterMode == 0; });
        x.bandMode = maskOf(v, [](const Slot& t) { return t.filterMode == 1; });
        for (int i = 0; i < 4; ++i) {
            x.ic1[i] = lanesOf(v, [i](const Slot& t) { return t.sections[static_cast<std::size_t>(i)].ic1; });
            x.ic2[i] = lanesOf(v, [i](const Slot& t) { return t.sections[static_cast<std::size_t>(i)].ic2; });
        }
        x.nb0 = lanesOf(v, [](const Slot& t) { return t.noiseFilterL.b0; });
        x.nb1 = lanesOf(v, [](const Slot& t) { return t.noiseFilterL.b1; });
        x.nb2 = lanesOf(v, [](const Slot& t) { return t.noiseFilterL.b2; });
        x.na1 = lanesOf(v, [](const Slot& t) { return t.noiseFilterL.a1; });
        x.na2 = lanesOf(v, [](const Slot& t) { return t.noiseFilterL.a2; });
        x.rb0 = lanesOf(v, [](const Slot& t) { return t.noiseFilterR.b0; });
        x.rb1 = lanesOf(v, [](const Slot& t) { return t.noiseFilterR.b1; });
        x.rb2 = lanesOf(v, [](const Slot& t) { return t.noiseFilterR.b2; });
        x.ra1 = lanesOf(v, [](const Slot& t) { return t.noiseFilterR.a1; });
        x.ra2 = lanesOf(v, [](const Slot& t) { return t.noiseFilterR.a2; });
        x.s1L = lanesOf(v, [](const Slot& t) { return t.noiseFilterL.s1; });
        x.s2L = lanesOf(v, [](const Slot& t) { return t.noiseFilterL.s2; });
        x.s1R = lanesOf(v, [](const Slot& t) { return t.noiseFilterR.s1; });
        x.s2R = lanesOf(v, [](const Slot& t) { return t.noiseFilterR.s2; });
        x.g = x.a1 = x.a2 = x.a3 = _mm_setzero_ps();
        x.tableWave = maskOf(v, [](const Slot& t) { return t.wave < 6; });
        x.osc2On = maskOf(v, [](const Slot& t) { return t.osc2Level > 0.0f; });
        x.osc2Level = lanesOf(v, [](const Slot& t) { return t.osc2Level; });
        x.osc2Ratio = lanesOf(v, [](const Slot& t) { return t.osc2Ratio; });
        x.oscNorm = lanesOf(v, [](const Slot& t) { return t.oscNorm; });
        for (int h = 0; h < 2; ++h) {
            x.phase[h] = _mm_setr_pd(s[4 * v + 2 * h].phase, s[4 * v + 2 * h + 1].phase);
            x.osc2Phase[h] = _mm_setr_pd(s[4 * v + 2 * h].osc2Phase, s[4 * v + 2 * h + 1].osc2Phase);
        }
        x.ampEnv.load(s + 4 * v, &Slot::ampEnv);
        x.noiseEnv.load(s + 4 * v, &Slot::noiseEnv);
        anyPitch = anyPitch || _mm_movemask_ps(x.pitchOn) != 0;
        anyDrive = anyDrive || _mm_movemask_ps(x.driveOn) != 0;
    }

    int active = 0;
    int cluster = 0;
    bool noise[N];
    for (int l = 0; l < N; ++l) {
        active |= s[l].active != 0 ? 1 << l : 0;
        cluster |= s[l].wave >= 6 ? 1 << l : 0;
        noise[l] = s[l].noiseLevel > 0.0f;
    }
    const __m128 allLanes = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    constexpr std::uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

    alignas(16) float f[N], tone[N], square2[N], uL[N], uR[N], outL[N], outR[N];
    int ampRunning = 0, noiseRunning = 0, separateBits = 0;
    for (std::int32_t j = 0; j < count && active != 0; ++j) {
        // 1. Frequency.
        for (int v = 0; v < V; ++v) {
            Lanes& x = q[v];
            __m128 freq = _mm_mul_ps(x.baseFreq, _mm_add_ps(one, _mm_mul_ps(x.dropDepth, x.dropValue)));
            x.dropValue = synth::fast::flush4(_mm_mul_ps(x.dropValue, x.dropDecay));
            if (anyPitch) {
                const __m128 p =
                    synth::fast::exp2x4(_mm_div_ps(_mm_mul_ps(x.pitchSemitones, x.pitchValue), _mm_set1_ps(12.0f)));
                freq = blend(x.pitchOn, _mm_mul_ps(freq, p), freq);
                x.pitchValue = blend(x.pitchOn, synth::fast::flush4(_mm_mul_ps(x.pitchValue, x.pitchDecay)), x.pitchValue);
            }
            _mm_store_ps(f + 4 * v, freq);

            // 2. Table oscillators, and the second one (a square of +-0.9 over a cluster).
            __m128 osc = tableReads(table + 4 * v, phasesAsFloats(x.phase));
            advancePhases(x.phase, freq, x.tableWave, rate);
            if (_mm_movemask_ps(x.osc2On) != 0) {
                const __m128 low0 = _mm_castpd_ps(_mm_cmplt_pd(x.osc2Phase[0], _mm_set1_pd(0.5)));
                const __m128 low1 = _mm_castpd_ps(_mm_cmplt_pd(x.osc2Phase[1], _mm_set1_pd(0.5)));
                const __m128 below = _mm_shuffle_ps(low0, low1, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 square = blend(below, _mm_set1_ps(-0.9f), _mm_set1_ps(0.9f));
                const __m128 value = blend(x.tableWave, tableReads(table + 4 * v, phasesAsFloats(x.osc2Phase)), square);
                _mm_store_ps(square2 + 4 * v, square);
                advancePhases(x.osc2Phase, _mm_mul_ps(freq, x.osc2Ratio), x.osc2On, rate);
                osc = blend(x.osc2On, _mm_mul_ps(_mm_add_ps(osc, _mm_mul_ps(x.osc2Level, value)), x.oscNorm), osc);
            }
            _mm_store_ps(tone + 4 * v, osc);
        }

        // 2-3. Cluster oscillators and noise draws, lane by lane.
        for (int l = 0; l < N; ++l) {
            Slot& w = s[l];
            uL[l] = uR[l] = 0.0f;
            if ((active >> l & 1) == 0)
                continue;
            if ((cluster >> l & 1) != 0) {
                float sum = 0.0f;
                for (int p = 0; p < 6; ++p) {
                    double& phase = w.clusterPhases[static_cast<std::size_t>(p)];
                    sum += phase < 0.5 ? -0.9f : 0.9f;
                    phase = wrapPhase(phase + static_cast<double>(kClusterRatios[p] * f[l]) / rate);
                }
                const float osc = sum * 0.16666667f;
                // The second oscillator's square was read and advanced with the others.
                tone[l] = w.osc2Level > 0.0f ? (osc + w.osc2Level * square2[l]) * w.oscNorm : osc;
            }
            if (noise[l]) {
                uL[l] = w.noiseStreamL.uniform();
                uR[l] = w.noiseStreamR.uniform();
            }
        }

        for (int v = 0; v < V; ++v) {
            Lanes& x = q[v];
            // 3. Noise filters (silent lanes stay at 0), stereo width.
            const __m128 ul = _mm_load_ps(uL + 4 * v);
            const __m128 ur = _mm_load_ps(uR + 4 * v);
            const __m128 yl = _mm_add_ps(_mm_mul_ps(x.nb0, ul), x.s1L);
            x.s1L = synth::fast::flush4(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(x.nb1, ul), _mm_mul_ps(x.na1, yl)), x.s2L));
            x.s2L = synth::fast::flush4(_mm_sub_ps(_mm_mul_ps(x.nb2, ul), _mm_mul_ps(x.na2, yl)));
            const __m128 yr = _mm_add_ps(_mm_mul_ps(x.rb0, ur), x.s1R);
            x.s1R = synth::fast::flush4(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(x.rb1, ur), _mm_mul_ps(x.ra1, yr)), x.s2R));
            x.s2R = synth::fast::flush4(_mm_sub_ps(_mm_mul_ps(x.rb2, ur), _mm_mul_ps(x.ra2, yr)));
            __m128 nL = _mm_mul_ps(yl, x.noiseLevel);
            __m128 nR = _mm_mul_ps(yr, x.noiseLevel);
            const __m128 mid = _mm_mul_ps(_mm_add_ps(nL, nR), half);
            const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(nL, nR), half), x.noiseWidth);
            nL = blend(x.narrow, _mm_add_ps(mid, side), nL);
            nR = blend(x.narrow, _mm_sub_ps(mid, side), nR);

            // 4. Envelopes and mix.
            const __m128 a = x.ampEnv.advance(allLanes);
            const __m128 e = x.noiseEnv.advance(x.separate);
            const __m128 tl = _mm_mul_ps(_mm_load_ps(tone + 4 * v), x.toneLevel);
            __m128 L = blend(x.separate, _mm_add_ps(_mm_mul_ps(nL, e), _mm_mul_ps(tl, a)), _mm_add_ps(nL, tl));
            __m128 R = blend(x.separate, _mm_add_ps(_mm_mul_ps(nR, e), _mm_mul_ps(tl, a)), _mm_add_ps(nR, tl));

            // 5. Drive.
            if (anyDrive) {
                const __m128 tA = synth::fast::tanh4(_mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(x.prevL, L)), x.driveGain));
                const __m128 tB = synth::fast::tanh4(_mm_mul_ps(L, x.driveGain));
                const __m128 tC = synth::fast::tanh4(_mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(x.prevR, R)), x.driveGain));
                const __m128 tD = synth::fast::tanh4(_mm_mul_ps(R, x.driveGain));
                x.prevL = blend(x.driveOn, L, x.prevL);
                x.prevR = blend(x.driveOn, R, x.prevR);
                L = blend(x.driveOn, _mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(tA, tB)), x.driveMakeup), L);
                R = blend(x.driveOn, _mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(tC, tD)), x.driveMakeup), R);
            }

            // 6. Filter: one cutoff for the four sections of a voice.
            __m128 fc = synth::fast::exp4(
                _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, x.filterEnv), x.sweepLn), x.logCutoffBase));
            x.filterEnv = synth::fast::flush4(_mm_mul_ps(x.filterEnv, x.filterEnvDecay));
            fc = _mm_min_ps(x.maxCutoff, _mm_max_ps(_mm_set1_ps(20.0f), fc));
            x.g = synth::fast::tan4(_mm_mul_ps(fc, x.warp));
            x.g = blend(_mm_cmpgt_ps(x.g, _mm_setzero_ps()), x.g, _mm_set1_ps(0.000001f));
            x.a1 = _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(x.g, _mm_add_ps(x.g, x.k))));
            x.a2 = _mm_mul_ps(x.g, x.a1);
            x.a3 = _mm_mul_ps(x.g, x.a2);
            const __m128 finiteL = _mm_cmpeq_ps(_mm_sub_ps(L, L), _mm_setzero_ps());
            const __m128 finiteR = _mm_cmpeq_ps(_mm_sub_ps(R, R), _mm_setzero_ps());
            const int live = active >> (4 * v) & 15;
            nonFinite += kBits[~_mm_movemask_ps(finiteL) & live] + kBits[~_mm_movemask_ps(finiteR) & live];
            L = _mm_and_ps(finiteL, L);
            R = _mm_and_ps(finiteR, R);
            L = sectionQuad(x.ic1[0], x.ic2[0], L, x.a1, x.a2, x.a3, x.k, x.lowMode, x.bandMode);
            L = sectionQuad(x.ic1[1], x.ic2[1], L, x.a1, x.a2, x.a3, x.k, x.lowMode, x.bandMode);
            R = sectionQuad(x.ic1[2], x.ic2[2], R, x.a1, x.a2, x.a3, x.k, x.lowMode, x.bandMode);
            R = sectionQuad(x.ic1[3], x.ic2[3], R, x.a1, x.a2, x.a3, x.k, x.lowMode, x.bandMode);

            // 7. Gain.
            const __m128 G = blend(x.separate, x.amplitude, _mm_mul_ps(a, x.amplitude));
            _mm_store_ps(outL + 4 * v, _mm_mul_ps(L, G));
            _mm_store_ps(outR + 4 * v, _mm_mul_ps(R, G));
            if (v == 0) {
                ampRunning = _mm_movemask_ps(x.ampEnv.running);
                noiseRunning = _mm_movemask_ps(x.noiseEnv.running);
                separateBits = _mm_movemask_ps(x.separate);
            } else {
                ampRunning |= _mm_movemask_ps(x.ampEnv.running) << (4 * v);
                noiseRunning |= _mm_movemask_ps(x.noiseEnv.running) << (4 * v);
                separateBits |= _mm_movemask_ps(x.separate) << (4 * v);
            }
        }

        // 8-11. Click and duck lane by lane, the sum in slot order, the end of a voice.
        float l = accL[j];
        float r = accR[j];
        for (int n = 0; n < N; ++n) {
            if ((active >> n & 1) == 0)
                continue;
            Slot& w = s[n];
            if (w.clickCounter < w.clickLength) {
                const float x = w.clickCounter == 0 ? 1.0f : 0.6f * w.clickStream.uniform();
                w.clickLowpassState = dsp::flushDenormal(w.clickLowpassState + w.clickLowpass * (x - w.clickLowpassState));
                const float filtered = w.clickTone < 0.0f ? w.clickLowpassState : x - w.clickLowpassState;
                const float c = x + (filtered - x) * std::abs(w.clickTone);
                const float click = w.amplitude * c * w.clickEnvValue * w.clickLevel * 0.9f;
                w.clickEnvValue = dsp::flushDenormal(w.clickEnvValue * w.clickEnvDecay);
                ++w.clickCounter;
                outL[n] += click;
                outR[n] += click;
            }
            if (w.duckCounter < w.duckLength) {
                const float gain =
                    0.5f - 0.5f * std::cos(3.1415927f * static_cast<float>(w.duckCounter) / static_cast<float>(w.duckLength));
                outL[n] *= gain;
                outR[n] *= gain;
                ++w.duckCounter;
            }
            l += outL[n];
            r += outR[n];
            const bool sounding = (ampRunning >> n & 1) != 0 || w.clickCounter < w.clickLength ||
                                  ((separateBits >> n & 1) != 0 && (noiseRunning >> n & 1) != 0);
            if (!sounding)
                active &= ~(1 << n);
        }
        accL[j] = l;
        accR[j] = r;
    }

    // Back into the slots.
    for (int v = 0; v < V; ++v) {
        Lanes& x = q[v];
        Slot* t = s + 4 * v;
        alignas(16) float b[4];
        const auto put = [&](__m128 value, auto set) {
            _mm_store_ps(b, value);
            for (int i = 0; i < 4; ++i)
                set(t[i], b[i]);
        };
        put(x.dropValue, [](Slot& u, float y) { u.dropValue = y; });
        put(x.pitchValue, [](Slot& u, float y) { u.pitchEnvValue = y; });
        put(x.prevL, [](Slot& u, float y) { u.drivePrevL = y; });
        put(x.prevR, [](Slot& u, float y) { u.drivePrevR = y; });
        put(x.filterEnv, [](Slot& u, float y) { u.filterEnvValue = y; });
        put(x.s1L, [](Slot& u, float y) { u.noiseFilterL.s1 = y; });
        put(x.s2L, [](Slot& u, float y) { u.noiseFilterL.s2 = y; });
        put(x.s1R, [](Slot& u, float y) { u.noiseFilterR.s1 = y; });
        put(x.s2R, [](Slot& u, float y) { u.noiseFilterR.s2 = y; });
        for (int i = 0; i < 4; ++i) {
            put(x.ic1[i], [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].ic1 = y; });
            put(x.ic2[i], [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].ic2 = y; });
            if (count > 0) {
                put(x.g, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].g = y; });
                put(x.a1, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].a1 = y; });
                put(x.a2, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].a2 = y; });
                put(x.a3, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].a3 = y; });
            }
        }
        x.ampEnv.store(t, &Slot::ampEnv);
        x.noiseEnv.store(t, &Slot::noiseEnv);
        for (int h = 0; h < 2; ++h) {
            alignas(16) double d[2];
            _mm_store_pd(d, x.phase[h]);
            t[2 * h].phase = d[0];
            t[2 * h + 1].phase = d[1];
            _mm_store_pd(d, x.osc2Phase[h]);
            t[2 * h].osc2Phase = d[0];
            t[2 * h + 1].osc2Phase = d[1];
        }
    }
    for (int l = 0; l < lanes; ++l) {
        s[l].active = (active >> l & 1) != 0 ? 1 : 0;
        *real[l] = s[l];
    }
}

template <int V>
void renderLanesPlain(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                      std::uint64_t& nonFinite) noexcept
{
    renderLanesBody<V>(rate, real, lanes, accL, accR, count, nonFinite);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code for processors with AVX2: three-operand instructions save the
// register copies. No fused multiply-add, so every lane computes the same bits.
template <int V>
[[gnu::target("avx2")]] void renderLanesAvx2(double rate, Slot* const* real, int lanes, float* accL, float* accR,
                                            std::int32_t count, std::uint64_t& nonFinite) noexcept
{
    renderLanesBody<V>(rate, real, lanes, accL, accR, count, nonFinite);
}

// Asked once when the program loads, never on the audio thread.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// ---- Eight voices in one 256-bit vector (processors with AVX2) ------------------------------------
// renderLanesBody<2> with both sets of four in one register: the same operations
// in the same order per lane, no fused multiply-add, so every voice keeps its bits.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace wide {

using F = __m256;
using I = __m256i;
using D = __m256d;

inline F set1(float x) noexcept { return _mm256_set1_ps(x); }
inline F zero() noexcept { return _mm256_setzero_ps(); }
inline F add(F a, F b) noexcept { return _mm256_add_ps(a, b); }
inline F sub(F a, F b) noexcept { return _mm256_sub_ps(a, b); }
inline F mul(F a, F b) noexcept { return _mm256_mul_ps(a, b); }
inline F lt(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
inline F le(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
inline F gt(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
// a where the mask is set, else b (masks are whole lanes).
inline F blend(F mask, F a, F b) noexcept { return _mm256_blendv_ps(b, a, mask); }
inline I blendi(F mask, I a, I b) noexcept { return _mm256_blendv_epi8(b, a, _mm256_castps_si256(mask)); }

inline F flush(F x) noexcept
{
    const F tiny = lt(_mm256_andnot_ps(set1(-0.0f), x), set1(1.17549435e-38f));
    return _mm256_andnot_ps(tiny, x);
}

inline F series7(F r) noexcept
{
    F p = set1(1.9841270e-4f);
    p = add(mul(p, r), set1(1.3888889e-3f));
    p = add(mul(p, r), set1(8.3333338e-3f));
    p = add(mul(p, r), set1(4.1666668e-2f));
    p = add(mul(p, r), set1(1.6666667e-1f));
    p = add(mul(p, r), set1(0.5f));
    p = add(mul(p, r), set1(1.0f));
    p = add(mul(p, r), set1(1.0f));
    return p;
}

inline F scaleOf(I k) noexcept { return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(127)), 23)); }

inline F expNonPositive(F x) noexcept
{
    x = _mm256_max_ps(set1(-87.0f), x);
    const I n = _mm256_cvtps_epi32(mul(x, set1(1.44269504f)));
    const F nf = _mm256_cvtepi32_ps(n);
    const F r = sub(sub(x, mul(nf, set1(0.693145752f))), mul(nf, set1(1.42860677e-6f)));
    return mul(series7(r), scaleOf(n));
}

inline F exp(F x) noexcept
{
    const F low = le(x, set1(-87.0f));
    const F high = gt(x, set1(88.0f));
    const F xc = _mm256_min_ps(set1(88.0f), _mm256_max_ps(set1(-87.0f), x));
    const I k = _mm256_cvtps_epi32(mul(xc, set1(1.44269504f)));
    const F n = _mm256_cvtepi32_ps(k);
    const F r = sub(sub(xc, mul(n, set1(0.693145752f))), mul(n, set1(1.42860677e-6f)));
    const F y = mul(series7(r), scaleOf(k));
    return _mm256_or_ps(_mm256_andnot_ps(_mm256_or_ps(low, high), y), _mm256_and_ps(high, set1(INFINITY)));
}

inline F exp2(F x) noexcept
{
    const F low = le(x, set1(-126.0f));
    const F high = gt(x, set1(127.0f));
    const F xc = _mm256_min_ps(set1(127.0f), _mm256_max_ps(set1(-126.0f), x));
    const I k = _mm256_cvtps_epi32(xc);
    const F r = mul(sub(xc, _mm256_cvtepi32_ps(k)), set1(0.693147181f));
    const F y = mul(series7(r), scaleOf(k));
    return _mm256_or_ps(_mm256_andnot_ps(_mm256_or_ps(low, high), y), _mm256_and_ps(high, set1(INFINITY)));
}

inline F tan(F x) noexcept
{
    const F x2 = mul(x, x);
    F s = set1(1.6059044e-10f);
    s = add(mul(s, x2), set1(-2.5052108e-8f));
    s = add(mul(s, x2), set1(2.7557319e-6f));
    s = add(mul(s, x2), set1(-1.9841270e-4f));
    s = add(mul(s, x2), set1(8.3333338e-3f));
    s = add(mul(s, x2), set1(-1.6666667e-1f));
    s = add(mul(s, x2), set1(1.0f));
    s = mul(x, s);
    F c = set1(-1.1470746e-11f);
    c = add(mul(c, x2), set1(2.0876757e-9f));
    c = add(mul(c, x2), set1(-2.7557319e-7f));
    c = add(mul(c, x2), set1(2.4801587e-5f));
    c = add(mul(c, x2), set1(-1.3888889e-3f));
    c = add(mul(c, x2), set1(4.1666668e-2f));
    c = add(mul(c, x2), set1(-0.5f));
    c = add(mul(c, x2), set1(1.0f));
    return _mm256_div_ps(s, c);
}

inline F tanh(F x) noexcept
{
    const F signBit = set1(-0.0f);
    const F ax = _mm256_andnot_ps(signBit, x);
    const F t = expNonPositive(mul(ax, set1(-2.0f)));
    const F far = _mm256_div_ps(sub(set1(1.0f), t), add(set1(1.0f), t));
    const F x2 = mul(ax, ax);
    F p = set1(-1.4558344e-3f);
    p = add(mul(p, x2), set1(3.5921280e-3f));
    p = add(mul(p, x2), set1(-8.8632355e-3f));
    p = add(mul(p, x2), set1(2.1869488e-2f));
    p = add(mul(p, x2), set1(-5.3968254e-2f));
    p = add(mul(p, x2), set1(1.3333334e-1f));
    p = add(mul(p, x2), set1(-3.3333334e-1f));
    const F near = add(ax, mul(mul(ax, x2), p));
    const F small = lt(ax, set1(0.25f));
    const F magnitude = _mm256_or_ps(_mm256_and_ps(small, near), _mm256_andnot_ps(small, far));
    return _mm256_or_ps(magnitude, _mm256_and_ps(signBit, x));
}

struct Envelope {
    I attack, counter;
    F step, decay, value, running;

    template <class Get>
    static I ints(const Slot* s, Get get) noexcept
    {
        return _mm256_setr_epi32(get(s[0]), get(s[1]), get(s[2]), get(s[3]), get(s[4]), get(s[5]), get(s[6]), get(s[7]));
    }
    template <class Get>
    static F floats(const Slot* s, Get get) noexcept
    {
        return _mm256_setr_ps(get(s[0]), get(s[1]), get(s[2]), get(s[3]), get(s[4]), get(s[5]), get(s[6]), get(s[7]));
    }

    void load(const Slot* s, synth::AttackDecayEnvelope Slot::*env) noexcept
    {
        attack = ints(s, [env](const Slot& t) { return (t.*env).attackSamples; });
        counter = ints(s, [env](const Slot& t) { return (t.*env).counter; });
        step = floats(s, [env](const Slot& t) { return (t.*env).attackStep; });
        decay = floats(s, [env](const Slot& t) { return (t.*env).decayFactor; });
        value = floats(s, [env](const Slot& t) { return (t.*env).value; });
        running = _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(ints(s, [env](const Slot& t) { return static_cast<int>((t.*env).running); }), _mm256_setzero_si256()));
    }

    void store(Slot* s, synth::AttackDecayEnvelope Slot::*env) const noexcept
    {
        alignas(32) std::int32_t c[8];
        alignas(32) float v[8];
        _mm256_store_si256(reinterpret_cast<I*>(c), counter);
        _mm256_store_ps(v, value);
        const int run = _mm256_movemask_ps(running);
        for (int l = 0; l < 8; ++l) {
            (s[l].*env).counter = c[l];
            (s[l].*env).value = v[l];
            (s[l].*env).running = (run >> l) & 1;
        }
    }

    F advance(F mask) noexcept
    {
        const F run = _mm256_and_ps(running, mask);
        const F attacking = _mm256_and_ps(run, _mm256_castsi256_ps(_mm256_cmpgt_epi32(attack, counter)));
        const F rest = _mm256_andnot_ps(attacking, run);
        const F isZero = _mm256_castsi256_ps(_mm256_cmpeq_epi32(counter, _mm256_setzero_si256()));
        const F decaying = _mm256_andnot_ps(isZero, rest);
        const F first = _mm256_and_ps(isZero, rest);
        const I next = _mm256_add_epi32(counter, _mm256_set1_epi32(1));
        const F risen = mul(_mm256_cvtepi32_ps(next), step);
        F decayed = flush(mul(value, decay));
        const F ended = _mm256_and_ps(decaying, lt(decayed, set1(0.000001f)));
        decayed = _mm256_andnot_ps(ended, decayed);
        const I saturated = _mm256_sub_epi32(counter, _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7fffffff), counter));
        value = blend(attacking, risen, blend(decaying, decayed, blend(first, set1(1.0f), value)));
        counter = blendi(attacking, next, blendi(decaying, saturated, blendi(first, _mm256_set1_epi32(1), counter)));
        running = _mm256_andnot_ps(ended, running);
        return _mm256_and_ps(run, value);
    }
};

inline F section(F& ic1, F& ic2, F x, F a1, F a2, F a3, F k, F lowMode, F bandMode) noexcept
{
    const F d = sub(x, ic2);
    const F band = add(mul(a1, ic1), mul(a2, d));
    const F low = add(add(ic2, mul(a2, ic1)), mul(a3, d));
    ic1 = flush(sub(mul(set1(2.0f), band), ic1));
    ic2 = flush(sub(mul(set1(2.0f), low), ic2));
    const F high = sub(sub(x, mul(k, band)), low);
    return flush(blend(lowMode, low, blend(bandMode, band, high)));
}

inline F tableReads(const float* const* tables, F phase) noexcept
{
    const F x = mul(phase, set1(2048.0f));
    const I j = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(x, zero()), set1(2047.0f)));
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<I*>(at), j);
    const F a = _mm256_setr_ps(tables[0][at[0]], tables[1][at[1]], tables[2][at[2]], tables[3][at[3]], tables[4][at[4]],
                               tables[5][at[5]], tables[6][at[6]], tables[7][at[7]]);
    const F b = _mm256_setr_ps(tables[0][at[0] + 1], tables[1][at[1] + 1], tables[2][at[2] + 1], tables[3][at[3] + 1],
                               tables[4][at[4] + 1], tables[5][at[5] + 1], tables[6][at[6] + 1], tables[7][at[7] + 1]);
    return add(a, mul(sub(b, a), sub(x, _mm256_cvtepi32_ps(j))));
}

// Phases of lanes 0-3 and 4-7 as floats.
inline F phasesAsFloats(const D* p) noexcept
{
    return _mm256_set_m128(_mm256_cvtpd_ps(p[1]), _mm256_cvtpd_ps(p[0]));
}

// A whole-lane float mask of four lanes as a double mask.
inline D wideMask(__m128 m) noexcept
{
    return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(m)));
}

inline void advancePhases(D* p, F increment, F mask, double rate) noexcept
{
    const D r = _mm256_set1_pd(rate);
    const D inc[2] = {_mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(increment)), r),
                      _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(increment, 1)), r)};
    const D keep[2] = {wideMask(_mm256_castps256_ps128(mask)), wideMask(_mm256_extractf128_ps(mask, 1))};
    for (int h = 0; h < 2; ++h) {
        D next = _mm256_add_pd(p[h], inc[h]);
        const D wrap = _mm256_cmp_pd(next, _mm256_set1_pd(1.0), _CMP_GE_OS);
        if (_mm256_movemask_pd(wrap) != 0) {
            if (_mm256_movemask_pd(_mm256_cmp_pd(next, _mm256_set1_pd(2147483647.0), _CMP_GE_OS)) == 0) {
                const D whole = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(next));
                next = _mm256_blendv_pd(next, _mm256_sub_pd(next, whole), wrap);
            } else {
                alignas(32) double d[4];
                _mm256_store_pd(d, next);
                for (double& e : d)
                    e = wrapPhase(e);
                next = _mm256_load_pd(d);
            }
        }
        p[h] = _mm256_blendv_pd(p[h], next, keep[h]);
    }
}

// Lanes whose double phase is below one half, as a float mask.
inline F belowHalf(const D* p) noexcept
{
    const F low0 = _mm256_castpd_ps(_mm256_cmp_pd(p[0], _mm256_set1_pd(0.5), _CMP_LT_OS));
    const F low1 = _mm256_castpd_ps(_mm256_cmp_pd(p[1], _mm256_set1_pd(0.5), _CMP_LT_OS));
    // Per 128-bit half: lanes 0 1 4 5 | 2 3 6 7; then the middle 64-bit pairs swap.
    const F mixed = _mm256_shuffle_ps(low0, low1, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace wide

// Up to eight slots, `lanes` of them, for up to `count` samples, added to the
// accumulators in slot order until all have ended.
void renderEightAvx2(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                     std::uint64_t& nonFinite) noexcept
{
    using namespace wide;
    constexpr int N = 8;
    Slot s[N];
    const float* table[N];
    for (int l = 0; l < N; ++l) {
        if (l < lanes)
            s[l] = *real[l];
        table[l] = synth::waveTable(s[l].wave).data();
    }
    const auto lanesOf = [&s](auto get) { return Envelope::floats(s, get); };
    const auto maskOf = [&s](auto test) {
        return _mm256_castsi256_ps(Envelope::ints(s, [&test](const Slot& t) { return test(t) ? -1 : 0; }));
    };

    F baseFreq = lanesOf([](const Slot& t) { return t.baseFreq; });
    F dropDepth = lanesOf([](const Slot& t) { return t.dropDepth; });
    F dropDecay = lanesOf([](const Slot& t) { return t.dropDecay; });
    F dropValue = lanesOf([](const Slot& t) { return t.dropValue; });
    F pitchSemitones = lanesOf([](const Slot& t) { return t.pitchEnvSemitones; });
    F pitchDecay = lanesOf([](const Slot& t) { return t.pitchEnvDecay; });
    F pitchValue = lanesOf([](const Slot& t) { return t.pitchEnvValue; });
    F pitchOn = maskOf([](const Slot& t) { return t.pitchEnvSemitones != 0.0f; });
    F toneLevel = lanesOf([](const Slot& t) { return t.toneLevel; });
    F noiseLevel = lanesOf([](const Slot& t) { return t.noiseLevel; });
    F noiseWidth = lanesOf([](const Slot& t) { return t.noiseWidth; });
    F narrow = maskOf([](const Slot& t) { return t.noiseLevel > 0.0f && t.noiseWidth < 1.0f; });
    F separate = maskOf([](const Slot& t) { return t.separateNoiseEnv != 0; });
    F driveOn = maskOf([](const Slot& t) { return t.driveOn != 0; });
    F driveGain = lanesOf([](const Slot& t) { return t.driveGain; });
    F driveMakeup = lanesOf([](const Slot& t) { return t.driveMakeup; });
    F prevL = lanesOf([](const Slot& t) { return t.drivePrevL; });
    F prevR = lanesOf([](const Slot& t) { return t.drivePrevR; });
    F sweepLn = lanesOf([](const Slot& t) { return t.sweepLn; });
    F logCutoffBase = lanesOf([](const Slot& t) { return t.logCutoffBase; });
    F filterEnvDecay = lanesOf([](const Slot& t) { return t.filterEnvDecay; });
    F filterEnv = lanesOf([](const Slot& t) { return t.filterEnvValue; });
    F maxCutoff = lanesOf([](const Slot& t) { return t.maxCutoff; });
    F amplitude = lanesOf([](const Slot& t) { return t.amplitude; });
    F warp = lanesOf([](const Slot& t) { return t.sections[0].warp; });
    F k = lanesOf([](const Slot& t) { return t.sections[0].k; });
    F lowMode = maskOf([](const Slot& t) { return t.filterMode == 0; });
    F bandMode = maskOf([](const Slot& t) { return t.filterMode == 1; });
    F ic1[4], ic2[4];
    for (int i = 0; i < 4; ++i) {
        ic1[i] = lanesOf([i](const Slot& t) { return t.sections[static_cast<std::size_t>(i)].ic1; });
        ic2[i] = lanesOf([i](const Slot& t) { return t.sections[static_cast<std::size_t>(i)].ic2; });
    }
    F nb0 = lanesOf([](const Slot& t) { return t.noiseFilterL.b0; });
    F nb1 = lanesOf([](const Slot& t) { return t.noiseFilterL.b1; });
    F nb2 = lanesOf([](const Slot& t) { return t.noiseFilterL.b2; });
    F na1 = lanesOf([](const Slot& t) { return t.noiseFilterL.a1; });
    F na2 = lanesOf([](const Slot& t) { return t.noiseFilterL.a2; });
    F rb0 = lanesOf([](const Slot& t) { return t.noiseFilterR.b0; });
    F rb1 = lanesOf([](const Slot& t) { return t.noiseFilterR.b1; });
    F rb2 = lanesOf([](const Slot& t) { return t.noiseFilterR.b2; });
    F ra1 = lanesOf([](const Slot& t) { return t.noiseFilterR.a1; });
    F ra2 = lanesOf([](const Slot& t) { return t.noiseFilterR.a2; });
    F s1L = lanesOf([](const Slot& t) { return t.noiseFilterL.s1; });
    F s2L = lanesOf([](const Slot& t) { return t.noiseFilterL.s2; });
    F s1R = lanesOf([](const Slot& t) { return t.noiseFilterR.s1; });
    F s2R = lanesOf([](const Slot& t) { return t.noiseFilterR.s2; });
    F g = zero(), a1 = zero(), a2 = zero(), a3 = zero();
    F tableWave = maskOf([](const Slot& t) { return t.wave < 6; });
    F osc2On = maskOf([](const Slot& t) { return t.osc2Level > 0.0f; });
    F osc2Level = lanesOf([](const Slot& t) { return t.osc2Level; });
    F osc2Ratio = lanesOf([](const Slot& t) { return t.osc2Ratio; });
    F oscNorm = lanesOf([](const Slot& t) { return t.oscNorm; });
    D phase[2], osc2Phase[2];
    for (int h = 0; h < 2; ++h) {
        phase[h] = _mm256_setr_pd(s[4 * h].phase, s[4 * h + 1].phase, s[4 * h + 2].phase, s[4 * h + 3].phase);
        osc2Phase[h] = _mm256_setr_pd(s[4 * h].osc2Phase, s[4 * h + 1].osc2Phase, s[4 * h + 2].osc2Phase, s[4 * h + 3].osc2Phase);
    }
    Envelope ampEnv, noiseEnv;
    ampEnv.load(s, &Slot::ampEnv);
    noiseEnv.load(s, &Slot::noiseEnv);
    const bool anyPitch = _mm256_movemask_ps(pitchOn) != 0;
    const bool anyDrive = _mm256_movemask_ps(driveOn) != 0;
    const bool anyOsc2 = _mm256_movemask_ps(osc2On) != 0;
    const int separateBits = _mm256_movemask_ps(separate);

    int active = 0;
    int cluster = 0;
    int noise = 0;
    for (int l = 0; l < N; ++l) {
        active |= s[l].active != 0 ? 1 << l : 0;
        cluster |= s[l].wave >= 6 ? 1 << l : 0;
        noise |= s[l].noiseLevel > 0.0f ? 1 << l : 0;
    }
    const F allLanes = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    const F one = set1(1.0f);
    const F half = set1(0.5f);

    alignas(32) float f[N], tone[N], square2[N], uL[N], uR[N], outL[N], outR[N];
    for (std::int32_t j = 0; j < count && active != 0; ++j) {
        // 1. Frequency.
        F freq = mul(baseFreq, add(one, mul(dropDepth, dropValue)));
        dropValue = flush(mul(dropValue, dropDecay));
        if (anyPitch) {
            const F p = wide::exp2(_mm256_div_ps(mul(pitchSemitones, pitchValue), set1(12.0f)));
            freq = blend(pitchOn, mul(freq, p), freq);
            pitchValue = blend(pitchOn, flush(mul(pitchValue, pitchDecay)), pitchValue);
        }
        _mm256_store_ps(f, freq);

        // 2. Table oscillators, and the second one (a square of +-0.9 over a cluster).
        F osc = tableReads(table, phasesAsFloats(phase));
        advancePhases(phase, freq, tableWave, rate);
        if (anyOsc2) {
            const F square = blend(belowHalf(osc2Phase), set1(-0.9f), set1(0.9f));
            const F value = blend(tableWave, tableReads(table, phasesAsFloats(osc2Phase)), square);
            _mm256_store_ps(square2, square);
            advancePhases(osc2Phase, mul(freq, osc2Ratio), osc2On, rate);
            osc = blend(osc2On, mul(add(osc, mul(osc2Level, value)), oscNorm), osc);
        }
        _mm256_store_ps(tone, osc);

        // 2-3. Cluster oscillators and noise draws, lane by lane.
        const int clusters = cluster & active;
        const int draws = noise & active;
        if (clusters != 0) {
            for (int l = 0; l < N; ++l) {
                if ((clusters >> l & 1) == 0)
                    continue;
                Slot& w = s[l];
                float sum = 0.0f;
                for (int p = 0; p < 6; ++p) {
                    double& ph = w.clusterPhases[static_cast<std::size_t>(p)];
                    sum += ph < 0.5 ? -0.9f : 0.9f;
                    ph = wrapPhase(ph + static_cast<double>(kClusterRatios[p] * f[l]) / rate);
                }
                const float o = sum * 0.16666667f;
                tone[l] = w.osc2Level > 0.0f ? (o + w.osc2Level * square2[l]) * w.oscNorm : o;
            }
        }
        for (int l = 0; l < N; ++l) {
            if ((draws >> l & 1) != 0) {
                uL[l] = s[l].noiseStreamL.uniform();
                uR[l] = s[l].noiseStreamR.uniform();
            } else {
                uL[l] = uR[l] = 0.0f;
            }
        }

        // 3. Noise filters (silent lanes stay at 0), stereo width.
        const F ul = _mm256_load_ps(uL);
        const F ur = _mm256_load_ps(uR);
        const F yl = add(mul(nb0, ul), s1L);
        s1L = flush(add(sub(mul(nb1, ul), mul(na1, yl)), s2L));
        s2L = flush(sub(mul(nb2, ul), mul(na2, yl)));
        const F yr = add(mul(rb0, ur), s1R);
        s1R = flush(add(sub(mul(rb1, ur), mul(ra1, yr)), s2R));
        s2R = flush(sub(mul(rb2, ur), mul(ra2, yr)));
        F nL = mul(yl, noiseLevel);
        F nR = mul(yr, noiseLevel);
        const F mid = mul(add(nL, nR), half);
        const F side = mul(mul(sub(nL, nR), half), noiseWidth);
        nL = blend(narrow, add(mid, side), nL);
        nR = blend(narrow, sub(mid, side), nR);

        // 4. Envelopes and mix.
        const F a = ampEnv.advance(allLanes);
        const F e = noiseEnv.advance(separate);
        const F tl = mul(_mm256_load_ps(tone), toneLevel);
        F L = blend(separate, add(mul(nL, e), mul(tl, a)), add(nL, tl));
        F R = blend(separate, add(mul(nR, e), mul(tl, a)), add(nR, tl));

        // 5. Drive.
        if (anyDrive) {
            const F tA = wide::tanh(mul(mul(half, add(prevL, L)), driveGain));
            const F tB = wide::tanh(mul(L, driveGain));
            const F tC = wide::tanh(mul(mul(half, add(prevR, R)), driveGain));
            const F tD = wide::tanh(mul(R, driveGain));
            prevL = blend(driveOn, L, prevL);
            prevR = blend(driveOn, R, prevR);
            L = blend(driveOn, mul(mul(half, add(tA, tB)), driveMakeup), L);
            R = blend(driveOn, mul(mul(half, add(tC, tD)), driveMakeup), R);
        }

        // 6. Filter: one cutoff for the four sections of a voice.
        F fc = wide::exp(add(mul(sub(one, filterEnv), sweepLn), logCutoffBase));
        filterEnv = flush(mul(filterEnv, filterEnvDecay));
        fc = _mm256_min_ps(maxCutoff, _mm256_max_ps(set1(20.0f), fc));
        g = wide::tan(mul(fc, warp));
        g = blend(gt(g, zero()), g, set1(0.000001f));
        a1 = _mm256_div_ps(one, add(one, mul(g, add(g, k))));
        a2 = mul(g, a1);
        a3 = mul(g, a2);
        const F finiteL = _mm256_cmp_ps(sub(L, L), zero(), _CMP_EQ_OQ);
        const F finiteR = _mm256_cmp_ps(sub(R, R), zero(), _CMP_EQ_OQ);
        nonFinite += static_cast<std::uint64_t>(__builtin_popcount(~_mm256_movemask_ps(finiteL) & active) +
                                                __builtin_popcount(~_mm256_movemask_ps(finiteR) & active));
        L = _mm256_and_ps(finiteL, L);
        R = _mm256_and_ps(finiteR, R);
        L = section(ic1[0], ic2[0], L, a1, a2, a3, k, lowMode, bandMode);
        L = section(ic1[1], ic2[1], L, a1, a2, a3, k, lowMode, bandMode);
        R = section(ic1[2], ic2[2], R, a1, a2, a3, k, lowMode, bandMode);
        R = section(ic1[3], ic2[3], R, a1, a2, a3, k, lowMode, bandMode);

        // 7. Gain.
        const F G = blend(separate, amplitude, mul(a, amplitude));
        _mm256_store_ps(outL, mul(L, G));
        _mm256_store_ps(outR, mul(R, G));
        const int ampRunning = _mm256_movemask_ps(ampEnv.running);
        const int noiseRunning = _mm256_movemask_ps(noiseEnv.running);

        // 8-11. Click and duck lane by lane, the sum in slot order, the end of a voice.
        float l = accL[j];
        float r = accR[j];
        for (int n = 0; n < N; ++n) {
            if ((active >> n & 1) == 0)
                continue;
            Slot& w = s[n];
            if (w.clickCounter < w.clickLength) {
                const float x = w.clickCounter == 0 ? 1.0f : 0.6f * w.clickStream.uniform();
                w.clickLowpassState = dsp::flushDenormal(w.clickLowpassState + w.clickLowpass * (x - w.clickLowpassState));
                const float filtered = w.clickTone < 0.0f ? w.clickLowpassState : x - w.clickLowpassState;
                const float c = x + (filtered - x) * std::abs(w.clickTone);
                const float click = w.amplitude * c * w.clickEnvValue * w.clickLevel * 0.9f;
                w.clickEnvValue = dsp::flushDenormal(w.clickEnvValue * w.clickEnvDecay);
                ++w.clickCounter;
                outL[n] += click;
                outR[n] += click;
            }
            if (w.duckCounter < w.duckLength) {
                const float gain =
                    0.5f - 0.5f * std::cos(3.1415927f * static_cast<float>(w.duckCounter) / static_cast<float>(w.duckLength));
                outL[n] *= gain;
                outR[n] *= gain;
                ++w.duckCounter;
            }
            l += outL[n];
            r += outR[n];
            const bool sounding = (ampRunning >> n & 1) != 0 || w.clickCounter < w.clickLength ||
                                  ((separateBits >> n & 1) != 0 && (noiseRunning >> n & 1) != 0);
            if (!sounding)
                active &= ~(1 << n);
        }
        accL[j] = l;
        accR[j] = r;
    }

    // Back into the slots.
    alignas(32) float b[8];
    const auto put = [&](F value, auto set) {
        _mm256_store_ps(b, value);
        for (int i = 0; i < N; ++i)
            set(s[i], b[i]);
    };
    put(dropValue, [](Slot& u, float y) { u.dropValue = y; });
    put(pitchValue, [](Slot& u, float y) { u.pitchEnvValue = y; });
    put(prevL, [](Slot& u, float y) { u.drivePrevL = y; });
    put(prevR, [](Slot& u, float y) { u.drivePrevR = y; });
    put(filterEnv, [](Slot& u, float y) { u.filterEnvValue = y; });
    put(s1L, [](Slot& u, float y) { u.noiseFilterL.s1 = y; });
    put(s2L, [](Slot& u, float y) { u.noiseFilterL.s2 = y; });
    put(s1R, [](Slot& u, float y) { u.noiseFilterR.s1 = y; });
    put(s2R, [](Slot& u, float y) { u.noiseFilterR.s2 = y; });
    for (int i = 0; i < 4; ++i) {
        put(ic1[i], [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].ic1 = y; });
        put(ic2[i], [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].ic2 = y; });
        if (count > 0) {
            put(g, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].g = y; });
            put(a1, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].a1 = y; });
            put(a2, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].a2 = y; });
            put(a3, [i](Slot& u, float y) { u.sections[static_cast<std::size_t>(i)].a3 = y; });
        }
    }
    ampEnv.store(s, &Slot::ampEnv);
    noiseEnv.store(s, &Slot::noiseEnv);
    for (int h = 0; h < 2; ++h) {
        alignas(32) double d[4];
        _mm256_store_pd(d, phase[h]);
        for (int i = 0; i < 4; ++i)
            s[4 * h + i].phase = d[i];
        _mm256_store_pd(d, osc2Phase[h]);
        for (int i = 0; i < 4; ++i)
            s[4 * h + i].osc2Phase = d[i];
    }
    for (int l = 0; l < lanes; ++l) {
        s[l].active = (active >> l & 1) != 0 ? 1 : 0;
        *real[l] = s[l];
    }
}

#pragma GCC pop_options
#endif

template <int V>
void renderLanes(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                 std::uint64_t& nonFinite) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx2) {
        if constexpr (V == 2)
            renderEightAvx2(rate, real, lanes, accL, accR, count, nonFinite);
        else
            renderLanesAvx2<V>(rate, real, lanes, accL, accR, count, nonFinite);
        return;
    }
#endif
    renderLanesPlain<V>(rate, real, lanes, accL, accR, count, nonFinite);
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
        // Voices four to a vector, two vectors side by side; one voice alone is cheaper scalar.
        if (count == 1)
            renderRun(voice.rate, *sounding[0], accL, accR, length, voice.nonFiniteSamples);
        else if (count <= 4)
            renderLanes<1>(voice.rate, sounding, count, accL, accR, length, voice.nonFiniteSamples);
        else if (count > 0)
            renderLanes<2>(voice.rate, sounding, count, accL, accR, length, voice.nonFiniteSamples);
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
