/*
 * Closes what the analysis feed has half-collected and returns its state to the start. Pending
 * blocks, hits, invalidations and open spans are pushed into their rings before their holders are
 * cleared, so the reader still gets them when there is room. Another thread only sets bits in
 * resetRequest; the audio thread takes them and runs the resets itself, which keeps it the sole
 * producer of the rings. The play anchor and the drop counters are left alone.
 */
#include "audio/lane/AnalysisFeedState.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::map {

using namespace kv6::render;

namespace {

// Maps 0..1 to 0..65535, rounding to nearest: 0.5 gives 32768 and 1.0 gives 65535. NaN is tested
// first because std::min(1.0f, NaN) would return 1.0, full scale; negative levels end at 0.
std::uint16_t level16(float level) noexcept
{
    const float l = std::isnan(level) ? 0.0f : std::min(1.0f, level);
    const double v = static_cast<double>(l) * 65535.0 + 0.5;
    if (!(v > 0.0))
        return 0;
    return static_cast<std::uint16_t>(std::min(v, 65535.0));
}

// Sends the block only when it has an index and at least one frame, but clears it in every case,
// also when the ring is full.
void flushBlock(AnalysisFeedState& s, int lane) noexcept
{
    PendingBlock& p = s.pendingBlock[static_cast<std::size_t>(lane)];
    if (p.blockIndex >= 0 && p.frames > 0) {
        BlockValueSlot slot;
        slot.blockIndex = p.blockIndex;
        const float peak = std::min(1.0f, p.peak);
        // The peak travels as raw float bits in the high half, with the low half 0: a peak of 1.0
        // (0x3F800000) gives 0x3F80000000000000.
        slot.valueA = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(peak)) << 32;
        // The mean is taken over a whole block, not over p.frames: with blockMultiple 1, a sum of
        // 64 gives sqrt(64 / 256) = 0.5.
        slot.valueB = std::sqrt(p.sumSquares / (256.0f * static_cast<float>(std::max(s.blockMultiple, 1))));
        for (int i = 0; i < 8; ++i) {
            slot.g[static_cast<std::size_t>(i)] = level16(p.bandsG[static_cast<std::size_t>(i)]);
            slot.h[static_cast<std::size_t>(i)] = level16(p.bandsH[static_cast<std::size_t>(i)]);
        }
        slot.lane = static_cast<std::uint8_t>(lane);
        slot.tableSelect = 1;
        slot.updateOnly = 0;
        if (!s.blockValueRing.push(slot))
            s.blockValuesDropped.fetch_add(1, std::memory_order_relaxed);
    }
    p = PendingBlock{};
}

void flushHit(AnalysisFeedState& s, int lane) noexcept
{
    PendingHit& p = s.pendingHit[static_cast<std::size_t>(lane)];
    // An unset (-1) or empty range is no hit and sends nothing.
    if (p.start >= 0 && p.start < p.end) {
        HitSlot slot;
        slot.frame = p.start;
        slot.windowOffset = -1;
        slot.lane = static_cast<std::uint8_t>(lane);
        slot.committed = 1;
        slot.t = static_cast<float>(p.b);
        slot.rangeEnd = p.end;
        slot.following = p.a;
        if (!s.hitRing.push(slot))
            s.hitsDropped.fetch_add(1, std::memory_order_relaxed);
        p.start = p.end = -1;
    }
}

}  // namespace

void resetHitTable(HitTable& table) noexcept
{
    for (auto& c : table.controls)
        c = HitTable::Control{};
    // Position and level keep their old values, so an entry means something only while valid is
    // set.
    for (auto& e : table.entries)
        e.valid = 0;
}

void resetAnalysisState(AnalysisFeedState& s) noexcept
{
    // 1. Captures and histories.
    if (s.captureBuffers != nullptr)
        for (int i = 0; i < 2 * kFeedLanes; ++i)
            s.captureBuffers[i].holdsData = 0;
    if (s.historyBuffers != nullptr)
        for (int i = 0; i < kFeedLanes; ++i)
            s.historyBuffers[i].readMarker = -1;

    // 2. The hit table.
    resetHitTable(s.hitTable);

    // 3-4. Pending block values and hits into their rings.
    for (int lane = 0; lane < kFeedLanes; ++lane) {
        flushBlock(s, lane);
        flushHit(s, lane);
    }
    for (auto& p : s.pendingHit)
        p = PendingHit{};

    // 5-6. Captures.
    for (auto& c : s.laneCaptures) {
        c.start = c.end = -1;
        c.count = 0;
    }
    for (auto& w : s.windowCaptures) {
        w.state = {};
        w.peak = -std::numeric_limits<float>::infinity();
        w.position = -1;
        // Counted up rather than reset, so a generation noted before this reset no longer matches.
        ++w.generation;
        w.flags = 0;
        w.closing = {-1, 0};
    }

    // 7. Invalidations: the pending one is staged, the staging queue emptied
    // into the ring; a full ring loses the record and counts it.
    s.pendingByte = 0;
    if (s.invalidationPending != 0) {
        s.invalidationPending = 0;
        // The indices run freely and their unsigned difference is the fill level, which stays
        // right when they wrap: write 2 and read 4294967290 mean 8 staged records, a full queue.
        if (s.stagingWrite - s.stagingRead < kInvalidationStaging) {
            s.staging[s.stagingWrite % kInvalidationStaging] = s.pendingInvalidation;
            ++s.stagingWrite;
        }
    }
    s.pendingCount = 0;
    while (s.stagingRead != s.stagingWrite) {
        const InvalidationRecord r = s.staging[s.stagingRead % kInvalidationStaging];
        ++s.stagingRead;
        if (!s.invalidationRing.push(r))
            s.invalidationsDropped.fetch_add(1, std::memory_order_relaxed);
    }

    // 8. Open spans are closed into the span marks (a full ring drops silently).
    for (int lane = 0; lane < kFeedLanes; ++lane) {
        OpenSpan& o = s.openSpan[static_cast<std::size_t>(lane)];
        if (o.open != 0)
            s.spanMarkRing.push(SpanMark{o.start, o.end, static_cast<std::uint8_t>(lane)});
        o.open = 0;
    }

    // 9. Tail.
    s.tailWord = 0;
    s.tailInt = 0;
    s.tailMarkers.fill(-1);
}

void requestAnalysisReset(AnalysisFeedState& state, std::uint32_t bits) noexcept
{
    // Requests add up until they are taken: 1 and then 2 leave 3. Bits outside the two known ones
    // are masked off.
    state.resetRequest.fetch_or(bits & (kResetHitTable | kResetAnalysis), std::memory_order_acq_rel);
}

std::uint32_t takeAnalysisResetRequests(AnalysisFeedState& state) noexcept
{
    // Reading and clearing are one atomic step, so a request posted meanwhile is either in bits or
    // waits for the next call.
    const std::uint32_t bits = state.resetRequest.exchange(0, std::memory_order_acq_rel);
    if ((bits & kResetAnalysis) != 0)
        resetAnalysisState(state);  // resets the hit table too
    else if ((bits & kResetHitTable) != 0)
        resetHitTable(state.hitTable);
    return bits;
}

}  // namespace kv6::map
