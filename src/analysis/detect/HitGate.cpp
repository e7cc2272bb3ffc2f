/*
 * Judges a hit candidate by its level and onset values against the hits committed before it.
 * classify only reads that memory, so an accepted candidate affects later decisions only once the
 * owner passes it to commit. Without the adaptive flag the mask is the last loud hit; with it, a
 * recent reference hit and two running means of log onset value over squared level.
 */
#include "analysis/detect/HitGate.h"

#include <algorithm>
#include <cmath>

namespace kv6::detect {

namespace {
// Equal to the default floor, so the quiet-hit path opens only when the owner prepares a lower
// one.
constexpr float kQuietLevel = 0.187928f;
// In natural-log units: exp(-1.89712) is about 0.15, so masking starts below 15 percent of the
// value the mean stands for.
constexpr float kMaskMargin = 1.89712f;
}  // namespace

void RunningMean::add(float x) noexcept
{
    if (valid == 0) {
        mean = x;
        valid = 1;
        count = 1;
    } else if (count < 8) {
        // The count stops at 8; from then on the fixed weight keeps the mean following newer hits.
        ++count;
        mean += (x - mean) / static_cast<float>(count);
    } else {
        mean += 0.15f * (x - mean);
    }
}

void HitGate::prepare(float floor, float rate, bool adaptive) noexcept
{
    *this = HitGate{};
    floor_ = floor;
    rate_ = rate;
    enabled_ = adaptive ? 1 : 0;
}

void HitGate::reset() noexcept
{
    const float floor = floor_, rate = rate_;
    const bool adaptive = enabled_ != 0;
    prepare(floor, rate, adaptive);
}

bool HitGate::within(std::int64_t position, std::int64_t other, double seconds) const noexcept
{
    // Seconds in double: 0.8f is a little above 0.8 and would count a hit exactly 0.8 s
    // later as within.
    const std::int64_t d = position - other;
    return d > 0 && static_cast<double>(d) < seconds * static_cast<double>(rate_);
}

bool HitGate::maskedByLastLoud(std::int64_t position, float onsetValue) const noexcept
{
    if (lastLoudValid_ == 0 || !within(position, lastLoudPosition_, 0.8))
        return false;
    // A loud hit rings on: a weak onset within 0.8 s of it is its ring or echo,
    // however loud the ring still is (a kick's body 0.1-0.2 s on is within 6 dB).
    return onsetValue < (within(position, lastLoudPosition_, 0.1) ? 100000.0f : 50000.0f);
}

HitDecision HitGate::classify(std::int64_t position, bool quietBefore, bool strictQuietBefore, float c, float d, float e,
                              float g) const noexcept
{
    HitDecision out;
    out.level = c;
    // In double: next to a floor near 0.19 a float 1e-10 vanishes, and a level
    // exactly at the floor would pass.
    if (!(static_cast<double>(c) >= static_cast<double>(floor_) + 1e-10)) {
        out.kind = BelowFloor;
        return out;
    }
    if (enabled_ == 0) {
        if (d < 500000.0f && c < 0.1f && d > 10000.0f) {
            out.kind = QuietModerate;
        } else if (d < 1000.0f) {
            out.kind = WeakOnset;
        } else if (maskedByLastLoud(position, d)) {
            out.kind = Masked;
        } else {
            out.accepted = true;
        }
        return out;
    }

    const bool nearRef = refValid_ != 0 && within(position, refPosition_, 0.8);
    bool quieter = nearRef && c < refLevel_;
    bool loud = false;
    float l = d;
    if (e >= 0.0f) {
        const float lastHit = lastHitValid_ != 0 && within(position, lastHitPosition_, 0.8) ? lastHitLevel_ : 0.0f;
        // With a reference at 0.8 and a last hit at 0.5 the bar is 0.76, so 0.78 counts as loud
        // and no longer as quieter. With no hit in the last 0.8 s the bar is 0.
        const float o = 0.95f * std::max(lastHit, nearRef ? refLevel_ : 0.0f);
        loud = c >= o;
        quieter = quieter && !loud;
        l = loud ? e : d;
    }
    const bool noSecond = loud || !quietBefore || g < 0.0f;
    const bool weakPeak = e < 0.01f * g;
    const float c2 = c * c;

    // The value tested against a mean, or none (reason 3).
    std::int32_t reason = 0;
    float value = 0.0f;
    const RunningMean* mean = nullptr;
    if (l >= 1000.0f) {
        // Dividing by squared level matches how commit fills the means. Level 0.2 and onset value
        // 2000 give 50000, log 10.82; against a mean of 13 the limit is 11.10, so a quieter
        // candidate is masked.
        value = d / c2;
        mean = &meanA_;
    } else if (!noSecond && !weakPeak && e >= 1000.0f && g >= 1000.0f) {
        value = g / c2;
        mean = &meanB_;
    } else {
        reason = WeakOnset;
    }
    if (mean != nullptr) {
        if (!quieter || mean->valid == 0 || !(std::log(value) < mean->mean - kMaskMargin)) {
            out.accepted = true;
            return out;
        }
        reason = Masked;
    }

    // Quiet-hit path: a quiet hit with a clean attack may still pass.
    if (c < kQuietLevel && strictQuietBefore) {
        const float ratio = std::max(c, 0.0f) / kQuietLevel;
        // The bar of 1000 shrinks with squared level: half of kQuietLevel gives 250. Under it, the
        // second and peak values must both reach it, or the earlier reason stands.
        const float t = 1000.0f * ratio * ratio;
        if (l < t) {
            if (!noSecond && !weakPeak && g >= t && e >= t) {
                value = g / c2;
                mean = &meanB_;
            } else {
                out.kind = reason;
                return out;
            }
        } else {
            value = d / c2;
            mean = &meanA_;
        }
        if (!quieter || mean->valid == 0 || std::log(value) >= mean->mean - kMaskMargin) {
            out.accepted = true;
            out.kind = QuietHitFlag;
            return out;
        }
    }
    out.kind = reason;
    return out;
}

void HitGate::commit(std::int64_t position, float level, float d, float g) noexcept
{
    if (level > 0.3f) {
        lastLoudLevel_ = level;
        lastLoudPosition_ = position;
        lastLoudValid_ = 1;
    }
    if (enabled_ != 0) {
        lastHitLevel_ = level;
        lastHitPosition_ = position;
        lastHitValid_ = 1;
        // A hit of 0.5 coming 0.2 s after a reference of 0.8 leaves it in place; from 0.8 s on it
        // replaces it.
        if (refValid_ == 0 || static_cast<double>(position - refPosition_) >= 0.8 * rate_ || level >= refLevel_) {
            refLevel_ = level;
            refPosition_ = position;
            refValid_ = 1;
        }
        largest_ = std::max(largest_, level);
    }
    const float l2 = level * level;
    // Hits under a quarter of the largest level stay out of the means. Without the adaptive flag
    // largest_ stays 0, so a positive level is enough.
    if (level > 0.0f && level >= 0.25f * largest_) {
        if (d > 0.0f)
            meanA_.add(std::log(d / l2));
        if (g > 0.0f)
            meanB_.add(std::log(g / l2));
    }
}

void HitGate::shift(std::int64_t by) noexcept
{
    // The valid flags stay as they are: the tests use position differences, so a position may turn
    // negative.
    lastLoudPosition_ -= by;
    refPosition_ -= by;
    lastHitPosition_ -= by;
}

}  // namespace kv6::detect
