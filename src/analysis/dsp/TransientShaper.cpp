#include "analysis/dsp/TransientShaper.h"

#include "analysis/dsp/Equalizer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6::dsp {

namespace {

float clampPercent(float p) noexcept
{
    if (std::isnan(p))
        return 0.0f;
    return std::clamp(p, -100.0f, 100.0f);
}

float clamp01(float x) noexcept
{
    return std::clamp(x, 0.0f, 1.0f);
}

// T(k) = 2^(12k - 9) seconds.
float knobTime(float k) noexcept
{
    return std::exp2(12.0f * k - 9.0f);
}

float slowStart(const TransientShaper::Follower& f) noexcept
{
    return clamp01(0.05f * f.v / (std::max(f.releaseTime, 0.0f) + 1e-8f));
}

// Above 2 the adaptive follower's update would diverge (and on a steady input
// that its level has reached, the coefficient would grow without end); 2 keeps it
// bounded.
constexpr float kSlowCoefLimit = 2.0f;

}  // namespace

bool TransientShaper::prepare(double rate) noexcept
{
    if (!std::isfinite(rate) || rate <= 0.0)
        return false;
    const float v = static_cast<float>(2.0 * 3.141592653589793 / rate);
    const float growth = static_cast<float>(1.0 + 1e-5 * rate / 88200.0);
    for (auto& f : followers_) {
        f.v = v;
        f.growth = growth;
        f.configured = 0;
    }
    configured_ = 0;
    configure(settings_);
    for (auto& f : followers_) {
        f.level = 0.0f;
        f.smooth = 0.0f;
        f.slowCoef = slowStart(f);
    }
    return true;
}

void TransientShaper::configureFollower(int index, float attackKnob, float releaseKnob) noexcept
{
    Follower& f = followers_[static_cast<std::size_t>(index)];
    if (f.configured != 0 && f.lastV == f.v && f.lastAttackKnob == attackKnob && f.lastReleaseKnob == releaseKnob)
        return;
    f.configured = 1;
    f.lastV = f.v;
    f.lastAttackKnob = attackKnob;
    f.lastReleaseKnob = releaseKnob;
    f.lastThirdKnob = 1.0f;
    f.attackTime = knobTime(attackKnob);
    f.releaseTime = knobTime(releaseKnob);
    const float a = clamp01(f.v / (f.attackTime + 1e-8f));
    f.attackCoef = (index == Fast || index == Slow) ? 8.0f * a : a;
    f.releaseCoef = clamp01(f.v / (f.releaseTime + 1e-8f));
}

void TransientShaper::configure(const ShaperSettings& given) noexcept
{
    ShaperSettings s = given;
    s.attack = clampPercent(given.attack);
    s.sustain = clampPercent(given.sustain);
    if (configured_ != 0 && s == settings_)
        return;
    configured_ = 1;
    settings_ = s;
    on_ = s.on;
    attackFactor_ = 2.0f * (s.attack + 100.0f) / 200.0f - 1.0f;
    sustainFactor_ = 2.0f * (s.sustain + 100.0f) / 200.0f - 1.0f;
    const float r = attackFactor_ >= 0.0f ? 0.15f * attackFactor_ : 0.0f;
    configureFollower(Fast, 0.0f, 0.755f + 0.015f * r);
    configureFollower(Slow, 0.58f + r, 0.755f + 0.015f * r);
    configureFollower(Long, 0.2f, 0.7f);
    configureFollower(Adaptive, 0.25f, 0.6f);
    for (auto& f : followers_)
        f.slowCoef = slowStart(f);
}

namespace {

// The fast, slow and long followers run the same steps, so they run side by side
// in one vector (a fourth, unused lane beside them); each lane does exactly the
// scalar follower's operations in the same order, so the bits are the same.
#if defined(__SSE2__)
struct Trio {
    __m128 v;

