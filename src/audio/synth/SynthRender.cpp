// The drum synth's sample loop: triggers at their exact samples, then every
// sounding voice, summed in slot order.
#include "audio/synth/SynthVoice.h"

#include "audio/synth/FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kv6::render {

namespace {

using synth::SynthVoice;
using Slot = SynthVoice::Slot;

constexpr float kClusterRatios[6] = {2.0f, 3.0f, 4.16f, 5.43f, 6.79f, 8.21f};
constexpr int kChunk = 128;
constexpr std::int32_t kCoefficientRun = 32;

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

// The loop below is built for the base target and instantiated with 256-bit
// vectors too; those instances only ever run inside the AVX2 functions. (The
// note on passing wide vectors comes at the end of the file, so no pop.)
#pragma GCC diagnostic ignored "-Wpsabi"
// The wide paths, GCC's: clang refuses wide vectors in a base-target function even where
// it is only ever inlined into a wider one, so a clang build keeps the four-lane path
// (the same bits).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KV6_SYNTH_WIDE 1
#endif

// ---- Voices in vector lanes ----------------------------------------------------------------------
// The same steps as slotSample, lane by lane with the same operations in the
// same order, so each voice renders the same bits as on its own. What differs
// from voice to voice in shape (oscillator tables, noise draws, the click and
// the duck at the start of a note) runs per lane; the rest runs on all lanes.
// One loop serves every width through an operations set W: Quad (four lanes of
// SSE2) here, Octet (eight lanes of AVX2) below, where that target is on.

// Four lanes of SSE2.
struct Quad : synth::fast::Sse4 {
    static constexpr int kLanes = 4;
    static constexpr bool kPairFilter = false;  // no wider vector to pair the channels in
    using D = __m128d;  // two lanes; two of them hold a vector's phases

    static F zero() noexcept { return _mm_setzero_ps(); }
    static F all() noexcept { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
    static F equal(F a, F b) noexcept { return _mm_cmpeq_ps(a, b); }
    // a where the mask is set, else b (masks are whole lanes).
    static F blend(F mask, F a, F b) noexcept { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    static I blendi(F mask, I a, I b) noexcept
    {
        const I m = _mm_castps_si128(mask);
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
    static int bits(F mask) noexcept { return _mm_movemask_ps(mask); }
    static int count(int bits) noexcept
    {
        constexpr std::uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        return kBits[bits & 15];
    }
    static F load(const float* p) noexcept { return _mm_load_ps(p); }
    static void store(float* p, F x) noexcept { _mm_store_ps(p, x); }
    template <class Get>
    static F floats(const Slot* s, Get get) noexcept
    {
        return _mm_setr_ps(get(s[0]), get(s[1]), get(s[2]), get(s[3]));
    }
    template <class Get>
    static I ints(const Slot* s, Get get) noexcept
    {
        return _mm_setr_epi32(get(s[0]), get(s[1]), get(s[2]), get(s[3]));
    }
    static I set1i(std::int32_t x) noexcept { return _mm_set1_epi32(x); }
    static I zeroi() noexcept { return _mm_setzero_si128(); }
    static I addi(I a, I b) noexcept { return _mm_add_epi32(a, b); }
    static I subi(I a, I b) noexcept { return _mm_sub_epi32(a, b); }
    static I greateri(I a, I b) noexcept { return _mm_cmpgt_epi32(a, b); }
    static I equali(I a, I b) noexcept { return _mm_cmpeq_epi32(a, b); }
    static F maskOf(I m) noexcept { return _mm_castsi128_ps(m); }
    static void storei(std::int32_t* p, I x) noexcept { _mm_store_si128(reinterpret_cast<__m128i*>(p), x); }

    // The phases of lanes 2h and 2h + 1.
    static D phases(const Slot* s, double Slot::*phase, int h) noexcept
    {
        return _mm_setr_pd(s[2 * h].*phase, s[2 * h + 1].*phase);
    }
    static void storePhases(Slot* s, double Slot::*phase, int h, D p) noexcept
    {
        alignas(16) double d[2];
        _mm_store_pd(d, p);
        s[2 * h].*phase = d[0];
        s[2 * h + 1].*phase = d[1];
    }

    // Four table reads, lane by lane as tableRead does them.
    static F tableReads(const float* const* tables, F phase) noexcept
    {
        const F x = _mm_mul_ps(phase, _mm_set1_ps(2048.0f));
        const I j = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(2047.0f)));
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
        const F a = _mm_setr_ps(tables[0][at[0]], tables[1][at[1]], tables[2][at[2]], tables[3][at[3]]);
        const F b = _mm_setr_ps(tables[0][at[0] + 1], tables[1][at[1] + 1], tables[2][at[2] + 1], tables[3][at[3] + 1]);
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_sub_ps(x, _mm_cvtepi32_ps(j))));
    }

    static F phasesAsFloats(const D* p) noexcept { return _mm_movelh_ps(_mm_cvtpd_ps(p[0]), _mm_cvtpd_ps(p[1])); }

