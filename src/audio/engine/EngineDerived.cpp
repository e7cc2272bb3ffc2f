/*
 * Turns the sample rate, maximum block and seed into the lengths, divisors and random streams the
 * rebuild uses. The functions share no state, so they can be called in whatever order suits;
 * deriveEngineValues gathers the common values in one record, and the others take those values as
 * arguments. Most lengths have a lower limit, so a tiny or non-positive rate still gives usable
 * counts.
 */
#include "audio/engine/EngineDerived.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv6::render {

namespace {

// Rounds up only for a non-negative a and a positive b, which the clamped inputs of frontEndSizes
// guarantee.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) noexcept { return (a + b - 1) / b; }

}  // namespace

std::int64_t lookAheadSamples(float sampleRate) noexcept
{
    // The rate loses its fraction first and the product is formed before the division: 48000 gives
    // 3840, 44100 gives 3528.
    const auto whole = static_cast<std::int64_t>(sampleRate);
    return whole * 3528 / 44100;
}

std::uint32_t analysisDivisor(float sampleRate, std::uint8_t reduceFlag, bool requireExactlyOne) noexcept
{
    const bool reduce = requireExactlyOne ? reduceFlag == 1 : (reduceFlag & 1) != 0;
    // The comparisons are written negated so that a NaN rate also yields 1. With the flag set,
    // 96000 gives 2, 192000 gives 4 and 384000 gives 8, which is the limit.
    if (!reduce || !(sampleRate > 50000.0f))
        return 1;
    if (!(sampleRate / 2.0f > 50000.0f))
        return 2;
    if (!(sampleRate / 4.0f > 50000.0f))
        return 4;
    return 8;
}

std::uint64_t laneSeed(std::uint64_t baseSeed, int lane) noexcept
{
    // Unsigned arithmetic, so a large base seed wraps. Base seed 1 gives 32 for lane 0 and 37 for
    // lane 5.
    return 31 * baseSeed + static_cast<std::uint64_t>(lane) + 1;
}

std::int32_t staggerA(int lane) noexcept
{
    // The division truncates before the multiplication, which keeps the result a multiple of 64:
    // lane 1 gives 8192 / 768 = 10, so 640.
    const std::int32_t s = lane * 8192;
    return s / 768 * 64;
}

std::int32_t staggerB(int lane) noexcept
{
    const std::int32_t s = lane * 8192;
    // Half a lane's spacing further on than staggerA: lane 0 gives 320 and lane 1 gives 1024.
    return (s + 4096) / 768 * 64;
}

RandomStream laneRandomStream(const EngineConfig& config, int lane) noexcept
{
    // An explicit state is the same for every lane, as the lane number plays no part in this
    // branch.
    if (config.explicitRandomState != 0) {
        RandomStream s;
        s.state = config.rngState;
        s.increment = config.rngIncrement;
        s.spareNormal = config.spareNormalFlag;
        return s;
    }
    return seedRandomStream(config.baseSeed, static_cast<std::uint64_t>(lane));
}

RandomStream layerRandomStream(std::uint64_t baseSeed, int lane, int layer) noexcept
{
    return seedRandomStream(laneSeed(baseSeed, lane), 101 + static_cast<std::uint64_t>(layer));
}

std::uint64_t powerOfTwoCapacity(std::uint64_t minimum) noexcept
{
    // Starts at 2, so 0 and 1 also give 2; 3529 gives 4096. The minimum must not exceed 2^63.
    std::uint64_t c = 2;
    while (c < minimum)
        c <<= 1;
    return c;
}

std::int32_t decimatorStep(std::int32_t oneMs, std::int32_t maxBlock) noexcept
{
    std::int32_t step = std::max(1, oneMs);
    // With a step of 44 a block of 65536 would take 1489 steps, so the step becomes 88 and the
    // block takes 744.
    while (maxBlock / step > 1022)
        step *= 2;
    return step;
}

std::int32_t blockHistoryRows(double usableRate) noexcept
{
    // At 44100 this is 51.68, rounded up to 52 rows.
    return std::max(6, static_cast<std::int32_t>(std::ceil(0.3 * usableRate / 256.0)));
}

std::uint64_t decimatedHistoryLength(std::int64_t lookAhead, std::int32_t maxBlock, std::uint32_t divisor) noexcept
{
    const std::uint64_t d = std::max<std::uint32_t>(1, divisor);
    // Each part is divided and truncated on its own: 3528 and 4096 with divisor 2 give 1764 + 2048
    // + 4864 = 8676.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, lookAhead)) / d +
           static_cast<std::uint64_t>(std::max<std::int32_t>(0, maxBlock)) / d + 4864;
}

std::int32_t msToSamplesAtLeastOne(float ms, float sampleRate) noexcept
{
    const double v = std::round(static_cast<double>(ms) * static_cast<double>(sampleRate) * 0.001);
    return std::max(1, static_cast<std::int32_t>(v));
}