    static Trio of(float a, float b, float c) noexcept { return {_mm_setr_ps(a, b, c, 0.0f)}; }
    static Trio all(float a) noexcept { return {_mm_set1_ps(a)}; }
    float first() const noexcept { return _mm_cvtss_f32(v); }
    float second() const noexcept { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1)); }
    float third() const noexcept { return _mm_cvtss_f32(_mm_movehl_ps(v, v)); }
};
inline Trio operator+(Trio a, Trio b) noexcept { return {_mm_add_ps(a.v, b.v)}; }
inline Trio operator-(Trio a, Trio b) noexcept { return {_mm_sub_ps(a.v, b.v)}; }
inline Trio operator*(Trio a, Trio b) noexcept { return {_mm_mul_ps(a.v, b.v)}; }
inline Trio absolute(Trio a) noexcept { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
// std::max(x, level): level when x < level, else x (so x when either is NaN).
inline Trio maxOf(Trio x, Trio level) noexcept { return {_mm_max_ps(level.v, x.v)}; }
inline Trio flushTiny(Trio a) noexcept
{
    const __m128 tiny = _mm_and_ps(_mm_cmpgt_ps(a.v, _mm_set1_ps(-1.17549435e-38f)),
                                   _mm_cmplt_ps(a.v, _mm_set1_ps(1.17549435e-38f)));
    return {_mm_andnot_ps(tiny, a.v)};
}
#else
struct Trio {
    std::array<float, 3> v;

    static Trio of(float a, float b, float c) noexcept { return {{a, b, c}}; }
    static Trio all(float a) noexcept { return {{a, a, a}}; }
    float first() const noexcept { return v[0]; }
    float second() const noexcept { return v[1]; }
    float third() const noexcept { return v[2]; }
};
template <typename Op>
inline Trio each(Trio a, Trio b, Op op) noexcept
{
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2])}};
}
inline Trio operator+(Trio a, Trio b) noexcept { return each(a, b, [](float x, float y) { return x + y; }); }
inline Trio operator-(Trio a, Trio b) noexcept { return each(a, b, [](float x, float y) { return x - y; }); }
inline Trio operator*(Trio a, Trio b) noexcept { return each(a, b, [](float x, float y) { return x * y; }); }
inline Trio absolute(Trio a) noexcept { return each(a, a, [](float x, float) { return std::fabs(x); }); }
inline Trio maxOf(Trio x, Trio level) noexcept { return each(x, level, [](float p, float q) { return std::max(p, q); }); }
inline Trio flushTiny(Trio a) noexcept { return each(a, a, [](float x, float) { return dsp::flushTiny(x); }); }
#endif

// The gain the followers' smoothed envelopes give.
inline float gainFrom(float fastSmooth, float slowSmooth, float longSmooth, float adaptiveSmooth, float attackFactor,
                      float sustainFactor) noexcept
{
    auto amount = [](float v) {
        v = clamp01(v);
        return v < 0.00001f ? 0.0f : v;
    };
    const float fast = amount(fastSmooth);
    const float slow = amount(slowSmooth);
    const float lng = amount(longSmooth);
    const float adaptive = amount(adaptiveSmooth);
    const float attackAmount = std::max(fast - slow, 0.0f) / (fast > 0.0f ? fast : 1.0f);
    const float sustainAmount =
        std::max(adaptive - lng, 0.0f) / (adaptive > 0.0f ? adaptive : 1.0f) / (1.0f + 1.5f * attackAmount);
    const float pa = attackAmount * attackFactor;
    const float ps = sustainAmount * sustainFactor;
    const float ga = (std::isnan(pa) ? -1.0f : std::max(-1.0f, pa)) + 1.0f;
    const float gs = (std::isnan(ps) ? -1.0f : std::max(-1.0f, ps)) + 1.0f;
    return gs * gs * gs * (ga * ga * ga);
}

}  // namespace