    // Phases advanced by increment / rate, each wrapped as wrapPhase does; lanes outside `mask` stand.
    static void advancePhases(D* p, F increment, F mask, double rate) noexcept
    {
        const D r = _mm_set1_pd(rate);
        const D inc[2] = {_mm_div_pd(_mm_cvtps_pd(increment), r), _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(increment, increment)), r)};
        const F hi = _mm_movehl_ps(mask, mask);
        const D keep[2] = {_mm_castps_pd(_mm_unpacklo_ps(mask, mask)), _mm_castps_pd(_mm_unpacklo_ps(hi, hi))};
        for (int h = 0; h < 2; ++h) {
            D next = _mm_add_pd(p[h], inc[h]);
            const D wrap = _mm_cmpge_pd(next, _mm_set1_pd(1.0));
            if (_mm_movemask_pd(wrap) != 0) {
                if (_mm_movemask_pd(_mm_cmpge_pd(next, _mm_set1_pd(2147483647.0))) == 0) {
                    const D whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(next));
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

    // Uniform draws of the lanes set in `draws` from their streams' states
    // (advanced), 0 in the others, as RandomStream::uniform makes them.
    static void draws(std::uint64_t* state, const std::uint64_t* increment, int draws, float* out) noexcept
    {
        for (int l = 0; l < kLanes; ++l) {
            if ((draws >> l & 1) != 0) {
                dsp::RandomStream r;
                r.state = state[l];
                r.increment = increment[l];
                out[l] = r.uniform();
                state[l] = r.state;
            } else {
                out[l] = 0.0f;
            }
        }
    }

    // Lanes whose phase is below one half, as a float mask.
    static F belowHalf(const D* p) noexcept
    {
        const F low0 = _mm_castpd_ps(_mm_cmplt_pd(p[0], _mm_set1_pd(0.5)));
        const F low1 = _mm_castpd_ps(_mm_cmplt_pd(p[1], _mm_set1_pd(0.5)));
        return _mm_shuffle_ps(low0, low1, _MM_SHUFFLE(2, 0, 2, 0));
    }

    // tanh of the n floats at x (n a multiple of four, x aligned), in place,
    // without branches, four vectors at a time.
    static void tanhAll(float* x, std::int32_t n) noexcept
    {
        F* v = reinterpret_cast<F*>(x);
        std::int32_t k = 0;
        for (; k + 4 <= n / 4; k += 4)
            synth::fast::lanes::tanhBranchFreeBatch<Quad, 4>(v + k);
        for (; k < n / 4; ++k)
            synth::fast::lanes::tanhBranchFreeBatch<Quad, 1>(v + k);
    }
};

// The filter coefficients of one sample, and the filter envelope after it.
template <class W>
struct LaneCoefficients {
    typename W::F g, a1, a2, a3, env;
};

template <class W>
struct LaneEnvelope {
    using F = typename W::F;
    using I = typename W::I;
    I attack, counter;
    F step, decay, value, running;

    void load(const Slot* s, synth::AttackDecayEnvelope Slot::*env) noexcept
    {
        attack = W::ints(s, [env](const Slot& t) { return (t.*env).attackSamples; });
        counter = W::ints(s, [env](const Slot& t) { return (t.*env).counter; });
        step = W::floats(s, [env](const Slot& t) { return (t.*env).attackStep; });
        decay = W::floats(s, [env](const Slot& t) { return (t.*env).decayFactor; });
        value = W::floats(s, [env](const Slot& t) { return (t.*env).value; });
        running = W::maskOf(
            W::greateri(W::ints(s, [env](const Slot& t) { return static_cast<int>((t.*env).running); }), W::zeroi()));
    }

    void store(Slot* s, synth::AttackDecayEnvelope Slot::*env) const noexcept
    {
        alignas(32) std::int32_t c[W::kLanes];
        alignas(32) float v[W::kLanes];
        W::storei(c, counter);
        W::store(v, value);
        const int run = W::bits(running);
        for (int l = 0; l < W::kLanes; ++l) {
            (s[l].*env).counter = c[l];
            (s[l].*env).value = v[l];
            (s[l].*env).running = (run >> l) & 1;
        }
    }

    // AttackDecayEnvelope::advance in the lanes of `mask`; the others stand.
    F advance(const F& mask) noexcept
    {
        const F run = W::bitAnd(running, mask);
        const F attacking = W::bitAnd(run, W::maskOf(W::greateri(attack, counter)));
        const F rest = W::andNot(attacking, run);
        const F isZero = W::maskOf(W::equali(counter, W::zeroi()));
        const F decaying = W::andNot(isZero, rest);
        const F first = W::bitAnd(isZero, rest);
        const I next = W::addi(counter, W::set1i(1));
        const F risen = W::mul(W::toFloat(next), step);
        F decayed = synth::fast::lanes::flush<W>(W::mul(value, decay));
        const F ended = W::bitAnd(decaying, W::lt(decayed, W::set1(0.000001f)));
        decayed = W::andNot(ended, decayed);
        const I saturated = W::subi(counter, W::greateri(W::set1i(0x7fffffff), counter));
        value = W::blend(attacking, risen, W::blend(decaying, decayed, W::blend(first, W::set1(1.0f), value)));
        counter = W::blendi(attacking, next, W::blendi(decaying, saturated, W::blendi(first, W::set1i(1), counter)));
        running = W::andNot(ended, running);
        return W::bitAnd(run, value);
    }
};

// One trapezoidal section on all lanes; the output the lane's mode picks, flushed.
template <class W, class F = typename W::F>
[[gnu::always_inline]] inline F laneSection(F& ic1, F& ic2, const F& x, const F& a1, const F& a2, const F& a3, const F& k,
                                            const F& lowMode, const F& bandMode) noexcept
{
    const F d = W::sub(x, ic2);
    const F band = W::add(W::mul(a1, ic1), W::mul(a2, d));
    const F low = W::add(W::add(ic2, W::mul(a2, ic1)), W::mul(a3, d));
    ic1 = synth::fast::lanes::flush<W>(W::sub(W::mul(W::set1(2.0f), band), ic1));
    ic2 = synth::fast::lanes::flush<W>(W::sub(W::mul(W::set1(2.0f), low), ic2));
    const F high = W::sub(W::sub(x, W::mul(k, band)), low);
    return synth::fast::lanes::flush<W>(W::blend(lowMode, low, W::blend(bandMode, band, high)));
}

// All lanes set in the slots where `test` holds.
template <class W, class Test>
[[gnu::always_inline]] inline typename W::F laneMask(const Slot* s, Test test) noexcept
{
    return W::maskOf(W::ints(s, [&test](const Slot& t) { return test(t) ? -1 : 0; }));
}

// Up to V vectors of W::kLanes slots, `lanes` of them, for up to `count`
// samples, added to the accumulators in slot order until all have ended. The
// V vectors are independent chains that the processor runs side by side.
template <class W, int V>
[[gnu::always_inline]] inline void renderLanesBody(double rate, Slot* const* real, int lanes, float* accL, float* accR,
                                                   std::int32_t count, std::uint64_t& nonFinite) noexcept
{
    namespace lanesMath = synth::fast::lanes;
    using F = typename W::F;
    using D = typename W::D;
    constexpr int M = W::kLanes;
    constexpr int N = M * V;
    constexpr int laneBits = (1 << M) - 1;
    Slot s[N];
    const float* table[N];
    for (int l = 0; l < N; ++l) {
        if (l < lanes)
            s[l] = *real[l];
        table[l] = synth::waveTable(s[l].wave).data();
    }

    struct Lanes {
        F baseFreq, dropDepth, dropDecay, dropValue, pitchSemitones, pitchDecay, pitchValue, pitchOn;
        F toneLevel, noiseLevel, noiseWidth, narrow, separate, driveOn, driveGain, driveMakeup, prevL, prevR;
        F sweepLn, logCutoffBase, filterEnvDecay, filterEnv, maxCutoff, amplitude, warp, k, lowMode, bandMode;
        F ic1[4], ic2[4];
        F nb0, nb1, nb2, na1, na2, rb0, rb1, rb2, ra1, ra2, s1L, s2L, s1R, s2R;
        F g, a1, a2, a3;
        F tableWave, osc2On, osc2Level, osc2Ratio, oscNorm;
        D phase[2], osc2Phase[2];
        LaneEnvelope<W> ampEnv, noiseEnv;
        bool anyOsc2, anySeparate;
    };
    Lanes q[V];
    bool anyPitch = false, anyDrive = false;
    int separateBits = 0;
    for (int v = 0; v < V; ++v) {
        Lanes& x = q[v];
        x.baseFreq = W::floats(s + M * v, [](const Slot& t) { return t.baseFreq; });
        x.dropDepth = W::floats(s + M * v, [](const Slot& t) { return t.dropDepth; });
        x.dropDecay = W::floats(s + M * v, [](const Slot& t) { return t.dropDecay; });
        x.dropValue = W::floats(s + M * v, [](const Slot& t) { return t.dropValue; });
        x.pitchSemitones = W::floats(s + M * v, [](const Slot& t) { return t.pitchEnvSemitones; });
        x.pitchDecay = W::floats(s + M * v, [](const Slot& t) { return t.pitchEnvDecay; });
        x.pitchValue = W::floats(s + M * v, [](const Slot& t) { return t.pitchEnvValue; });
        x.pitchOn = laneMask<W>(s + M * v, [](const Slot& t) { return t.pitchEnvSemitones != 0.0f; });
        x.toneLevel = W::floats(s + M * v, [](const Slot& t) { return t.toneLevel; });
        x.noiseLevel = W::floats(s + M * v, [](const Slot& t) { return t.noiseLevel; });
        x.noiseWidth = W::floats(s + M * v, [](const Slot& t) { return t.noiseWidth; });
        x.narrow = laneMask<W>(s + M * v, [](const Slot& t) { return t.noiseLevel > 0.0f && t.noiseWidth < 1.0f; });
        x.separate = laneMask<W>(s + M * v, [](const Slot& t) { return t.separateNoiseEnv != 0; });
        x.driveOn = laneMask<W>(s + M * v, [](const Slot& t) { return t.driveOn != 0; });
        x.driveGain = W::floats(s + M * v, [](const Slot& t) { return t.driveGain; });
        x.driveMakeup = W::floats(s + M * v, [](const Slot& t) { return t.driveMakeup; });
        x.prevL = W::floats(s + M * v, [](const Slot& t) { return t.drivePrevL; });
        x.prevR = W::floats(s + M * v, [](const Slot& t) { return t.drivePrevR; });
        x.sweepLn = W::floats(s + M * v, [](const Slot& t) { return t.sweepLn; });
        x.logCutoffBase = W::floats(s + M * v, [](const Slot& t) { return t.logCutoffBase; });
        x.filterEnvDecay = W::floats(s + M * v, [](const Slot& t) { return t.filterEnvDecay; });
        x.filterEnv = W::floats(s + M * v, [](const Slot& t) { return t.filterEnvValue; });
        x.maxCutoff = W::floats(s + M * v, [](const Slot& t) { return t.maxCutoff; });
        x.amplitude = W::floats(s + M * v, [](const Slot& t) { return t.amplitude; });
        x.warp = W::floats(s + M * v, [](const Slot& t) { return t.sections[0].warp; });
        x.k = W::floats(s + M * v, [](const Slot& t) { return t.sections[0].k; });
        x.lowMode = laneMask<W>(s + M * v, [](const Slot& t) { return t.filterMode == 0; });
        x.bandMode = laneMask<W>(s + M * v, [](const Slot& t) { return t.filterMode == 1; });
        for (int i = 0; i < 4; ++i) {
            x.ic1[i] = W::floats(s + M * v, [i](const Slot& t) { return t.sections[static_cast<std::size_t>(i)].ic1; });
            x.ic2[i] = W::floats(s + M * v, [i](const Slot& t) { return t.sections[static_cast<std::size_t>(i)].ic2; });
        }
        x.nb0 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterL.b0; });
        x.nb1 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterL.b1; });
        x.nb2 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterL.b2; });
        x.na1 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterL.a1; });
        x.na2 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterL.a2; });
        x.rb0 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterR.b0; });
        x.rb1 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterR.b1; });
        x.rb2 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterR.b2; });
        x.ra1 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterR.a1; });
        x.ra2 = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterR.a2; });
        x.s1L = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterL.s1; });
        x.s2L = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterL.s2; });
        x.s1R = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterR.s1; });
        x.s2R = W::floats(s + M * v, [](const Slot& t) { return t.noiseFilterR.s2; });
        x.g = x.a1 = x.a2 = x.a3 = W::zero();
        x.tableWave = laneMask<W>(s + M * v, [](const Slot& t) { return t.wave < 6; });
        x.osc2On = laneMask<W>(s + M * v, [](const Slot& t) { return t.osc2Level > 0.0f; });
        x.osc2Level = W::floats(s + M * v, [](const Slot& t) { return t.osc2Level; });
        x.osc2Ratio = W::floats(s + M * v, [](const Slot& t) { return t.osc2Ratio; });
        x.oscNorm = W::floats(s + M * v, [](const Slot& t) { return t.oscNorm; });
        for (int h = 0; h < 2; ++h) {
            x.phase[h] = W::phases(s + M * v, &Slot::phase, h);
            x.osc2Phase[h] = W::phases(s + M * v, &Slot::osc2Phase, h);
        }
        x.ampEnv.load(s + M * v, &Slot::ampEnv);
        x.noiseEnv.load(s + M * v, &Slot::noiseEnv);
        x.anyOsc2 = W::bits(x.osc2On) != 0;
        x.anySeparate = W::bits(x.separate) != 0;
        anyPitch = anyPitch || W::bits(x.pitchOn) != 0;
        anyDrive = anyDrive || W::bits(x.driveOn) != 0;
        separateBits |= W::bits(x.separate) << (M * v);
    }

    int active = 0;
    int cluster = 0;
    int noise = 0;
    for (int l = 0; l < N; ++l) {
        active |= s[l].active != 0 ? 1 << l : 0;
        cluster |= s[l].wave >= 6 ? 1 << l : 0;
        noise |= s[l].noiseLevel > 0.0f ? 1 << l : 0;
    }
    // Lanes whose click or attack duck has not finished; the others only add.
    int shaped = 0;
    for (int l = 0; l < N; ++l)
        shaped |= s[l].clickCounter < s[l].clickLength || s[l].duckCounter < s[l].duckLength ? 1 << l : 0;
    const F allLanes = W::all();
    const F one = W::set1(1.0f);
    const F half = W::set1(0.5f);

    alignas(32) float f[N], tone[N], square2[N], uL[N], uR[N];
    // The noise streams side by side, so the draws can run on all lanes at once.
    alignas(32) std::uint64_t streamL[N], stepL[N], streamR[N], stepR[N];
    for (int l = 0; l < N; ++l) {
        streamL[l] = s[l].noiseStreamL.state;
        stepL[l] = s[l].noiseStreamL.increment;
        streamR[l] = s[l].noiseStreamR.state;
        stepR[l] = s[l].noiseStreamR.increment;
    }
    // Click samples each lane has left: a lane with some left stays alive.
    std::int32_t clickLeft[N];
    int clickPending = 0;
    for (int l = 0; l < N; ++l) {
        clickLeft[l] = s[l].clickLength - s[l].clickCounter;
        clickPending |= clickLeft[l] > 0 ? 1 << l : 0;
    }

    // A run of samples goes through the voice in stages, each over the whole
    // run: the filter coefficients, which follow only the filter envelope; the
    // oscillators, noise and envelopes up to the drive's input; the drive, which
    // keeps no state but its last input; the filters and the gain; then the
    // click, the duck and the sum. Every lane computes the same operations in
    // the same order as the one-sample step, so the bits stay those of the
    // voice on its own, while the stages' independent steps overlap instead of
    // lengthening each sample's chain of dependent operations.
    using Coefficients = LaneCoefficients<W>;
    Coefficients ahead[V][kCoefficientRun];
    F inL[V][kCoefficientRun], inR[V][kCoefficientRun], gain[V][kCoefficientRun];
    F shaped4[kCoefficientRun][4];
    alignas(32) float outL[kCoefficientRun][N], outR[kCoefficientRun][N];
    int activeAt[kCoefficientRun];
    for (std::int32_t j0 = 0; j0 < count && active != 0; j0 += kCoefficientRun) {
        const std::int32_t runEnd = std::min(count, j0 + kCoefficientRun);
        for (int v = 0; v < V; ++v) {
            const Lanes& x = q[v];
            // The envelope's run first (each sample's cutoff exponent, and the
            // envelope after it), then the coefficients four samples at a time.
            F env = x.filterEnv;
            F at[kCoefficientRun];
            const std::int32_t n = runEnd - j0;
            for (std::int32_t i = 0; i < n; ++i) {
                at[i] = W::add(W::mul(W::sub(one, env), x.sweepLn), x.logCutoffBase);
                env = lanesMath::flush<W>(W::mul(env, x.filterEnvDecay));
                ahead[v][i].env = env;
            }
            const auto coefficients = [&](auto batch, std::int32_t i) {
                constexpr int B = decltype(batch)::value;
                F* fc = at + i;
                lanesMath::expBatch<W, B>(fc);
                for (int k = 0; k < B; ++k)
                    fc[k] = W::mul(W::min(x.maxCutoff, W::max(W::set1(20.0f), fc[k])), x.warp);
                lanesMath::tanBatch<W, B>(fc);
                for (int k = 0; k < B; ++k) {
                    Coefficients& c = ahead[v][i + k];
                    const F g = W::blend(W::gt(fc[k], W::zero()), fc[k], W::set1(0.000001f));
                    c.g = g;
                    c.a1 = W::div(one, W::add(one, W::mul(g, W::add(g, x.k))));
                    c.a2 = W::mul(g, c.a1);
                    c.a3 = W::mul(g, c.a2);
                }
            };
            // A cutoff that no longer moves (no sweep, or an envelope whose
            // changes no longer reach the exponent) gives the same coefficients
            // on every sample of the run: they are worked out once.
            bool steady = true;
            for (std::int32_t i = 1; i < n && steady; ++i)
                steady = std::memcmp(&at[i], &at[0], sizeof(F)) == 0;
            if (steady) {
                coefficients(std::integral_constant<int, 1>{}, 0);
                for (std::int32_t i = 1; i < n; ++i) {
                    Coefficients& c = ahead[v][i];
                    c.g = ahead[v][0].g;
                    c.a1 = ahead[v][0].a1;
                    c.a2 = ahead[v][0].a2;
                    c.a3 = ahead[v][0].a3;
                }
                continue;
            }
            std::int32_t i = 0;
            for (; i + 4 <= n; i += 4)
                coefficients(std::integral_constant<int, 4>{}, i);
            for (; i < n; ++i)
                coefficients(std::integral_constant<int, 1>{}, i);
        }

        // Up to the drive's input, sample by sample, until no voice sounds.
        std::int32_t done = 0;
        for (std::int32_t j = j0; j < runEnd && active != 0; ++j, ++done) {
            activeAt[done] = active;
            // 1. Frequency.
            for (int v = 0; v < V; ++v) {
                Lanes& x = q[v];
                F freq = W::mul(x.baseFreq, W::add(one, W::mul(x.dropDepth, x.dropValue)));
                x.dropValue = lanesMath::flush<W>(W::mul(x.dropValue, x.dropDecay));
                if (anyPitch) {
                    const F p = lanesMath::exp2<W>(W::div(W::mul(x.pitchSemitones, x.pitchValue), W::set1(12.0f)));
                    freq = W::blend(x.pitchOn, W::mul(freq, p), freq);
                    x.pitchValue = W::blend(x.pitchOn, lanesMath::flush<W>(W::mul(x.pitchValue, x.pitchDecay)), x.pitchValue);
                }
                W::store(f + M * v, freq);

                // 2. Table oscillators, and the second one (a square of +-0.9 over a cluster).
                F osc = W::tableReads(table + M * v, W::phasesAsFloats(x.phase));
                W::advancePhases(x.phase, freq, x.tableWave, rate);
                if (x.anyOsc2) {
                    const F square = W::blend(W::belowHalf(x.osc2Phase), W::set1(-0.9f), W::set1(0.9f));
                    const F value = W::blend(x.tableWave, W::tableReads(table + M * v, W::phasesAsFloats(x.osc2Phase)), square);
                    W::store(square2 + M * v, square);
                    W::advancePhases(x.osc2Phase, W::mul(freq, x.osc2Ratio), x.osc2On, rate);
                    osc = W::blend(x.osc2On, W::mul(W::add(osc, W::mul(x.osc2Level, value)), x.oscNorm), osc);
                }
                W::store(tone + M * v, osc);
            }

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
                    // The second oscillator's square was read and advanced with the others.
                    tone[l] = w.osc2Level > 0.0f ? (o + w.osc2Level * square2[l]) * w.oscNorm : o;
                }
            }
            for (int v = 0; v < V; ++v) {
                const int mask = draws >> (M * v) & laneBits;
                W::draws(streamL + M * v, stepL + M * v, mask, uL + M * v);
                W::draws(streamR + M * v, stepR + M * v, mask, uR + M * v);
            }

            int ampRunning = 0, noiseRunning = 0;
            for (int v = 0; v < V; ++v) {
                Lanes& x = q[v];
                // 3. Noise filters (silent lanes stay at 0), stereo width.
                const F ul = W::load(uL + M * v);
                const F ur = W::load(uR + M * v);
                const F yl = W::add(W::mul(x.nb0, ul), x.s1L);
                x.s1L = lanesMath::flush<W>(W::add(W::sub(W::mul(x.nb1, ul), W::mul(x.na1, yl)), x.s2L));
                x.s2L = lanesMath::flush<W>(W::sub(W::mul(x.nb2, ul), W::mul(x.na2, yl)));
                const F yr = W::add(W::mul(x.rb0, ur), x.s1R);
                x.s1R = lanesMath::flush<W>(W::add(W::sub(W::mul(x.rb1, ur), W::mul(x.ra1, yr)), x.s2R));
                x.s2R = lanesMath::flush<W>(W::sub(W::mul(x.rb2, ur), W::mul(x.ra2, yr)));
                F nL = W::mul(yl, x.noiseLevel);
                F nR = W::mul(yr, x.noiseLevel);
                const F mid = W::mul(W::add(nL, nR), half);
                const F side = W::mul(W::mul(W::sub(nL, nR), half), x.noiseWidth);
                nL = W::blend(x.narrow, W::add(mid, side), nL);
                nR = W::blend(x.narrow, W::sub(mid, side), nR);

                // 4. Envelopes and mix; 7. the gain, applied after the filter.
                const F a = x.ampEnv.advance(allLanes);
                // Without a separate noise envelope in any lane its advance changes nothing and gives 0.
                const F e = x.anySeparate ? x.noiseEnv.advance(x.separate) : W::zero();
                const F tl = W::mul(W::load(tone + M * v), x.toneLevel);
                inL[v][done] = W::blend(x.separate, W::add(W::mul(nL, e), W::mul(tl, a)), W::add(nL, tl));
                inR[v][done] = W::blend(x.separate, W::add(W::mul(nR, e), W::mul(tl, a)), W::add(nR, tl));
                gain[v][done] = W::blend(x.separate, x.amplitude, W::mul(a, x.amplitude));
                ampRunning |= W::bits(x.ampEnv.running) << (M * v);
                noiseRunning |= W::bits(x.noiseEnv.running) << (M * v);
            }

            // 11. A voice lives while an envelope or its click runs.
            int clicking = 0;
            for (int pending = clickPending & active; pending != 0; pending &= pending - 1) {
                const int n = __builtin_ctz(static_cast<unsigned>(pending));
                if (--clickLeft[n] > 0)
                    clicking |= 1 << n;
                else
                    clickPending &= ~(1 << n);
            }
            active &= ampRunning | (separateBits & noiseRunning) | clicking;
        }

        for (int v = 0; v < V; ++v) {
            Lanes& x = q[v];
            // 5. Drive: each input with the one before it.
            if (anyDrive) {
                // The four tanh inputs of every sample, then all the tanh in one loop.
                F prevL = x.prevL;
                F prevR = x.prevR;
                for (std::int32_t i = 0; i < done; ++i) {
                    const F L = inL[v][i];
                    const F R = inR[v][i];
                    shaped4[i][0] = W::mul(W::mul(half, W::add(prevL, L)), x.driveGain);
                    shaped4[i][1] = W::mul(L, x.driveGain);
                    shaped4[i][2] = W::mul(W::mul(half, W::add(prevR, R)), x.driveGain);
                    shaped4[i][3] = W::mul(R, x.driveGain);
                    prevL = L;
                    prevR = R;
                }
                W::tanhAll(reinterpret_cast<float*>(&shaped4[0][0]), 4 * M * done);
                for (std::int32_t i = 0; i < done; ++i) {
                    const F* t = shaped4[i];
                    inL[v][i] = W::blend(x.driveOn, W::mul(W::mul(half, W::add(t[0], t[1])), x.driveMakeup), inL[v][i]);
                    inR[v][i] = W::blend(x.driveOn, W::mul(W::mul(half, W::add(t[2], t[3])), x.driveMakeup), inR[v][i]);
                }
                x.prevL = W::blend(x.driveOn, prevL, x.prevL);
                x.prevR = W::blend(x.driveOn, prevR, x.prevR);
            }

            // 6. Filter: one cutoff for the four sections of a voice; 7. gain.
            if constexpr (W::kPairFilter) {
                // Left and right side by side in a vector twice as wide: the
                // sections of the two channels run as one.
                using P = typename W::Pair;
                using F2 = typename P::F;
                F2 ic1a = P::join(x.ic1[0], x.ic1[2]), ic2a = P::join(x.ic2[0], x.ic2[2]);
                F2 ic1b = P::join(x.ic1[1], x.ic1[3]), ic2b = P::join(x.ic2[1], x.ic2[3]);
                const F2 k2 = P::join(x.k, x.k), low2 = P::join(x.lowMode, x.lowMode), band2 = P::join(x.bandMode, x.bandMode);
                for (std::int32_t i = 0; i < done; ++i) {
                    const Coefficients& c = ahead[v][i];
                    const F2 a1 = P::join(c.a1, c.a1), a2 = P::join(c.a2, c.a2), a3 = P::join(c.a3, c.a3);
                    F2 y = P::join(inL[v][i], inR[v][i]);
                    const F2 finite = P::equal(P::sub(y, y), P::zero());
                    const int live = activeAt[i] >> (M * v) & laneBits;
                    nonFinite += static_cast<std::uint64_t>(
                        __builtin_popcount(static_cast<unsigned>(~P::bits(finite) & (live | live << M))));
                    y = P::bitAnd(finite, y);
                    y = laneSection<P>(ic1a, ic2a, y, a1, a2, a3, k2, low2, band2);
                    y = laneSection<P>(ic1b, ic2b, y, a1, a2, a3, k2, low2, band2);
                    y = P::mul(y, P::join(gain[v][i], gain[v][i]));
                    W::store(&outL[i][M * v], P::lowHalf(y));
                    W::store(&outR[i][M * v], P::highHalf(y));
                }
                x.ic1[0] = P::lowHalf(ic1a);
                x.ic1[2] = P::highHalf(ic1a);
                x.ic2[0] = P::lowHalf(ic2a);
                x.ic2[2] = P::highHalf(ic2a);
                x.ic1[1] = P::lowHalf(ic1b);
                x.ic1[3] = P::highHalf(ic1b);
                x.ic2[1] = P::lowHalf(ic2b);
                x.ic2[3] = P::highHalf(ic2b);
            } else {
            for (std::int32_t i = 0; i < done; ++i) {
                const Coefficients& c = ahead[v][i];
                F L = inL[v][i];
                F R = inR[v][i];
                const F finiteL = W::equal(W::sub(L, L), W::zero());
                const F finiteR = W::equal(W::sub(R, R), W::zero());
                const int live = activeAt[i] >> (M * v) & laneBits;
                nonFinite += static_cast<std::uint64_t>(W::count(~W::bits(finiteL) & live) + W::count(~W::bits(finiteR) & live));
                L = W::bitAnd(finiteL, L);
                R = W::bitAnd(finiteR, R);
                L = laneSection<W>(x.ic1[0], x.ic2[0], L, c.a1, c.a2, c.a3, x.k, x.lowMode, x.bandMode);
                L = laneSection<W>(x.ic1[1], x.ic2[1], L, c.a1, c.a2, c.a3, x.k, x.lowMode, x.bandMode);
                R = laneSection<W>(x.ic1[2], x.ic2[2], R, c.a1, c.a2, c.a3, x.k, x.lowMode, x.bandMode);
                R = laneSection<W>(x.ic1[3], x.ic2[3], R, c.a1, c.a2, c.a3, x.k, x.lowMode, x.bandMode);
                W::store(&outL[i][M * v], W::mul(L, gain[v][i]));
                W::store(&outR[i][M * v], W::mul(R, gain[v][i]));
            }
            }
            if (done > 0) {
                const Coefficients& c = ahead[v][done - 1];
                x.filterEnv = c.env;
                x.g = c.g;
                x.a1 = c.a1;
                x.a2 = c.a2;
                x.a3 = c.a3;
            }
        }

        // 8-9. Click and duck, lane by lane, on the samples where the lane sounds.
        for (int left = shaped; left != 0; left &= left - 1) {
            const int n = __builtin_ctz(static_cast<unsigned>(left));
            Slot& w = s[n];
            for (std::int32_t i = 0; i < done; ++i) {
                if ((activeAt[i] >> n & 1) == 0)
                    break;
                if (w.clickCounter < w.clickLength) {
                    const float x = w.clickCounter == 0 ? 1.0f : 0.6f * w.clickStream.uniform();
                    w.clickLowpassState = dsp::flushDenormal(w.clickLowpassState + w.clickLowpass * (x - w.clickLowpassState));
                    const float filtered = w.clickTone < 0.0f ? w.clickLowpassState : x - w.clickLowpassState;
                    const float c = x + (filtered - x) * std::abs(w.clickTone);
                    const float click = w.amplitude * c * w.clickEnvValue * w.clickLevel * 0.9f;
                    w.clickEnvValue = dsp::flushDenormal(w.clickEnvValue * w.clickEnvDecay);
                    ++w.clickCounter;
                    outL[i][n] += click;
                    outR[i][n] += click;
                }
                if (w.duckCounter < w.duckLength) {
                    const float g =
                        0.5f - 0.5f * std::cos(3.1415927f * static_cast<float>(w.duckCounter) / static_cast<float>(w.duckLength));
                    outL[i][n] *= g;
                    outR[i][n] *= g;
                    ++w.duckCounter;
                }
            }
            if (w.clickCounter >= w.clickLength && w.duckCounter >= w.duckLength)
                shaped &= ~(1 << n);
        }

        // 10. The sum in slot order.
        for (std::int32_t i = 0; i < done; ++i) {
            float l = accL[j0 + i];
            float r = accR[j0 + i];
            for (int sounding = activeAt[i]; sounding != 0; sounding &= sounding - 1) {
                const int n = __builtin_ctz(static_cast<unsigned>(sounding));
                l += outL[i][n];
                r += outR[i][n];
            }
            accL[j0 + i] = l;
            accR[j0 + i] = r;
        }
    }

    // Back into the slots.
    for (int v = 0; v < V; ++v) {
        Lanes& x = q[v];
        Slot* t = s + M * v;
        alignas(32) float b[M];
        const auto put = [&](const F& value, auto set) {
            W::store(b, value);
            for (int i = 0; i < M; ++i)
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
            W::storePhases(t, &Slot::phase, h, x.phase[h]);
            W::storePhases(t, &Slot::osc2Phase, h, x.osc2Phase[h]);
        }
    }
    for (int l = 0; l < lanes; ++l) {
        s[l].noiseStreamL.state = streamL[l];
        s[l].noiseStreamR.state = streamR[l];
        s[l].active = (active >> l & 1) != 0 ? 1 : 0;
        *real[l] = s[l];
    }
}

