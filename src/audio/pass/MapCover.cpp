/*
 * Decides whether a committed map already accounts for a hit found live, and removes the covered
 * ones from the lane's hit list, its queue of waiting hits and its synth pre-trigger list. One
 * read-only lookup answers for all three filters. The two hit filters reach it through a shared
 * helper that also drops held copies from the stacked engines and updates the counters; the
 * pre-trigger filter calls it directly and returns its own count. Each filter compacts its array
 * in place, so survivors keep their order.
 */
#include "audio/pass/MapCover.h"

#include "audio/engine/LaneEngine.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <cstdlib>

namespace kv6::render {

// Tries marks, then spans, then listed hits, and stops at the first that decides. The binary
// searches need marks sorted by position, spans by start and listed hits ascending. The tag and
// match of a mark can be set even when covered is false.
MapCover findMapCover(const map::CommittedMap& map, const void* laneKit, std::uint32_t lane, bool useMarks,
                      std::int64_t position, std::int64_t reference, std::uint8_t kind) noexcept {
    MapCover result{};
    const bool kindTaken = kind == 0 || (kind == 4 && useMarks);
    // Must come before the lane indexing and the divisions by ratioDen below.
    if (position < 0 || !kindTaken || lane >= static_cast<std::uint32_t>(kPassLanes) || map.marksAvailable == 0 ||
        map.ratioDen == 0) {
        return result;
    }
    const map::CommittedMapLane& l = map.lanes[lane];
    const std::int64_t rate = std::max(1, map.rateFactor);
    // Multiplying before dividing keeps the precision: position 48000 at ratio 147/160 gives
    // 44100.
    const std::int64_t p = position * map.ratioNum / map.ratioDen;
    const bool hasReference = reference >= 0;
    // Without a reference, one is derived from the position: p 10000 at rate 2 gives 10000 - 4608
    // + 1 = 5393.
    const std::int64_t r = hasReference ? reference * map.ratioNum / map.ratioDen : p - rate * 2304 + 1;

    // Marks around the position; the one whose second position is nearest the reference tags.
    const std::int64_t u = (map.tolerance > 0 ? map.tolerance : map.offsetBefore + map.offsetAfter) + rate * 2304;
    if (l.marks != nullptr) {
        const MapMark* first = std::lower_bound(l.marks, l.marks + l.markCount, p - u,
                                                [](const MapMark& m, std::int64_t v) { return m.position < v; });
        std::int64_t best = -1;
        for (const MapMark* m = first; m != l.marks + l.markCount && m->position <= p + u; ++m) {
            bool qualifies;
            // With a tolerance, a mark qualifies by its second position against the reference;
            // otherwise by its own position against p.
            if (map.tolerance > 0) {
                qualifies = std::llabs(m->second - r) <= map.tolerance;
            } else if (map.markRule == 0) {
                qualifies = std::llabs(m->position - p) <= 768 * rate;
            } else {
                qualifies = m->position >= p - map.offsetBefore && m->position <= p + map.offsetAfter;
            }
            if (!qualifies) continue;
            const std::int64_t distance = std::llabs(m->second - r);
            // Strictly nearer wins, so of two equally distant marks the earlier one keeps the tag.
            if (best < 0 || distance < best) {
                best = distance;
                result.tag = m->tag;
                result.match = m->position;
            }
        }
    }
    if (result.tag == 1) {
        result.covered = true;
        return result;
    }
    // Without useMarks, any other tag settles the hit as not covered. With it, spans and listed
    // hits may still cover.
    if (result.tag != -1 && !useMarks) return result;

    // Hit spans.
    const std::int64_t probe = hasReference && map.preferReferences != 0 ? r : p;
    if (l.spans != nullptr) {
        // Finds the first span starting after the probe, so the one before it is the only
        // candidate. Ends are exclusive: a span from 100 to 200 covers 199 but not 200.
        const MapSpan* span = std::upper_bound(l.spans, l.spans + l.spanCount, probe,
                                               [](std::int64_t v, const MapSpan& s) { return v < s.start; });
        if (span != l.spans && probe < (span - 1)->end) {
            result.covered = true;
            result.match = (span - 1)->start;
            return result;
        }
    }

    // Listed map hits of the same kit.
    if (useMarks && l.listed != nullptr && l.kit == laneKit) {
        const std::int64_t* end = l.listed + l.listedCount;
        const std::int64_t* at = std::lower_bound(l.listed, end, p);
        if (at != end) {
            result.covered = true;
            result.match = *at;
        } else if (hasReference) {
            // The first entry at or above the lower edge is enough to test, since later ones are
            // larger. With r 1000 and tolerance 50, 1050 matches and 1051 does not.
            const std::int64_t* near = std::lower_bound(l.listed, end, r - map.referenceTolerance);
            if (near != end && *near <= r + map.referenceTolerance) {
                result.covered = true;
                result.match = *near;
            }
        }
    }
    return result;
}

namespace {

// Whether the map covers a live hit of the lane; a covered hit's held copies
// leave the stacked engines and it is counted.
bool coveredLiveHit(const map::CommittedMap& map, const LanePassState& lane, LaneHandover* slots, bool useMarks,
                    const detect::HitRecord& hit, SuppressCounters& counters) noexcept {
    // Detector B's live hits give way as detector A's do: the map replays
    // the hits of its spans, so a live one there would sound a second time.
    // Outside Kit mode a scored window is a lane stream's hit, standing in for
    // detector B's: it gives way too.
    const bool liveB = hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::DetectorB) ||
                       (!useMarks && hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::ScoredWindow));
    // Any other source keeps its own number, which the lookup rejects unless it is 0, or 4 with
    // useMarks.
    const std::uint8_t kind = liveB ? static_cast<std::uint8_t>(detect::HitSource::DetectorA) : hit.sourceKind;
    const MapCover cover = findMapCover(map, lane.kit, lane.lane, useMarks, hit.hostPosition, hit.onsetHostPosition, kind);
    // Counted before the cover test, so tagged hits that stay are included.
    if (cover.tag != -1) ++counters.withTag;
    if (!cover.covered) return false;
    if (slots != nullptr) {
        for (auto& slot : slots->slots) {
            LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
            if (engine != nullptr) dropHeldHits(engine->hitQueue, hit.hitPosition, hit.hostPosition);
        }
    }
    ++counters.suppressed;
    return true;
}

}  // namespace

