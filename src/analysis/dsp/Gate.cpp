/*
 * Measures the joint level of two channels sample by sample and turns it into one gain applied to
 * both, so the stereo image does not shift. A four-state machine moves an envelope between 0 and
 * 1, a short smoothing follows it, and a separate depth fades the whole effect in or out.
 * configure derives the threshold, coefficients and hold length from the settings and the stored
 * rate, and process uses them. Envelope, smoothed gain, depth and hold counter carry over from
 * block to block until prepare resets them.
 */
#include "analysis/dsp/Gate.h"

#include "analysis/dsp/Equalizer.h"
#include "analysis/dsp/PortableMath.h"

#include <algorithm>
#include <cmath>

namespace kv6::dsp {

namespace {

constexpr double kDbToLn = 0.11512925464970229;  // ln 10 / 20

// The lower limit of -96 applies to the times too, so a negative time can come out of here;
// coefficient and the hold length treat it as zero.
float clampField(float v, float fallback, float upper) noexcept
{
    if (std::isnan(v))
        v = fallback;
    if (v < -96.0f)
        v = -96.0f;
    return v > upper ? upper : v;
}

// The factor by which a distance shrinks per sample, falling to 1/e after the given time. 0.3 ms
// at 44,100 Hz is 13.23 samples, giving about 0.927. A time of zero or less gives 0, which means
// an immediate jump.
double coefficient(float ms, double rate) noexcept
{
    if (!(ms > 0.0f) || !(rate > 0.0))
        return 0.0;
    return std::exp(-1.0 / (static_cast<double>(ms) * rate * 0.001));
}

}  // namespace

GateSettings clampGateSettings(const GateSettings& s) noexcept
{
    const GateSettings d{};
    GateSettings c = s;
    c.thresholdDb = clampField(s.thresholdDb, d.thresholdDb, 0.0f);
    c.attackMs = clampField(s.attackMs, d.attackMs, 100.0f);
    c.holdMs = clampField(s.holdMs, d.holdMs, 1000.0f);
    c.releaseMs = clampField(s.releaseMs, d.releaseMs, 4000.0f);
    return c;
}

bool Gate::prepare(double rate) noexcept
{
    if (!std::isfinite(rate) || rate <= 0.0)
        return false;
    rate_ = rate;
    configured_ = 0;
    configure(lastGiven_);
    state_ = Closed;
    envelope_ = 0.0;
    smoothed_ = 0.0f;
    holdCounter_ = 0;
    // Read after configure, which has just refreshed the clamped settings.
    depth_ = settings_.on != 0 ? 1.0f : 0.0f;
    // At 44,100 Hz this is 88 samples, so the depth moves by 1/88 per sample. The minimum of 1
    // keeps very low rates from dividing by zero.
    const double twoMs = std::round(0.002 * rate);
    depthStep_ = 1.0f / static_cast<float>(std::max(1.0, twoMs));
    return true;
}

void Gate::configure(const GateSettings& s) noexcept
{
    if (configured_ != 0 && configuredRate_ == rate_ && s == lastGiven_)
        return;
    lastGiven_ = s;
    configuredRate_ = rate_;
    configured_ = 1;
    settings_ = clampGateSettings(s);
    threshold_ = static_cast<float>(portableExp(settings_.thresholdDb * kDbToLn));
    attackCoef_ = coefficient(settings_.attackMs, rate_);
    releaseCoef_ = coefficient(settings_.releaseMs, rate_);
    // 80 ms at 44,100 Hz gives 3528 samples. The cap keeps the value within 32 bits before the
    // cast.
    const float hold = settings_.holdMs * static_cast<float>(rate_) * 0.001f;
    holdLength_ = hold > 0.0f ? static_cast<std::int32_t>(std::min(hold, 2.0e9f)) : 0;
}

void Gate::process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount, float* envelope,
                   std::uint64_t envelopeCount) noexcept
{
    if (left == nullptr || right == nullptr)
        return;
    const std::uint64_t n = std::min(leftCount, rightCount);
    if (n == 0)
        return;
    if (envelope == nullptr)
        envelopeCount = 0;
    const float target = settings_.on != 0 ? 1.0f : 0.0f;

    // Shortcut for a gate at rest: if the whole block stays below the threshold, no state would
    // change and the gain is constant, 0 when on and 1 when off. The scan alters no sample, so a
    // loud one simply sends the block through the full loop from its start.
    if (state_ == Closed && envelope_ == 0.0 && smoothed_ == 0.0f && depth_ == target) {
        bool quiet = true;
        for (std::uint64_t i = 0; i < n && quiet; ++i) {
            const float level = std::sqrt((left[i] * left[i] + right[i] * right[i]) * 0.5f);
            quiet = !(threshold_ <= level);
        }
        if (quiet) {
            const float g = 1.0f - depth_;
            for (std::uint64_t i = 0; i < n; ++i) {
                left[i] *= g;
                right[i] *= g;
            }
            for (std::uint64_t i = 0; i < std::min(n, envelopeCount); ++i)
                envelope[i] = 0.0f;
            return;
        }
    }

    double e = envelope_;
    float g = smoothed_;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The root of the mean square of both channels: 0.02 on one side and silence on the other
        // give about 0.014, which opens a gate set to -40 dB (0.01).
        const float level = std::sqrt((left[i] * left[i] + right[i] * right[i]) * 0.5f);
        const bool above = threshold_ <= level;
        switch (state_) {
        case Closed:
            if (above)
                state_ = Opening;
            e = 0.0;
            break;
        case Opening:
            if (!above) {
                state_ = Releasing;
            } else {
                // The remaining distance to 1 shrinks by the attack factor, starting from wherever
                // the envelope stands, so a hit during release continues without a jump. Within
                // 0.0001 of 1 the gate counts as open.
                const double r = (1.0 - e) * attackCoef_;
                e = 1.0 - r;
                if (r <= 0.0001) {
                    e = 1.0;
                    state_ = Holding;
                    holdCounter_ = holdLength_;
                }
            }
            break;
        case Holding:
            // Only samples below the threshold use up the hold, and a single one above refills it.
            // With a count of 3, three quiet samples empty it and the fourth starts the release.
            if (!above) {
                if (holdCounter_ < 1)
                    state_ = Releasing;
                else
                    --holdCounter_;
            } else {
                holdCounter_ = holdLength_;
            }
            e = 1.0;
            break;
        default:  // releasing
            if (!above) {
                if (releaseCoef_ != 0.0)
                    e *= releaseCoef_;
                if (releaseCoef_ == 0.0 || e <= 0.0001) {
                    e = 0.0;
                    state_ = Closed;
                }
            } else {
                state_ = Opening;
            }
            break;
        }
        // Smooths the envelope's corners. Flushing lets g reach exactly 0, which the shortcut
        // above tests for; the next step likewise snaps it to exactly 1, so an open gate leaves
        // samples unchanged.
        g = flushTiny(static_cast<float>(e) * 0.1f + g * 0.9f);
        if (e == 1.0 && g >= 0.99999976f)
            g = 1.0f;
        // The limits stop the ramp exactly on the target, which the equality test of the shortcut
        // relies on.
        if (depth_ < target)
            depth_ = std::min(target, depth_ + depthStep_);
        else if (depth_ > target)
            depth_ = std::max(target, depth_ - depthStep_);
        // The depth blends between no effect and the full gate: a closed gate at depth 0.5 gives a
        // gain of 0.5, and at depth 0 the gain is 1 whatever the envelope does.
        const float gain = (g - 1.0f) * depth_ + 1.0f;
        left[i] *= gain;
        right[i] *= gain;
        if (i < envelopeCount)
            envelope[i] = static_cast<float>(e);
    }
    envelope_ = e;
    smoothed_ = g;
}

}  // namespace kv6::dsp
