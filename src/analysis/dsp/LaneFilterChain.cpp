/*
 * Runs one lane's audio in place through gate, pre-EQ and pre-shaper, feeding an attached scope
 * and an optional tap between the stages. A successful prepare sizes the ramps and sets each
 * stage's rate; configure then changes stage settings and ramp targets without moving the ramps'
 * current gain. The post stages and ramps are only set up here: process neither runs nor applies
 * them. The stages keep state from block to block, so blocks must arrive in order. Whole buffers
 * take the same path, cut into blocks.
 */
#include "analysis/dsp/LaneFilterChain.h"

#include "runtime/SharedSlots.h"

#include "analysis/dsp/PortableMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kv6::dsp {

namespace {

// Turns dB into the exponent of e: -20 dB gives about -2.3026, and e^-2.3026 is a gain of 0.1.
constexpr double kDbToLn = 0.11512925464970229;
constexpr double kMaxRate = 768000.0;

// A NaN on either side counts as nothing, so the other side still sets the magnitude and no NaN
// reaches the stored peaks.
float bucketMagnitude(float l, float r) noexcept
{
    const float a = std::isnan(l) ? 0.0f : std::fabs(l);
    const float b = std::fabs(r);
    return std::isnan(b) ? a : std::max(a, b);
}

bool allZero(const float* l, const float* r, std::uint64_t n) noexcept
{
    for (std::uint64_t i = 0; i < n; ++i)
        if (l[i] != 0.0f || r[i] != 0.0f)
            return false;
    return true;
}

}  // namespace

// NaN is tested first because std::clamp would hand it straight through. Only pan and level are
// limited here; the stage settings are copied as given.
LaneFilterSettings clampChainSettings(const LaneFilterSettings& s) noexcept
{
    LaneFilterSettings c = s;
    c.pan = std::isnan(s.pan) ? 0.0f : std::clamp(s.pan, -50.0f, 50.0f);
    c.level = std::isnan(s.level) ? 0.0f : std::clamp(s.level, -60.0f, 12.0f);
    return c;
}

float levelGain(float levelDb) noexcept
{
    // The bottom of the range is true silence, not the 0.001 that the formula would give at -60
    // dB.
    if (levelDb <= -60.0f)
        return 0.0f;
    if (levelDb == 0.0f)
        return 1.0f;
    return static_cast<float>(portableExp(levelDb * kDbToLn));
}

std::array<float, 2> panGains(float pan) noexcept
{
    // Pan becomes an angle from 0 (left) to pi/2 (right). Pan 25 gives p = 0.5 and t = 1.178, so
    // left is 0.383 / 0.707 = 0.541 and right 0.924 / 0.707 = 1.307; the squares of the two gains
    // add up to 2 at every position. The centre returns early so that it is exactly 1, free of
    // rounding.
    const double p = pan / 50.0;
    if (p == 0.0)
        return {1.0f, 1.0f};
    const double t = (std::clamp(p, -1.0, 1.0) + 1.0) * 3.141592653589793 / 4.0;
    const float c = static_cast<float>(portableCos(t));
    const float s = static_cast<float>(portableSin(t));
    return {static_cast<float>(c / 0.7071067811865475), static_cast<float>(s / 0.7071067811865475)};
}

LaneFilterChain::LaneFilterChain() noexcept
{
    // Stages in their default state at 44,100 Hz.
    gate.prepare(44100.0);
    preEq.prepare(44100.0);
    postEq.prepare(44100.0);
    preShaper.prepare(44100.0);
    postShaper.prepare(44100.0);
}

bool LaneFilterChain::prepare(double rate) noexcept
{
    // A refused rate leaves the stages, ramps and stored rate as they were and only sets the inert
    // mark, which process tests first.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > kMaxRate) {
        inert_ = 1;
        return false;
    }
    inert_ = 0;
    rate_ = rate;
    gate.prepare(rate);
    preEq.prepare(rate);
    postEq.prepare(rate);
    preShaper.prepare(rate);
    postShaper.prepare(rate);
    // Truncated to whole samples: 44,100 Hz gives 220. The floor of 1 matters below 200 Hz,
    // because configure divides by this length.
    const std::int32_t length = std::max<std::int32_t>(1, static_cast<std::int32_t>(0.005 * rate));
    const std::array<float, 2> pan = panGains(settings_.pan);
    const float level = levelGain(settings_.level);
    OutputRamp* ramps[2] = {&leftRamp, &rightRamp};
    for (int side = 0; side < 2; ++side) {
        OutputRamp& r = *ramps[side];
        r.length = length;
        // Current and target start equal, so no fade follows a prepare; a later configure ramps
        // from here.
        r.current = r.target = level * pan[static_cast<std::size_t>(side)];
        r.step = 0.0f;
        r.remaining = 0;
    }
    return true;
}

