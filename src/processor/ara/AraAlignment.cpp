/*
 * Estimates how far the live input lags the rendered audio and classifies the verdict counts from
 * comparing the two. runAlignment copies the newest blocks out of the rings into scratch vectors,
 * rejects the copy if it was overwritten or spans a timeline jump, and passes it to
 * bestCorrelation. Agreement between runs is kept in the estimate, and the result goes back to the
 * audio path as one atomic word. classifyVerdicts works separately, on the growth of its counters
 * since its last classification.
 */
#include "processor/ara/AraAlignment.h"

#include <cmath>
#include <cstdlib>

namespace kv6::araside {
namespace {

constexpr double kRunIntervalMs = 500.0;

// The best correlation of the reference (the live RMS of the window's middle
// wb blocks) with the rendered RMS shifted by each lag in [-lb, lb]; -2 when
// the reference has no variance. The first maximum wins.
double bestCorrelation(const std::vector<double>& live, const std::vector<double>& rendered, std::int64_t wb,
                       std::int64_t lb, std::int32_t& bestLag)
{
    // The reference never moves, so its mean and variance are computed once, ahead of the lag
    // loop.
    double mean = 0.0;
    for (std::int64_t k = 0; k < wb; ++k)
        mean += live[static_cast<std::size_t>(lb + k)];
    mean /= static_cast<double>(wb);
    double s = 0.0;
    for (std::int64_t k = 0; k < wb; ++k) {
        const double d = live[static_cast<std::size_t>(lb + k)] - mean;
        s += d * d;
    }
    // The negated comparison also rejects a NaN variance, which a plain s <= 0 test would let
    // through.
    if (!(s > 0.0))
        return -2.0;
    double best = -2.0;
    bool found = false;
    // A positive lag means the live input is late. With lb = 75, lag 75 starts the rendered window
    // at index 0 and lag -75 at index 150, so both ends stay inside the wb + 2 * lb blocks.
    for (std::int64_t l = -lb; l <= lb; ++l) {
        // Reference block k pairs with rendered block k - l.
        const std::size_t first = static_cast<std::size_t>(lb - l);
        double other = 0.0;
        for (std::int64_t k = 0; k < wb; ++k)
            other += rendered[first + static_cast<std::size_t>(k)];
        other /= static_cast<double>(wb);
        double sxy = 0.0, syy = 0.0;
        for (std::int64_t k = 0; k < wb; ++k) {
            const double x = live[static_cast<std::size_t>(lb + k)] - mean;
            const double y = rendered[first + static_cast<std::size_t>(k)] - other;
            sxy += x * y;
            syy += y * y;
        }
        // A flat rendered window has no defined correlation. If every lag is skipped, the result
        // stays -2 and bestLag keeps the caller's value.
        if (!(syy > 0.0))
            continue;
        const double r = sxy / std::sqrt(s * syy);
        if (!found || r > best) {
            best = r;
            bestLag = static_cast<std::int32_t>(l);
            found = true;
        }
    }
    return best;
}

}  // namespace

bool runAlignment(AlignmentEstimate& e, AlignmentRings& rings, double rate, double nowMs)
{
    if (e.ran && nowMs - e.lastRunMs < kRunIntervalMs)
        return false;
    // The time is stamped before the checks below, so a run that gives up also waits out the
    // interval.
    e.ran = true;
    e.lastRunMs = nowMs;
    if (!(rate > 0.0))
        return false;

    // At 48 kHz, w = 72000 and l = 4800 samples, so wb = 1125, lb = 75 and need = 1275 blocks.
    const std::int64_t w = static_cast<std::int64_t>(1.5 * rate);
    const std::int64_t l = static_cast<std::int64_t>(0.1 * rate);
    const std::int64_t wb = w / kAlignBlock;
    const std::int64_t lb = l / kAlignBlock;
    const std::int64_t need = wb + 2 * lb;
    // Pairs with the release store in push, which makes the contents of all counted blocks visible
    // here.
    const std::uint64_t written = rings.blocks.load(std::memory_order_acquire);
    if (need <= 0 || written < static_cast<std::uint64_t>(need)
        || static_cast<std::int64_t>(AlignmentRings::kCapacity) < 2 * need)
        return false;

    const std::size_t n = static_cast<std::size_t>(need);
    e.positionScratch.resize(n);
    e.liveScratch.resize(n);
    e.renderedScratch.resize(n);
    const std::uint64_t from = written - static_cast<std::uint64_t>(need);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>((from + i) % AlignmentRings::kCapacity);
        e.positionScratch[i] = rings.positions[at].load(std::memory_order_relaxed);
        e.liveScratch[i] = rings.liveRms[at].load(std::memory_order_relaxed);
        e.renderedScratch[i] = rings.renderedRms[at].load(std::memory_order_relaxed);
    }
    // Blocks the writer reached again while they were read are not used.
    const std::uint64_t after = rings.blocks.load(std::memory_order_acquire);
    // The oldest block read is need blocks behind written, so the writer reaches its slot again
    // after kCapacity - need further blocks, 15109 at 48 kHz.
    if (after - written > AlignmentRings::kCapacity - static_cast<std::uint64_t>(need))
        return false;
    for (std::size_t i = 1; i < n; ++i)
        if (e.positionScratch[i] != e.positionScratch[i - 1] + kAlignBlock)
            return false;