template <bool Shaping>
void TransientShaper::run(float* left, float* right, std::uint64_t n, float* gain) noexcept
{
    // The state lives in registers over the block and goes back at its end.
    Follower& f0 = followers_[Fast];
    Follower& f1 = followers_[Slow];
    Follower& f2 = followers_[Long];
    Follower& a = followers_[Adaptive];
    const Trio inputGain = Trio::of(f0.inputGain, f1.inputGain, f2.inputGain);
    const Trio releaseCoef = Trio::of(f0.releaseCoef, f1.releaseCoef, f2.releaseCoef);
    const Trio attackCoef = Trio::of(f0.attackCoef, f1.attackCoef, f2.attackCoef);
    const Trio scale = Trio::all(1.5f);
    Trio level = Trio::of(f0.level, f1.level, f2.level);
    Trio smooth = Trio::of(f0.smooth, f1.smooth, f2.smooth);
    float aLevel = a.level, aSmooth = a.smooth, aSlowCoef = a.slowCoef;
    const float aAttackCoef = a.attackCoef, aGrowth = a.growth;
    const float aRestart = slowStart(a);
    const float attackFactor = attackFactor_, sustainFactor = sustainFactor_;

    for (std::uint64_t i = 0; i < n; ++i) {
        const float m = (left[i] + right[i]) * 0.5f;
        const Trio x = absolute(scale * (Trio::all(m) * inputGain));
        const Trio p = maxOf(x, level);
        level = flushTiny(p + releaseCoef * (x - p));
        smooth = flushTiny(smooth + attackCoef * (level - smooth));

        const float ax = std::min(std::fabs(m), 1.0f);
        if (aLevel < ax) {
            aLevel = ax;
            aSlowCoef = aRestart;
        }
        // An empty follower on zero input stays empty whatever its coefficient, and the
        // next sound restarts the coefficient, so it is held there: silence then reaches
        // a fixed point (the lane chain compares states to let a silent lane sleep).
        const bool idle = aLevel == 0.0f && ax == 0.0f;
        aLevel = flushTiny(aLevel + aSlowCoef * (ax - aLevel));
        aSmooth = flushTiny(aSmooth + aAttackCoef * (aLevel - aSmooth));
        if (!idle)
            aSlowCoef = std::min(aSlowCoef * aGrowth, kSlowCoefLimit);

        if constexpr (Shaping) {
            const float g = gainFrom(smooth.first(), smooth.second(), smooth.third(), aSmooth, attackFactor, sustainFactor);
            left[i] *= g;
            right[i] *= g;
            if (gain != nullptr)
                gain[i] = g;
        }
    }

    f0.level = level.first();
    f1.level = level.second();
    f2.level = level.third();
    f0.smooth = smooth.first();
    f1.smooth = smooth.second();
    f2.smooth = smooth.third();
    a.level = aLevel;
    a.smooth = aSmooth;
    a.slowCoef = aSlowCoef;
}

void TransientShaper::process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount,
                              float* gain) noexcept
{
    if (left == nullptr || right == nullptr)
        return;
    const std::uint64_t n = std::min(leftCount, rightCount);
    if (n == 0)
        return;

    // A silent block with empty followers: the gain is 1 throughout and, the
    // adaptive coefficient being held on silence, nothing changes.
    bool empty = true;
    for (const auto& f : followers_)
        empty = empty && f.level == 0.0f && f.smooth == 0.0f;
    if (empty) {
        bool silent = true;
        for (std::uint64_t i = 0; i < n && silent; ++i)
            silent = (left[i] + right[i]) * 0.5f == 0.0f;
        if (silent) {
            if (gain != nullptr)
                std::fill(gain, gain + n, 1.0f);
            return;
        }
    }

    if (on_ != 0) {
        run<true>(left, right, n, gain);
        return;
    }
    // Off: the followers keep following (switching on must not start from cold), but
    // the gain they would give is never used.
    run<false>(left, right, n, nullptr);
    if (gain != nullptr)
        std::fill(gain, gain + n, 1.0f);
}

}  // namespace kv6::dsp