std::int32_t tenMsRamp(float sampleRate) noexcept
{
    return std::max(1, static_cast<std::int32_t>(sampleRate * 0.01f));
}

EngineDerived deriveEngineValues(float sampleRate, std::int32_t maxBlock, std::uint8_t reduceAnalysisRate) noexcept
{
    EngineDerived d;
    const float r = sampleRate;
    d.rate = r;
    d.maxBlock = maxBlock;
    d.usableRate = r > 0.0f ? static_cast<double>(r) : 44100.0;
    // fiveMs and fiveMsB multiply in a different order, so float rounding may part them near a
    // whole number; keep both formulas as they are.
    d.fiveMs = std::max(1, static_cast<std::int32_t>(0.005f * r));
    d.fiveMsB = std::max(1, static_cast<std::int32_t>(5.0f * r * 0.001f));
    d.oneMs = std::max(1, static_cast<std::int32_t>(std::lround(d.usableRate / 1000.0)));
    d.rateRatio = d.usableRate / 44100.0;
    d.piOverRate = static_cast<float>(std::numbers::pi_v<float> / r);
    d.msScale = static_cast<std::int64_t>(static_cast<double>(r) * 1000.0 / 44100.0) + 1;
    d.lookAhead = lookAheadSamples(r);
    d.analysisDivisor = analysisDivisor(r, reduceAnalysisRate, false);
    return d;
}

void prepareTimingRecord(TimingRecord& record, double usableRate, double rateRatio) noexcept
{
    record.rate = usableRate;
    // The quarter is taken from the unrounded length: duration 6000 at 48000 gives 6530.6, so
    // length 6531 and quarter 1633.
    const double t = static_cast<double>(std::max(1, record.duration)) * rateRatio;
    record.length = std::max(1L, std::lroundf(static_cast<float>(t)));
    record.quarter = std::max(1L, std::lroundf(static_cast<float>(t * 0.25)));
    record.percent = static_cast<std::int32_t>(std::lroundf(record.fraction * 100.0f));
    record.runningSum = 0.0;
    record.index = -1;
}

HitMeasureTiming hitMeasureTiming(float sampleRate, std::uint32_t divisor) noexcept
{
    HitMeasureTiming t;
    const double ha = static_cast<double>(sampleRate) / std::max<std::uint32_t>(1, divisor);
    t.rate = ha > 0.0 ? ha : 44100.0;
    t.frame = std::max(1, static_cast<std::int32_t>(0.0025 * t.rate + 0.5));
    t.window = static_cast<std::int32_t>(0.02 * t.rate + 0.5);
    return t;
}

FrontEndSizes frontEndSizes(std::int64_t rate, std::int32_t maxBlock, std::uint32_t divisor) noexcept
{
    FrontEndSizes s;
    const std::int64_t ra = std::clamp<std::int64_t>(rate, 8000, 768000);
    const std::int64_t b = std::max<std::int32_t>(1, maxBlock);
    const std::int64_t d = std::max<std::uint32_t>(1, divisor);
    s.clampedRate = ra;
    // At 44100 the pre-roll is 3616.2, rounded up to 3617, and the window is 3617 + 9129 = 12746.
    // Rounding each part up means neither span comes out short.
    s.preRoll = ceilDiv(ra * 82, 1000);
    s.window = s.preRoll + ceilDiv(ra * 207, 1000);
    s.frameLength = b + d * 2304 + s.preRoll;
    s.sampleFloats = static_cast<std::uint64_t>(6 * s.frameLength);
    s.featureAEntries = static_cast<std::uint64_t>(96 * s.window);
    s.featureBEntries = static_cast<std::uint64_t>(32 * s.window);
    s.blockFloats = static_cast<std::uint64_t>(b);
    return s;
}

std::int32_t clampAnalysisChannels(std::int32_t channels) noexcept { return std::clamp(channels, 1, 64); }

std::uint64_t installedMemoryMiB() noexcept
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot tell, which must not reach the unsigned product.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / (1024 * 1024);
}

BiquadCoeffs analysisLowPass() noexcept
{
    const double w0 = 2.0 * std::numbers::pi * 7500.0 / 44100.0;
    const double sn = std::sin(w0);
    const double cs = std::cos(w0);
    const double alpha = sn * std::sinh(std::numbers::ln2 / 2.0 * 1.5 * w0 / sn);
    const double a0 = 1.0 + alpha;
    BiquadCoeffs c;
    // b1 is twice b0, which makes the gain at 0 Hz exactly 1 in theory: both coefficient sums come
    // to 2 * (1 - cs) / a0.
    c.b0 = (1.0 - cs) / 2.0 / a0;
    c.b1 = (1.0 - cs) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cs / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

}  // namespace kv6::render