template <int V>
void renderLanesPlain(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                      std::uint64_t& nonFinite) noexcept
{
    renderLanesBody<Quad, V>(rate, real, lanes, accL, accR, count, nonFinite);
}

#if defined(KV6_SYNTH_WIDE)
#pragma GCC push_options
#pragma GCC target("avx2")

// Eight lanes of AVX2, for processors that have it. No fused multiply-add, so
// every lane computes the same bits as with Quad.
struct Octet {
    static constexpr int kLanes = 8;
    static constexpr bool kPairFilter = false;
    using F = __m256;
    using I = __m256i;
    using D = __m256d;  // four lanes; two of them hold a vector's phases

    static F set1(float x) noexcept { return _mm256_set1_ps(x); }
    static F zero() noexcept { return _mm256_setzero_ps(); }
    static F all() noexcept { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    static F add(F a, F b) noexcept { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) noexcept { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) noexcept { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) noexcept { return _mm256_div_ps(a, b); }
    static F min(F a, F b) noexcept { return _mm256_min_ps(a, b); }
    static F max(F a, F b) noexcept { return _mm256_max_ps(a, b); }
    static F bitAnd(F a, F b) noexcept { return _mm256_and_ps(a, b); }
    static F bitOr(F a, F b) noexcept { return _mm256_or_ps(a, b); }
    static F andNot(F a, F b) noexcept { return _mm256_andnot_ps(a, b); }
    static F lt(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    static F le(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
    static F gt(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    static F equal(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static I nearest(F x) noexcept { return _mm256_cvtps_epi32(x); }
    static F toFloat(I k) noexcept { return _mm256_cvtepi32_ps(k); }
    static F powerOfTwo(I k) noexcept
    {
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(127)), 23));
    }
    static F blend(F mask, F a, F b) noexcept { return _mm256_blendv_ps(b, a, mask); }
    static I blendi(F mask, I a, I b) noexcept { return _mm256_blendv_epi8(b, a, _mm256_castps_si256(mask)); }
    static int bits(F mask) noexcept { return _mm256_movemask_ps(mask); }
    static int count(int bits) noexcept { return __builtin_popcount(static_cast<unsigned>(bits)); }
    static F load(const float* p) noexcept { return _mm256_load_ps(p); }
    static void store(float* p, F x) noexcept { _mm256_store_ps(p, x); }
    template <class Get>
    static F floats(const Slot* s, Get get) noexcept
    {
        return _mm256_setr_ps(get(s[0]), get(s[1]), get(s[2]), get(s[3]), get(s[4]), get(s[5]), get(s[6]), get(s[7]));
    }
    template <class Get>
    static I ints(const Slot* s, Get get) noexcept
    {
        return _mm256_setr_epi32(get(s[0]), get(s[1]), get(s[2]), get(s[3]), get(s[4]), get(s[5]), get(s[6]), get(s[7]));
    }
    static I set1i(std::int32_t x) noexcept { return _mm256_set1_epi32(x); }
    static I zeroi() noexcept { return _mm256_setzero_si256(); }
    static I addi(I a, I b) noexcept { return _mm256_add_epi32(a, b); }
    static I subi(I a, I b) noexcept { return _mm256_sub_epi32(a, b); }
    static I greateri(I a, I b) noexcept { return _mm256_cmpgt_epi32(a, b); }
    static I equali(I a, I b) noexcept { return _mm256_cmpeq_epi32(a, b); }
    static F maskOf(I m) noexcept { return _mm256_castsi256_ps(m); }
    static void storei(std::int32_t* p, I x) noexcept { _mm256_store_si256(reinterpret_cast<I*>(p), x); }

    // The phases of lanes 4h to 4h + 3.
    static D phases(const Slot* s, double Slot::*phase, int h) noexcept
    {
        return _mm256_setr_pd(s[4 * h].*phase, s[4 * h + 1].*phase, s[4 * h + 2].*phase, s[4 * h + 3].*phase);
    }
    static void storePhases(Slot* s, double Slot::*phase, int h, D p) noexcept
    {
        alignas(32) double d[4];
        _mm256_store_pd(d, p);
        for (int i = 0; i < 4; ++i)
            s[4 * h + i].*phase = d[i];
    }

    static F tableReads(const float* const* tables, F phase) noexcept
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
    static F phasesAsFloats(const D* p) noexcept { return _mm256_set_m128(_mm256_cvtpd_ps(p[1]), _mm256_cvtpd_ps(p[0])); }

    // A whole-lane float mask of four lanes as a double mask.
    static D wideMask(__m128 m) noexcept { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(m))); }

