/*
 * Plans, sizes and clears the partitioned convolver held in a LaneConvolver, and sets up the ramp
 * of its wet/dry pair. prepareLaneConvolver drives the rest: planConvolver turns rate and seconds
 * into level sizes, the buffers are sized from those, and the wet/dry pair then starts at its
 * target without a fade. Later calls rely on what it left: LaneGate::update clears the buffers in
 * place at their prepared size, and setWetDryTarget ramps over the stored length. The functions
 * share state only through the LaneConvolver passed in.
 */
#include "audio/render/LaneGate.h"

#include "audio/engine/EngineDerived.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv6::render {

namespace {

// Resizes to n and zeroes every element, keeping storage that is large enough.
template <typename T>
void sizeZeroed(std::vector<T>& v, std::size_t n)
{
    v.assign(n, T{});
}

// With the step at zero and nothing remaining, no part of an earlier ramp is left to run.
void snapToTarget(WetDryRamp& r) noexcept
{
    r.current = r.target;
    r.step = {0.0f, 0.0f};
    r.remaining = 0;
}

}  // namespace

// Rounds the length up to whole samples; a zero, negative or NaN product gives N = 0, and M = 64
// still yields one partition per level. For 12 s at 44100 Hz, N is 529200 and the levels get 7, 7
// and 529199 >> 12 = 129 partitions.
ConvolverPlan planConvolver(double rate, double seconds) noexcept
{
    ConvolverPlan p;
    const double n = std::ceil(seconds * rate);
    p.capacity = n > 0.0 ? static_cast<std::int64_t>(n) : 0;
    const std::int64_t N = p.capacity;
    const std::int64_t M = std::max<std::int64_t>(64, N);
    p.planning = M;
    p.partitions[0] = N < 65 ? 1 : std::min<std::int64_t>(7, (std::min<std::int64_t>(M, 512) - 1) >> 6);
    p.partitions[1] = M < 513 ? 1 : std::min<std::int64_t>(7, ((std::min<std::int64_t>(M, 4096) - 1) >> 9) & 127);
    p.partitions[2] = M > 4096 ? (M - 1) >> 12 : 1;
    return p;
}

std::int64_t maxPreDelay(double rate) noexcept { return std::lround(120.0 * rate / 1000.0); }

// The floor of 1 keeps the length usable as a divisor at very low rates. At 48000 Hz this gives
// 480 samples, and mixRampLength gives 720.
std::int32_t shortRampLength(double rate) noexcept
{
    return static_cast<std::int32_t>(std::max(1L, std::lround(0.01 * rate)));
}

std::int32_t mixRampLength(double rate) noexcept
{
    return static_cast<std::int32_t>(std::max(1L, std::lround(0.015 * rate)));
}

// The two halves meet at 0.5, where wet is 0.6 and dry is 1. For example, 0.25 gives wet 0.3 and
// dry 1, while 0.75 gives wet 0.6 and dry 0.5.
WetDry mixLaw(float mix) noexcept
{
    WetDry w;
    w.dry = mix <= 0.5f ? 1.0f : 1.0f - 2.0f * (mix - 0.5f);
    w.wet = mix >= 0.5f ? 0.6f : 2.0f * mix * 0.6f;
    return w;
}

LaneConvolver::LaneConvolver() : heapRecord(std::make_unique<std::array<std::uint64_t, 8>>()) {}

LaneGate::LaneGate() = default;

WetDry wantedWetDry(const LaneConvolver& c) noexcept
{
    if (c.enabled == 0)
        return {0.0f, 1.0f};
    return c.explicitPair ? c.explicitWetDry : mixLaw(c.mix);
}