    double q = -2.0;
    std::int32_t lag = 0;
    // With fewer than 8 blocks of reference q stays -2, which takes neither branch below and
    // leaves the offset, the settled flag and the previous lag alone.
    if (w >= 512 && l >= -63)
        q = bestCorrelation(e.liveScratch, e.renderedScratch, wb, lb, lag);
    e.correlation = q;
    e.lag = lag;

    const std::int64_t offsetBefore = e.offset;
    const bool settledBefore = e.settled;
    if (q >= 0.8) {
        // Lags of 10 and then 11 blocks agree, giving an offset of 11 * 64 = 704 samples. A
        // correlation from 0.5 up to 0.8 takes neither branch, so the previous lag remains
        // available to a later run.
        if (e.hasPreviousLag && std::abs(lag - e.previousLag) <= 1) {
            e.offset = static_cast<std::int64_t>(lag) * kAlignBlock;
            e.settled = true;
        }
        e.hasPreviousLag = true;
        e.previousLag = lag;
    } else if (q > -2.0 && q < 0.5) {
        e.hasPreviousLag = false;
        e.settled = true;
    }
    if (e.offset == offsetBefore && e.settled == settledBefore)
        return false;
    rings.publish(e.offset, e.settled);
    return true;
}

bool classifyVerdicts(VerdictState& s, VerdictCounters& c, double rate) noexcept
{
    const std::uint64_t compared = c.compared.load(std::memory_order_relaxed);
    const std::uint64_t v1 = c.verdict1.load(std::memory_order_relaxed);
    const std::uint64_t v2 = c.verdict2.load(std::memory_order_relaxed);
    // Clearing the baseline also keeps the unsigned subtraction below from wrapping.
    if (compared < s.compared)
        s.compared = s.verdict1 = s.verdict2 = 0;
    const std::uint64_t frames = compared - s.compared;
    // Returning before the baseline moves lets frames add up over several calls. The zero test
    // prevents a division by zero when the rate is 0.
    if (frames == 0 || static_cast<double>(frames) < 2.0 * rate)
        return false;
    const auto since = [](std::uint64_t now, std::uint64_t then) { return now > then ? static_cast<double>(now - then) : 0.0; };
    const double a = since(v1, s.verdict1) / static_cast<double>(frames);
    const double b = since(v2, s.verdict2) / static_cast<double>(frames);
    // The baseline advances even when no class is decided, so the next decision rests on new
    // frames alone.
    s.compared = compared;
    s.verdict1 = v1;
    s.verdict2 = v2;
    std::int32_t decided = 0;
    // Of 96000 frames, 80000 with verdict 2 (0.83) and 5000 with verdict 1 (0.05) give class 2.
    if (b >= 0.8 && a <= 0.1)
        decided = 2;
    else if (a >= 0.5)
        decided = 1;
    // An undecided window keeps the earlier class.
    if (decided == 0 || decided == s.verdictClass)
        return false;
    s.verdictClass = decided;
    s.class2 = decided == 2;
    c.class2.store(s.class2 ? 1 : 0, std::memory_order_relaxed);
    return true;
}

}  // namespace kv6::araside