    static void advancePhases(D* p, F increment, F mask, double rate) noexcept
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

    // Four PCG32 steps in 64-bit lanes: the output in each lane's low half, the state advanced.
    static I pcgStep(I& state, I increment) noexcept
    {
        const I old = state;
        const I xorShifted = _mm256_srli_epi64(_mm256_xor_si256(_mm256_srli_epi64(old, 18), old), 27);
        const I rotation = _mm256_srli_epi64(old, 59);
        const I left = _mm256_and_si256(_mm256_sub_epi32(_mm256_set1_epi32(32), rotation), _mm256_set1_epi32(31));
        const I output = _mm256_or_si256(_mm256_srlv_epi32(xorShifted, rotation), _mm256_sllv_epi32(xorShifted, left));
        // old * multiplier + increment, modulo 2^64, from 32-bit halves.
        const I m = _mm256_set1_epi64x(static_cast<long long>(dsp::RandomStream::kMultiplier));
        const I low = _mm256_mul_epu32(old, m);
        const I cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(old, 32), m), _mm256_mul_epu32(old, _mm256_srli_epi64(m, 32)));
        state = _mm256_add_epi64(_mm256_add_epi64(low, _mm256_slli_epi64(cross, 32)), increment);
        return output;
    }

    static void draws(std::uint64_t* state, const std::uint64_t* increment, int draws, float* out) noexcept
    {
        if (draws == 0) {
            store(out, zero());
            return;
        }
        const I laneBit = _mm256_setr_epi64x(1, 2, 4, 8);
        I halves[2];
        for (int h = 0; h < 2; ++h) {
            I* at = reinterpret_cast<I*>(state + 4 * h);
            const I before = _mm256_load_si256(at);
            I after = before;
            halves[h] = pcgStep(after, _mm256_load_si256(reinterpret_cast<const I*>(increment + 4 * h)));
            const I keep = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(draws >> (4 * h)), laneBit), laneBit);
            _mm256_store_si256(at, _mm256_blendv_epi8(before, after, keep));
        }
        // The low halves of lanes 0-3, then of 4-7.
        const I pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const I packed = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(halves[0], pick),
                                                   _mm256_permutevar8x32_epi32(halves[1], pick), 0x20);
        const F u = sub(mul(_mm256_cvtepi32_ps(_mm256_srli_epi32(packed, 8)), set1(1.1920928955078125e-7f)), set1(1.0f));
        const I bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const F on = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(draws), bit), bit));
        store(out, bitAnd(on, u));
    }

    static F belowHalf(const D* p) noexcept
    {
        const F low0 = _mm256_castpd_ps(_mm256_cmp_pd(p[0], _mm256_set1_pd(0.5), _CMP_LT_OS));
        const F low1 = _mm256_castpd_ps(_mm256_cmp_pd(p[1], _mm256_set1_pd(0.5), _CMP_LT_OS));
        // Per 128-bit half: lanes 0 1 4 5 | 2 3 6 7; then the middle 64-bit pairs swap.
        const F mixed = _mm256_shuffle_ps(low0, low1, _MM_SHUFFLE(2, 0, 2, 0));
        return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
    }


    // tanh of n floats in place (n a multiple of eight, x aligned), four vectors at a time.
    static void tanhAll(float* x, std::int32_t n) noexcept
    {
        F* v = reinterpret_cast<F*>(x);
        std::int32_t k = 0;
        for (; k + 4 <= n / 8; k += 4)
            synth::fast::lanes::tanhBranchFreeBatch<Octet, 4>(v + k);
        for (; k < n / 8; ++k)
            synth::fast::lanes::tanhBranchFreeBatch<Octet, 1>(v + k);
    }
};