void setWetDryTarget(LaneConvolver& c, WetDry target) noexcept
{
    WetDryRamp& r = c.wetDry;
    // targetStored lets the first call through even if the target equals the default one. Later
    // calls with an unchanged target leave a running ramp alone and do not restart it.
    if (r.targetStored && r.target == target)
        return;
    r.target = target;
    r.targetStored = true;
    const std::int32_t n = std::max(1, c.mixRamp);
    // The step starts from the current values, not the old target, so a change in mid-ramp
    // continues without a jump. From wet 0 to 0.6 over 720 samples, it is about 0.00083 per
    // sample.
    r.step = {(target.wet - r.current.wet) / static_cast<float>(n), (target.dry - r.current.dry) / static_cast<float>(n)};
    r.remaining = n;
}

// Only fills existing storage and never resizes, so the prepared sizes survive. The IR spectra,
// the wet/dry ramp, the pre-delay rings and the output work are left alone; callers that need the
// last two silent clear them separately.
void LaneGate::clear(LaneConvolver& c) noexcept
{
    for (auto& in : c.inputs) {
        std::fill(in.history.begin(), in.history.end(), 0.0f);
        in.block.fill(0.0f);
        for (int l = 0; l < kConvolverLevels; ++l) {
            in.delayReal[l].clear();
            in.delayImag[l].clear();
            std::fill(in.partitionFlags[l].begin(), in.partitionFlags[l].end(), std::uint8_t{1});
            for (auto& v : in.binWork[l])
                std::fill(v.begin(), v.end(), 0.0f);
            std::fill(in.fftWork[l].begin(), in.fftWork[l].end(), 0.0f);
        }
    }
    c.positionA = 0;
    c.positionB = 0;
    c.positionC = -1;
    c.clearFlag = 0;
}

void LaneGate::update(LaneConvolver& c) noexcept
{
    // Both flags start at 0, so the first clear here happens when the convolver is first enabled.
    // Switching off clears too, so no old tail is left for the next time it is enabled.
    if (c.enabled == c.appliedEnabled)
        return;
    c.appliedEnabled = c.enabled;
    clear(c);
    for (auto& ring : c.preDelay) {
        std::fill(ring.data.begin(), ring.data.end(), 0.0f);
        ring.position = 0;
    }
    for (auto& v : c.outputWork)
        std::fill(v.begin(), v.end(), 0.0f);
}