void LaneFilterChain::configure(const LaneFilterSettings& given) noexcept
{
    const LaneFilterSettings s = clampChainSettings(given);
    gate.configure(s.gate);
    preEq.design(s.preEq);
    preShaper.configure(s.preShaper);
    postEq.design(s.postEq);
    postShaper.configure(s.postShaper);
    const float level = levelGain(s.level);
    const std::array<float, 2> pan = panGains(s.pan);
    OutputRamp* ramps[2] = {&leftRamp, &rightRamp};
    for (int side = 0; side < 2; ++side) {
        OutputRamp& r = *ramps[side];
        const float target = level * pan[static_cast<std::size_t>(side)];
        // Compared with the target, not the current gain, so repeating the same settings in
        // mid-ramp does not restart it. A real change starts from the current gain, which avoids a
        // jump: from 1 to 0 over 220 samples the step is -1/220.
        if (target != r.target) {
            r.target = target;
            r.remaining = r.length;
            r.step = (target - r.current) / static_cast<float>(r.length);
        }
    }
    settings_ = s;
}

// Spreads the block over the scope's time buckets and raises each bucket's peak where the block is
// louder. Earlier peaks stay, since several calls may fill one bucket. The caller must have
// checked that a scope is attached.
void LaneFilterChain::feedPeaks(std::array<float, kScopeBuckets>& peaks, const float* l, const float* r,
                                std::uint64_t n) noexcept
{
    if (allZero(l, r, n))
        return;
    const std::int32_t count = std::clamp(scope->bucketCount, 1, kScopeBuckets);
    const std::int64_t length = std::max(1, scope->bucketLength);
    std::uint64_t i = 0;
    for (std::int32_t b = 0; b < count && i < n; ++b) {
        std::uint64_t take = n - i;
        if (b < count - 1) {
            // The first bucket may already be partly filled, and the last one takes whatever is
            // left. With length 256, fill 100, three buckets and 600 samples, the shares are 156,
            // 256 and 188. An overfull first bucket gets none.
            const std::int64_t room = b == 0 ? std::max<std::int64_t>(0, length - scope->firstBucketFill) : length;
            take = std::min<std::uint64_t>(take, static_cast<std::uint64_t>(room));
        }
        float m = 0.0f;
        for (std::uint64_t k = i; k < i + take; ++k)
            m = std::max(m, bucketMagnitude(l[k], r[k]));
        float& slot = peaks[static_cast<std::size_t>(b)];
        slot = std::max(slot, m);
        i += take;
    }
}

void appendScopeRing(ChainScope& scope, const float* l, const float* r, std::uint64_t n) noexcept
{
    std::uint64_t done = 0;
    while (done < n) {
        const std::uint64_t piece = std::min<std::uint64_t>(256, n - done);
        for (std::uint64_t k = 0; k < piece; ++k) {
            // The counter keeps growing and only the index wraps, which the mask does correctly
            // because the ring length is a power of two: counts 16383 and 16384 land in slots
            // 16383 and 0.
            const std::int64_t at = (scope.ringWrite + static_cast<std::int64_t>(done + k)) & (kScopeRingLength - 1);
            core::putSlot(scope.monoRing[static_cast<std::size_t>(at)], (l[done + k] + r[done + k]) * 0.5f);
        }
        done += piece;
    }
    // Published after the samples are stored, so a reader that sees the new count does not run
    // ahead of the data.
    core::publishCount(scope.ringWrite, scope.ringWrite + static_cast<std::int64_t>(n));  // the mixer reads it
}