// Four lanes with the AVX2 encodings: three-operand instructions save the
// register copies, and the drive's tanh run eight to a 256-bit vector (the
// same operations per lane, so the same bits).
// Two vectors of four lanes as one of eight, for the channels side by side.
struct PairOf4 : Octet {
    static F join(__m128 low, __m128 high) noexcept { return _mm256_set_m128(high, low); }
    static __m128 lowHalf(F x) noexcept { return _mm256_castps256_ps128(x); }
    static __m128 highHalf(F x) noexcept { return _mm256_extractf128_ps(x, 1); }
};

struct QuadAvx2 : Quad {
    static constexpr bool kPairFilter = true;
    using Pair = PairOf4;

    // Sixteen floats a sample, eight at a time.
    static void tanhAll(float* x, std::int32_t n) noexcept { Octet::tanhAll(x, n); }

    // Quad::draws with the four streams stepped in one 256-bit vector.
    static void draws(std::uint64_t* state, const std::uint64_t* increment, int draws, float* out) noexcept
    {
        if (draws == 0) {
            store(out, zero());
            return;
        }
        __m256i* at = reinterpret_cast<__m256i*>(state);
        const __m256i before = _mm256_load_si256(at);
        __m256i after = before;
        const __m256i output = Octet::pcgStep(after, _mm256_load_si256(reinterpret_cast<const __m256i*>(increment)));
        const __m256i laneBit = _mm256_setr_epi64x(1, 2, 4, 8);
        const __m256i keep = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(draws), laneBit), laneBit);
        _mm256_store_si256(at, _mm256_blendv_epi8(before, after, keep));
        // The four low halves.
        const __m128i packed =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(output, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
        const F u = sub(mul(_mm_cvtepi32_ps(_mm_srli_epi32(packed, 8)), set1(1.1920928955078125e-7f)), set1(1.0f));
        const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
        const F on = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(draws), bit), bit));
        store(out, bitAnd(on, u));
    }

};

