/*
 * Ties each hit edit event to a hit of the current map, or marks it unresolved. Events look for a
 * hit by distance, by exact frame or by onset, depending on kind and flags. Those bound by
 * distance from kind 2 to 5 must also match a stored signature of the sound around the hit, unless
 * a flag asks for a new one. The results are written into the event itself, while lanes and hits
 * are only read.
 */
#include "analysis/map/records/HitEvents.h"

#include "analysis/map/records/Saturating.h"
#include "runtime/Fnv1a.h"

#include <algorithm>
#include <cmath>

namespace kv6::map {
namespace {

bool laneUsable(const MapStateRecord& map, int lane) noexcept
{
    return lane >= 0 && lane < kLaneCount && map.lanePresent[static_cast<std::size_t>(lane)] == 1;
}

bool frameUsable(const MapStateRecord& map, std::int64_t frame) noexcept { return frame >= 0 && frame < map.length; }

void markUnresolved(HitEditEvent& e) noexcept
{
    e.unresolved = 1;
    e.resolvedFrame = -1;
}

// A null hit still counts as resolved, with frame -1: the event stands without a hit to point at.
void bind(HitEditEvent& e, const MapHit* hit) noexcept
{
    e.unresolved = 0;
    e.resolvedFrame = hit != nullptr ? hit->frame : -1;
}

// Despite the name, this is the mask of the flags that survive; and-ing with it clears the three
// named ones.
constexpr std::uint8_t kClearedFlags = static_cast<std::uint8_t>(~(kEventRenewSignature | kEventBindByOnset | kEventIgnore));

// Floors the peak at 1e-6, so zero, negative and non-finite peaks all give -120 dB and the
// logarithm stays finite.
double peakDb(float peak) noexcept
{
    const double p = std::isfinite(peak) ? std::max(static_cast<double>(peak), 1e-6) : 1e-6;
    return 20.0 * std::log10(p);
}

std::uint64_t laneSignature(const MapStateRecord& map, const MapHit& hit, const FrameFeature* features,
                            std::size_t count) noexcept
{
    return hitSignature(features, count, hit.frame, map.rate, map.decimation);
}

}  // namespace

// Hashes the shape of the sound around a frame: levels in 3 dB steps below the loudest record, and
// onset strength in three classes relative to the largest. As both are relative, a modest overall
// gain change mostly leaves the hash alone. The window is about 25 ms to each side; 44,100 Hz
// without decimation gives g = 4, so nine records.
std::uint64_t hitSignature(const FrameFeature* features, std::size_t count, std::int64_t frame, std::int32_t rate,
                           std::int32_t decimation) noexcept
{
    const std::int64_t d = std::max<std::int32_t>(1, decimation);
    const std::int64_t perFrame = (static_cast<std::int64_t>(rate) / d);
    const std::int64_t g = std::max<std::int64_t>(1, std::llround(static_cast<double>(perFrame) * 0.025 / 256.0));
    const std::int64_t a = sat::floorDiv(frame, 256 * d);
    const auto record = [features, count](std::int64_t i) {
        // Records outside the table read as defaults, so the window keeps its length at the edges
        // and with no features.
        return features != nullptr && i >= 0 && static_cast<std::uint64_t>(i) < count ? features[i] : FrameFeature{};
    };
    float M = 0.0f;
    double L = -1e300;
    for (std::int64_t i = a - g; i <= a + g; ++i) {
        const FrameFeature f = record(i);
        if (std::isfinite(f.onsetValue))
            M = std::max(M, f.onsetValue);
        L = std::max(L, peakDb(f.peak));
    }
    // Too quiet to tell apart; 0 means no signature, and callers never match on it.
    if (L < -90.0)
        return 0;
    std::uint64_t h = rt::kFnv1a64Basis;
    const auto step = [&h](std::uint64_t v) { h = rt::fnv1a64Mix(h, v); };
    step(static_cast<std::uint64_t>(g) & 0xFF);
    for (std::int64_t i = a - g; i <= a + g; ++i) {
        const FrameFeature f = record(i);
        // A peak 7 dB below the loudest rounds to -2 and is hashed as 18; 60 dB or more below
        // gives 0.
        const auto t = std::max<std::int64_t>(-20, std::llround((peakDb(f.peak) - L) / 3.0));
        step(static_cast<std::uint64_t>(t + 20));
        std::uint64_t onsetClass = 0;
        // With M = 0.8, values from 0.4 are class 2 and from 0.08 class 1. Without a positive
        // maximum all are class 0.
        if (M > 0.0f && std::isfinite(f.onsetValue))
            onsetClass = f.onsetValue >= 0.5f * M ? 2 : f.onsetValue >= 0.1f * M ? 1 : 0;
        step(onsetClass);
    }
    // Keeps 0 free for the quiet case above.
    return h == 0 ? 1 : h;
}

const MapHit* nearestHitWithin30ms(const MapStateRecord& map, int lane, std::int64_t frame) noexcept
{
    if (lane < 0 || lane >= kLaneCount)
        return nullptr;
    const std::vector<MapHit>& hits = map.lanes[static_cast<std::size_t>(lane)].hits;
    // 1,323 frames at 44,100 Hz; a hit exactly that far away still counts.
    const std::int64_t w = static_cast<std::int64_t>(map.rate) * 30 / 1000;
    const std::size_t p = lowerBoundHit(hits, frame);
    const MapHit* previous = nullptr;
    if (p > 0 && sat::sub(frame, hits[p - 1].frame) <= w)
        previous = &hits[p - 1];
    // The strict comparison gives a tie to the earlier hit.
    if (p < hits.size() && sat::sub(hits[p].frame, frame) <= w &&
        (previous == nullptr || sat::sub(hits[p].frame, frame) < sat::sub(frame, previous->frame)))
        return &hits[p];
    return previous;
}

// Finds the hit an event meant after hits have moved: first one at the same frame, then the one
// whose onset lies nearest the onset stored for the event's frame. The search by distance is used
// only when no usable onset is stored and the event asks for a new signature; a failed onset
// search returns null.
const MapHit* findEventHitByOnset(const MapStateRecord& map, const HitEditEvent& event) noexcept
{
    const int lane = event.lane;
    if (lane >= kLaneCount)
        return nullptr;
    const LaneHits& laneHits = map.lanes[static_cast<std::size_t>(lane)];
    if (const MapHit* exact = findHit(laneHits.hits, event.frame))
        return exact;
    const auto fallback = [&]() -> const MapHit* {
        if ((event.flags & kEventRenewSignature) == 0 || laneHits.hits.empty())
            return nullptr;
        return nearestHitWithin30ms(map, lane, event.frame);
    };
    const auto entry = laneHits.onsets.find(event.frame);
    if (entry == laneHits.onsets.end() || !knownOnset(entry->second))
        return fallback();
    const std::int64_t d = map.factor();
    const std::int64_t b = onsetFrameOf(event.frame, entry->second, d);
    if (b < 0)
        return fallback();
    // Onsets may differ by 10 ms, 441 frames at 44,100 Hz, and by at least one frame.
    const std::int64_t g = std::max<std::int64_t>(1, map.rate / 100);
    // The scan starts g before the stored onset and goes on a profile length past it, as a hit's
    // frame can lie after its onset. Stopping at last relies on hits being in frame order.
    const std::int64_t last = sat::add(sat::add(b, g), sat::mul(kProfileLength, d));
    const MapHit* best = nullptr;
    std::int64_t bestOnset = 0, bestFrame = 0;
    for (std::size_t i = lowerBoundHit(laneHits.hits, sat::sub(b, g)); i < laneHits.hits.size() && laneHits.hits[i].frame <= last; ++i) {
        const MapHit& h = laneHits.hits[i];
        std::int32_t onset = h.onsetIndex;
        // The hit's own onset comes first, the lane's onset table second; a hit with neither
        // cannot be compared.
        if (!knownOnset(onset)) {
            const auto o = laneHits.onsets.find(h.frame);
            if (o == laneHits.onsets.end() || !knownOnset(o->second))
                continue;
            onset = o->second;
        }
        const std::int64_t onsetFrame = onsetFrameOf(h.frame, onset, d);
        const std::int64_t onsetDistance = onsetFrame > b ? sat::sub(onsetFrame, b) : sat::sub(b, onsetFrame);
        if (onsetDistance > g)
            continue;
        const std::int64_t frameDistance = h.frame > event.frame ? sat::sub(h.frame, event.frame) : sat::sub(event.frame, h.frame);
        // Equal onset distances go to the hit nearer the event's frame; if that ties too, the
        // earlier one stays.
        if (best == nullptr || onsetDistance < bestOnset || (onsetDistance == bestOnset && frameDistance < bestFrame)) {
            best = &h;
            bestOnset = onsetDistance;
            bestFrame = frameDistance;
        }
    }
    return best;
}

// Resolves without comparing signatures. Kinds 0 and 1 resolve even with no hit nearby, kinds 2 to
// 5 need one within 30 ms, and kind 6 needs one at its exact frame.
void resolveEventHit(const MapStateRecord& map, HitEditEvent& e) noexcept
{
    if (!laneUsable(map, e.lane) || !frameUsable(map, e.frame) || (e.flags & kEventIgnore) != 0 || e.kind > 6) {
        markUnresolved(e);
        return;
    }
    const LaneHits& lane = map.lanes[e.lane];
    const MapHit* hit = e.kind == 6 ? findHit(lane.hits, e.frame) : nearestHitWithin30ms(map, e.lane, e.frame);
    if (e.kind <= 1) {
        bind(e, hit);
        return;
    }
    if (e.kind == 6 && hit == nullptr) {
        // A kind 6 event without a hit still stands if an event of kind 1 with a lower sequence
        // names the same lane and frame.
        for (const HitEditEvent& other : map.events) {
            if (other.sequence < e.sequence && other.kind == 1 && other.lane == e.lane && other.frame == e.frame) {
                bind(e, nullptr);
                return;
            }
        }
    }
    if (hit != nullptr)
        bind(e, hit);
    else
        markUnresolved(e);
}

void applyHitEvent(MapStateRecord& map, HitEditEvent& e, const FrameFeature* features, std::size_t count) noexcept
{
    // Kind 6 leaves before the superseded check, so that mark does not affect it.
    if (e.kind == 6) {
        resolveEventHit(map, e);
        return;
    }
    if (!laneUsable(map, e.lane) || !frameUsable(map, e.frame) || (e.flags & kEventIgnore) != 0 || e.superseded == 1 ||
        e.kind > 6) {
        markUnresolved(e);
        return;
    }
    const bool byOnset = (e.flags & kEventBindByOnset) != 0;
    const bool renew = (e.flags & kEventRenewSignature) != 0;
    const bool empty = map.lanes[e.lane].hits.empty();
    if (e.kind <= 1) {
        bind(e, empty ? nullptr : nearestHitWithin30ms(map, e.lane, e.frame));
        return;
    }
    if (!byOnset) {
        const MapHit* hit = empty ? nullptr : nearestHitWithin30ms(map, e.lane, e.frame);
        if (hit == nullptr) {
            markUnresolved(e);
            return;
        }
        const std::uint64_t s = laneSignature(map, *hit, features, count);
        if (renew) {
            // With no signature to be had, the flags stay set and a later pass can try again; the
            // hit is bound either way.
            if (s != 0) {
                e.signature = s;
                e.flags &= kClearedFlags;
            }
            // A stored signature must match the nearest hit's; otherwise another hit has taken its
            // place and the event is not bound to it.
            bind(e, hit);
        } else if (s != 0 && s == e.signature) {
            bind(e, hit);
        } else {
            markUnresolved(e);
        }
        return;
    }
    const MapHit* hit = findEventHitByOnset(map, e);
    if (hit == nullptr) {
        markUnresolved(e);
        return;
    }
    bind(e, hit);
    if (renew) {
        const std::uint64_t s = laneSignature(map, *hit, features, count);
        if (s != 0) {
            e.signature = s;
            e.flags &= kClearedFlags;
        }
    } else {
        // Without a renewal the onset match is enough and the flag has done its work; later passes
        // go by distance and the stored signature.
        e.flags &= kClearedFlags;
    }
}

// Events change in place, but kind, lane, frame and sequence, which kind 6 reads from the others,
// are left alone, so their order in the list does not affect the result.
void resolveAllEvents(MapStateRecord& map, const std::array<std::vector<FrameFeature>, kLaneCount>& featuresPerLane) noexcept
{
    for (HitEditEvent& e : map.events) {
        // A lane out of range gets no features and is marked unresolved by applyHitEvent.
        const bool laneOk = e.lane < kLaneCount;
        const std::vector<FrameFeature>* f = laneOk ? &featuresPerLane[e.lane] : nullptr;
        applyHitEvent(map, e, f != nullptr ? f->data() : nullptr, f != nullptr ? f->size() : 0);
    }
}

}  // namespace kv6::map