void suppressCoveredHits(const map::CommittedMap& map, LanePassState& lane, LaneHandover* slots, bool useMarks,
                         SuppressCounters& counters, std::int32_t keepBefore) noexcept {
    LaneHitList& list = lane.hits;
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < list.count; ++i) {
        const detect::HitEntry& entry = list.entries[static_cast<std::size_t>(i)];
        // The offset is tested first, so a hit kept by keepBefore changes no counter and loses no
        // held copy.
        if (entry.offset >= keepBefore && coveredLiveHit(map, lane, slots, useMarks, entry.hit, counters)) continue;
        if (kept != i) list.entries[static_cast<std::size_t>(kept)] = entry;
        ++kept;
    }
    list.count = kept;
}

void suppressCoveredWaiting(const map::CommittedMap& map, const LanePassState& lane, LaneHandover* slots,
                            bool useMarks, DueQueue<kEarlyHits>& waiting, std::int64_t segmentStart,
                            std::int32_t frames, SuppressCounters& counters, std::int64_t keepBefore) noexcept {
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < waiting.count; ++i) {
        const detect::QueuedHit& q = waiting.entries[static_cast<std::size_t>(i)];
        // A hit waits from the end of the trigger that found it, its sound position.
        const bool foundNow = q.hit.soundPosition >= segmentStart && q.hit.soundPosition < segmentStart + frames;
        // Judging a hit only in the segment that found it stops one waiting across several
        // segments from being counted again. With start 1000 and 256 frames, sound positions 1000
        // to 1255 are judged.
        if (foundNow && q.due >= keepBefore && coveredLiveHit(map, lane, slots, useMarks, q.hit, counters)) continue;
        if (kept != i) waiting.entries[static_cast<std::size_t>(kept)] = q;
        ++kept;
    }
    waiting.count = kept;
}

std::int64_t suppressCoveredPretriggers(const map::CommittedMap& map, const LanePassState& lane, bool useMarks,
                                        SynthPretrigger* list, std::int32_t& count) noexcept {
    if (list == nullptr) return 0;
    std::int32_t kept = 0;
    std::int64_t removed = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const SynthPretrigger& p = list[i];
        // Other kinds stay without a lookup.
        if (p.kind == 1 &&
            findMapCover(map, lane.kit, lane.lane, useMarks, p.coverPosition, p.coverReference, p.source).covered) {
            ++removed;
            continue;
        }
        if (kept != i) list[kept] = p;
        ++kept;
    }
    count = kept;
    return removed;
}

}  // namespace kv6::render