void prepareLaneConvolver(LaneConvolver& c, std::int32_t stagger, double rate, double seconds)
{
    // 1. Rate, N and M.
    c.rate = rate;
    // The plan must come first, because the level sizes copied from it set the size of the
    // spectra, delay lines and work buffers below.
    const ConvolverPlan plan = planConvolver(rate, seconds);
    c.capacity = plan.capacity;
    c.planning = plan.planning;

    // 2. Levels: sizes, both transforms, scratch vectors.
    for (int l = 0; l < kConvolverLevels; ++l) {
        ConvolverLevel& lv = c.levels[l];
        lv.order = plan.order[l];
        lv.fftSize = plan.fftSize[l];
        lv.bins = plan.bins[l];
        lv.partitions = plan.partitions[l];
        for (auto& f : lv.fft)
            f.init(lv.order);
        for (auto& v : lv.real)
            sizeZeroed(v, static_cast<std::size_t>(lv.fftSize));
        for (auto& v : lv.complex)
            sizeZeroed(v, static_cast<std::size_t>(lv.bins));
    }

    // 3. IR spectrum sets.
    for (auto& set : c.spectra) {
        for (int l = 0; l < kConvolverLevels; ++l) {
            const auto n = static_cast<std::uint64_t>(c.levels[l].bins * c.levels[l].partitions);
            set.real[l].reset(n);
            set.imag[l].reset(n);
            set.level[l] = 0.0f;
        }
    }

    // 4. Input channels.
    for (auto& in : c.inputs) {
        sizeZeroed(in.history, 8192);
        in.block.fill(0.0f);
        for (int l = 0; l < kConvolverLevels; ++l) {
            const ConvolverLevel& lv = c.levels[l];
            const auto n = static_cast<std::uint64_t>(lv.bins * lv.partitions);
            in.delayReal[l].reset(n);
            in.delayImag[l].reset(n);
            in.partitionFlags[l].assign(static_cast<std::size_t>(lv.partitions), 1);
            for (auto& v : in.binWork[l])
                sizeZeroed(v, static_cast<std::size_t>(lv.bins));
            sizeZeroed(in.fftWork[l], static_cast<std::size_t>(lv.fftSize));
        }
    }

    // 5. Partition order and the usable count.
    for (int l = 0; l < kConvolverLevels; ++l) {
        ConvolverLevel& lv = c.levels[l];
        lv.partitionOrder.resize(static_cast<std::size_t>(lv.partitions));
        std::iota(lv.partitionOrder.begin(), lv.partitionOrder.end(), 0);
        // Starts at the planned count and can only shrink: each block's size divided by the bins
        // gives the whole partitions it holds, and the smallest result wins. This keeps partition
        // indexes below usable inside the spectra and delay lines.
        std::int64_t usable = lv.partitions;
        const auto fits = [&](const FloatBlock& b) {
            usable = std::min<std::int64_t>(usable, static_cast<std::int64_t>(b.size()) / lv.bins);
        };
        for (const auto& set : c.spectra) {
            fits(set.real[l]);
            fits(set.imag[l]);
        }
        for (const auto& in : c.inputs) {
            fits(in.delayReal[l]);
            fits(in.delayImag[l]);
        }
        lv.usable = usable;
        lv.active = usable;
    }

    // 6. Stagger phase (the remainder keeps the sign) and positions.
    c.staggerPhase = stagger % 4096;
    // For example, a stagger of 4100 becomes 4 and -5 stays -5.
    c.positionA = 0;
    c.positionB = 0;
    c.positionC = -1;

    // 7. Running state.
    c.clearFlag = 1;
    LaneGate::clear(c);

    // 8. Time-domain IR regions.
    for (auto& region : c.irRegions)
        region.reset(static_cast<std::uint64_t>(c.capacity));
    c.irCounter = 0;
    c.irStatusA = 0;
    c.irStatusB = 0;
    c.irReady = 1;

    // 9. Active IR length.
    const double wanted = std::ceil(static_cast<double>(c.lengthSeconds) * rate);
    // The length setting is separate from the capacity and may ask for more. With room for 4 s at
    // 48000 Hz, a 12 s setting wants 576000 samples and is cut to 192000.
    c.activeIrLength = std::clamp<std::int64_t>(wanted > 0.0 ? static_cast<std::int64_t>(wanted) : 0, 0, c.capacity);

    // 10. Pre-delay rings.
    c.preDelayMax = maxPreDelay(rate);
    for (auto& ring : c.preDelay) {
        // The extra slot lets the ring hold the current sample as well as one delayed by the full
        // maximum. The mask wraps positions with a bitwise AND, which works only for a
        // power-of-two capacity.
        const std::uint64_t cap = powerOfTwoCapacity(static_cast<std::uint64_t>(std::max<std::int64_t>(0, c.preDelayMax)) + 1);
        sizeZeroed(ring.data, static_cast<std::size_t>(cap));
        ring.mask = cap - 1;
        ring.position = 0;
    }

    // 11. Ramp lengths.
    c.shortRamp = shortRampLength(rate);
    c.mixRamp = mixRampLength(rate);
    c.mixRampCopy = c.mixRamp;

    // 12. Wet/dry: ramp to the target, then start there.
    setWetDryTarget(c, wantedWetDry(c));
    snapToTarget(c.wetDry);

    // 13. Output work, state cleared again.
    for (auto& v : c.outputWork)
        sizeZeroed(v, kConvolverWorkFloats);
    LaneGate::clear(c);
    for (auto& ring : c.preDelay) {
        std::fill(ring.data.begin(), ring.data.end(), 0.0f);
        ring.position = 0;
    }
    c.pendingTails.clear();
    c.counters = {};
    snapToTarget(c.wetDry);
}

}  // namespace kv6::render