template <int V>
[[gnu::flatten]] void renderLanesAvx2(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                     std::uint64_t& nonFinite) noexcept
{
    renderLanesBody<QuadAvx2, V>(rate, real, lanes, accL, accR, count, nonFinite);
}

// Up to eight slots in one 256-bit vector. Flattened: the loop above is built
// for the base target, so the operations inline only here, where AVX2 is on.
[[gnu::flatten]] void renderEightAvx2(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                     std::uint64_t& nonFinite) noexcept
{
    renderLanesBody<Octet, 1>(rate, real, lanes, accL, accR, count, nonFinite);
}

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512dq,avx512vl")
// The target brings fused multiply-add; contracting a product and a sum into
// one would change the bits, so it stays off.
#pragma GCC optimize("fp-contract=off")
// GCC 12 sees the headers' undefined vectors behind masked intrinsics as unset.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Sixteen lanes of AVX-512 for the drive's tanh (the same operations as Quad
// and Octet, so the same bits, in half the instructions of Octet), and the
// noise streams' PCG32 step.
struct Wide16 {
    static constexpr int kLanes = 16;
    using F = __m512;
    using I = __m512i;
    static F set1(float x) noexcept { return _mm512_set1_ps(x); }
    static F add(F a, F b) noexcept { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) noexcept { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) noexcept { return _mm512_mul_ps(a, b); }
    static F div(F a, F b) noexcept { return _mm512_div_ps(a, b); }
    static F max(F a, F b) noexcept { return _mm512_max_ps(a, b); }
    static F bitAnd(F a, F b) noexcept { return _mm512_and_ps(a, b); }
    static F bitOr(F a, F b) noexcept { return _mm512_or_ps(a, b); }
    static F andNot(F a, F b) noexcept { return _mm512_andnot_ps(a, b); }
    static F lt(F a, F b) noexcept { return _mm512_castsi512_ps(_mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, _CMP_LT_OS))); }
    static I nearest(F x) noexcept { return _mm512_cvtps_epi32(x); }
    static F toFloat(I k) noexcept { return _mm512_cvtepi32_ps(k); }
    static F powerOfTwo(I k) noexcept
    {
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(k, _mm512_set1_epi32(127)), 23));
    }

    // tanh of n floats in place (n a multiple of eight), four vectors of sixteen at a time.
    static void tanhAll(float* x, std::int32_t n) noexcept
    {
        std::int32_t k = 0;
        for (; k + 64 <= n; k += 64) {
            F v[4] = {_mm512_loadu_ps(x + k), _mm512_loadu_ps(x + k + 16), _mm512_loadu_ps(x + k + 32), _mm512_loadu_ps(x + k + 48)};
            synth::fast::lanes::tanhBranchFreeBatch<Wide16, 4>(v);
            for (int i = 0; i < 4; ++i)
                _mm512_storeu_ps(x + k + 16 * i, v[i]);
        }
        for (; k < n; k += 16) {
            const auto lanes = static_cast<__mmask16>(n - k >= 16 ? 0xffff : 0x00ff);
            F v[1] = {_mm512_maskz_loadu_ps(lanes, x + k)};
            synth::fast::lanes::tanhBranchFreeBatch<Wide16, 1>(v);
            _mm512_mask_storeu_ps(x + k, lanes, v[0]);
        }
    }

    // PCG32 steps of the eight streams in one vector: 64-bit products and
    // 32-bit rotations are single instructions here. The lanes set in `draws`
    // advance and give their uniform value, the others stand and give 0.
    static __m256 uniforms(std::uint64_t* state, const std::uint64_t* increment, __mmask8 draws) noexcept
    {
        const __m512i old = _mm512_loadu_si512(state);
        const __m512i xorShifted = _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(old, 18), old), 27);
        // Each 64-bit lane's low half rotated by its rotation (the high halves are dropped).
        const __m512i rotated = _mm512_rorv_epi32(xorShifted, _mm512_srli_epi64(old, 59));
        const __m256i output = _mm512_cvtepi64_epi32(rotated);
        const __m512i next = _mm512_add_epi64(
            _mm512_mullo_epi64(old, _mm512_set1_epi64(static_cast<long long>(dsp::RandomStream::kMultiplier))),
            _mm512_loadu_si512(increment));
        _mm512_mask_storeu_epi64(state, draws, next);
        const __m256 u = _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(output, 8)), _mm256_set1_ps(1.1920928955078125e-7f)),
                                       _mm256_set1_ps(1.0f));
        return _mm256_maskz_mov_ps(draws, u);
    }
};