// Uses the same bucket split as feedPeaks, so gain and peaks line up in time. The gain array must
// hold at least n values.
void LaneFilterChain::feedGain(const float* gain, std::uint64_t n) noexcept
{
    const std::int32_t count = std::clamp(scope->bucketCount, 1, kScopeBuckets);
    const std::int64_t length = std::max(1, scope->bucketLength);
    std::uint64_t i = 0;
    for (std::int32_t b = 0; b < count && i < n; ++b) {
        std::uint64_t take = n - i;
        if (b < count - 1) {
            const std::int64_t room = b == 0 ? std::max<std::int64_t>(0, length - scope->firstBucketFill) : length;
            take = std::min<std::uint64_t>(take, static_cast<std::uint64_t>(room));
        }
        float& boost = scope->shaperBoost[static_cast<std::size_t>(b)];
        float& cut = scope->shaperCut[static_cast<std::size_t>(b)];
        for (std::uint64_t k = i; k < i + take; ++k) {
            // A gain of 1.5 offers 0.5 as boost and -0.5 as cut; a negative offer cannot replace a
            // stored value of 0 or more, so each sample moves one side at most.
            boost = std::max(boost, gain[k] - 1.0f);
            cut = std::max(cut, 1.0f - gain[k]);
        }
        i += take;
    }
}

void LaneFilterChain::process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount,
                              float* gateEnvelope, std::uint64_t gateEnvelopeCount, float* shaperGain,
                              std::uint64_t shaperGainCount, std::uint8_t tapPoint, float* tapLeft,
                              std::uint64_t tapLeftCount, float* tapRight, std::uint64_t tapRightCount) noexcept
{
    if (inert_ != 0 || left == nullptr)
        return;
    // Without a right channel the shared length n becomes 0, so the gate, pre-shaper, scope and
    // taps get no samples; processBuffers therefore supplies a copy of the left.
    if (right == nullptr)
        rightCount = 0;
    // One non-finite sample would stay in every filter and follower state for good.
    for (float* ch : {left, right}) {
        const std::uint64_t n = ch == left ? leftCount : rightCount;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!std::isfinite(ch[i])) {
                ch[i] = 0.0f;
                ++nonFinite_;
            }
        }
    }
    const std::uint64_t n = std::min(leftCount, rightCount);
    const bool taps = tapPoint != NoTap && tapLeft != nullptr && tapRight != nullptr && tapLeftCount >= n
                      && tapRightCount >= n;
    // The stages overwrite the same buffers, so a tap has to copy right after its stage, before
    // the next one runs.
    auto tap = [&](std::uint8_t point) {
        if (taps && tapPoint == point) {
            std::memcpy(tapLeft, left, n * sizeof(float));
            std::memcpy(tapRight, right, n * sizeof(float));
        }
    };

    gate.process(left, n, right, n, gateEnvelope, gateEnvelope != nullptr ? gateEnvelopeCount : 0);
    if (scope != nullptr)
        feedPeaks(scope->peakAfterGate, left, right, n);
    tap(AfterGate);

    preEq.process(left, leftCount, right, rightCount);
    if (scope != nullptr) {
        feedPeaks(scope->peakAfterEq, left, right, n);
        // The ring takes the signal before the pre-shaper changes it.
        appendScopeRing(*scope, left, right, n);
    }
    tap(AfterPreEq);

    // Tested against leftCount, which is never less than n, so feedGain can read n values whenever
    // this holds.
    const bool gainOut = shaperGain != nullptr && shaperGainCount >= leftCount;
    preShaper.process(left, n, right, n, gainOut ? shaperGain : nullptr);
    tap(AfterPreShaper);
    if (scope != nullptr) {
        feedPeaks(scope->peakAfterShaper, left, right, n);
        if (gainOut)
            feedGain(shaperGain, n);
    }
}

bool LaneFilterChain::processBuffers(const LaneFilterSettings& settings, double rate, std::uint64_t blockSize,
                                     float* left, float* right, std::uint64_t length)
{
    if (left == nullptr || length == 0 || blockSize == 0)
        return false;
    if (!prepare(rate))
        return false;
    std::vector<float> work(right == nullptr ? static_cast<std::size_t>(blockSize) : 0);
    for (std::uint64_t start = 0; start < length; start += blockSize) {
        const std::uint64_t n = std::min(blockSize, length - start);
        // Follows prepare, which alone sets the rate and ramp length. Later rounds pass the same
        // settings, so the ramp targets no longer change.
        configure(settings);
        float* r = right != nullptr ? right + start : work.data();
        // The copy is renewed for each block because process filters it in place; its result is
        // dropped. For 1,000 samples in blocks of 256 the last round copies 232.
        if (right == nullptr)
            std::memcpy(work.data(), left + start, n * sizeof(float));
        process(left + start, n, r, n, nullptr, 0, nullptr, 0, NoTap, nullptr, 0, nullptr, 0);
    }
    return true;
}

}  // namespace kv6::dsp
