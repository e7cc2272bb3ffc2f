#include "analysis/dsp/TransientShaper.h"

#include "analysis/dsp/Equalizer.h"

#include <algorithm>
#include <cmath>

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

void TransientShaper::follow(float m) noexcept
{
    for (int k = Fast; k <= Long; ++k) {
        Follower& f = followers_[static_cast<std::size_t>(k)];
        const float x = std::fabs(1.5f * (m * f.inputGain));
        const float p = std::max(x, f.level);
        f.level = flushTiny(p + f.releaseCoef * (x - p));
        f.smooth = flushTiny(f.smooth + f.attackCoef * (f.level - f.smooth));
    }
    Follower& a = followers_[Adaptive];
    const float x = std::min(std::fabs(m), 1.0f);
    if (a.level < x) {
        a.level = x;
        a.slowCoef = slowStart(a);
    }
    // An empty follower on zero input stays empty whatever its coefficient, and the
    // next sound restarts the coefficient, so it is held there: silence then reaches
    // a fixed point (the lane chain compares states to let a silent lane sleep).
    const bool idle = a.level == 0.0f && x == 0.0f;
    a.level = flushTiny(a.level + a.slowCoef * (x - a.level));
    a.smooth = flushTiny(a.smooth + a.attackCoef * (a.level - a.smooth));
    if (!idle)
        a.slowCoef = std::min(a.slowCoef * a.growth, kSlowCoefLimit);
}

float TransientShaper::gainNow() const noexcept
{
    const Follower& a = followers_[Adaptive];
    auto amount = [](float v) {
        v = clamp01(v);
        return v < 0.00001f ? 0.0f : v;
    };
    const float fast = amount(followers_[Fast].smooth);
    const float slow = amount(followers_[Slow].smooth);
    const float lng = amount(followers_[Long].smooth);
    const float adaptive = amount(a.smooth);
    const float attackAmount = std::max(fast - slow, 0.0f) / (fast > 0.0f ? fast : 1.0f);
    const float sustainAmount =
        std::max(adaptive - lng, 0.0f) / (adaptive > 0.0f ? adaptive : 1.0f) / (1.0f + 1.5f * attackAmount);
    const float pa = attackAmount * attackFactor_;
    const float ps = sustainAmount * sustainFactor_;
    const float ga = (std::isnan(pa) ? -1.0f : std::max(-1.0f, pa)) + 1.0f;
    const float gs = (std::isnan(ps) ? -1.0f : std::max(-1.0f, ps)) + 1.0f;
    return gs * gs * gs * (ga * ga * ga);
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
        for (std::uint64_t i = 0; i < n; ++i) {
            follow((left[i] + right[i]) * 0.5f);
            const float g = gainNow();
            left[i] *= g;
            right[i] *= g;
            if (gain != nullptr)
                gain[i] = g;
        }
        return;
    }
    // Off: the followers keep following (switching on must not start from cold), but
    // the gain they would give is never used.
    for (std::uint64_t i = 0; i < n; ++i)
        follow((left[i] + right[i]) * 0.5f);
    if (gain != nullptr)
        std::fill(gain, gain + n, 1.0f);
}

}  // namespace kv6::dsp