// Octet with the noise draws and the drive's tanh of AVX-512.
struct Octet512 : Octet {
    static void draws(std::uint64_t* state, const std::uint64_t* increment, int draws, float* out) noexcept
    {
        _mm256_store_ps(out, draws == 0 ? _mm256_setzero_ps() : Wide16::uniforms(state, increment, static_cast<__mmask8>(draws)));
    }
    static void tanhAll(float* x, std::int32_t n) noexcept { Wide16::tanhAll(x, n); }
};

// QuadAvx2 with the same: four streams fill half of the eight-stream step.
struct Quad512 : QuadAvx2 {
    static void draws(std::uint64_t* state, const std::uint64_t* increment, int draws, float* out) noexcept
    {
        if (draws == 0) {
            _mm_store_ps(out, _mm_setzero_ps());
            return;
        }
        alignas(64) std::uint64_t s8[8] = {state[0], state[1], state[2], state[3], 0, 0, 0, 0};
        alignas(64) const std::uint64_t i8[8] = {increment[0], increment[1], increment[2], increment[3], 0, 0, 0, 0};
        const __m256 u = Wide16::uniforms(s8, i8, static_cast<__mmask8>(draws & 15));
        for (int l = 0; l < 4; ++l)
            state[l] = s8[l];
        _mm_store_ps(out, _mm256_castps256_ps128(u));
    }
    static void tanhAll(float* x, std::int32_t n) noexcept { Wide16::tanhAll(x, n); }
};

template <int V>
[[gnu::flatten]] void renderLanesAvx512(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                                        std::uint64_t& nonFinite) noexcept
{
    renderLanesBody<Quad512, V>(rate, real, lanes, accL, accR, count, nonFinite);
}

[[gnu::flatten]] void renderEightAvx512(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                                        std::uint64_t& nonFinite) noexcept
{
    renderLanesBody<Octet512, 1>(rate, real, lanes, accL, accR, count, nonFinite);
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

// Asked once when the program loads, never on the audio thread.
const bool kHasAvx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0;
}();

// Asked once when the program loads, never on the audio thread.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

template <int V>
void renderLanes(double rate, Slot* const* real, int lanes, float* accL, float* accR, std::int32_t count,
                 std::uint64_t& nonFinite) noexcept
{
#if defined(KV6_SYNTH_WIDE)
    if (kHasAvx512) {
        if constexpr (V == 2)
            renderEightAvx512(rate, real, lanes, accL, accR, count, nonFinite);
        else
            renderLanesAvx512<V>(rate, real, lanes, accL, accR, count, nonFinite);
        return;
    }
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
