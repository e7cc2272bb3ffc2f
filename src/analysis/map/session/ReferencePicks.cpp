/*
 * Chooses for a lane the hit that serves as its reference, and lists further map hits that would
 * beat that choice. pickReferenceHit ranks a lane's hits by class, then by level, and writes the
 * winner to laneProfiles.current only when it beats the standing pick. refreshStopPicks runs it
 * over the committed map and then empties the pinned lists; refreshMapCandidates fills those lists
 * by comparing stored profiles with the standing picks. Picks therefore have to be settled before
 * the candidates are computed, and a later refreshStopPicks discards the candidates again.
 */
#include "analysis/map/session/ReferencePicks.h"

#include "analysis/map/session/MapSession.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>

namespace kv6::map {
namespace {

constexpr std::size_t kPickVariants = 2;
constexpr int kStopPickReason = 2;
// A pick's variant names the map state it comes from: 0 the live hits, 1 the
// committed map (the live side's commits, with its span set and revision).
constexpr std::size_t kMapSetState = 1;
constexpr std::size_t pickSetOf(int variant) noexcept { return variant == 1 ? kMapSetState : 0; }

bool removedByUser(const MapHit& h) noexcept { return (h.flags & kHitRemovedByUser) != 0; }

// The newest stored profile of the lane at `key` whose variant passes `variantOk`.
template <class VariantOk>
const LaneProfile* newestProfile(const LaneProfileList& list, int lane, std::int64_t key, VariantOk variantOk) noexcept
{
    // Walking backwards relies on newer entries standing nearer the end of the list.
    for (auto it = list.entries.rbegin(); it != list.entries.rend(); ++it)
        if (it->lane == lane && it->key == key && variantOk(it->variant))
            return &*it;
    return nullptr;
}

const LaneProfile* newestProfile(const LaneProfileList& list, int lane, std::int64_t key, int variant) noexcept
{
    return newestProfile(list, lane, key, [variant](std::uint8_t v) { return v == variant; });
}

// Accepts every variant but 0, where the overload above wants one exact variant. The pointer
// reaches into the list, so it must not be used after the list is changed.
const LaneProfile* newestMapProfile(const LaneProfileList& list, int lane, std::int64_t key) noexcept
{
    return newestProfile(list, lane, key, [](std::uint8_t v) { return v != 0; });
}

}  // namespace

PickSpacing pickSpacing(std::int32_t frameRate) noexcept
{
    const double r = frameRate < 1 ? 1.0 : static_cast<double>(frameRate);
    // A rate of 48000 gives a gap of 7200 and a tolerance of 1920 frames. Fractions are cut off,
    // so a rate of 1 or less gives 0 for both.
    return PickSpacing{static_cast<std::int64_t>(0.15 * r), static_cast<std::int64_t>(0.04 * r)};
}

bool isIsolatedHit(const std::vector<MapHit>& hits, std::int64_t frame, std::int64_t gap,
                   std::int64_t tolerance) noexcept
{
    return hitHasClearance(hits.data(), hits.data() + hits.size(), frame, gap, tolerance);
}

std::uint8_t pitchBit(bool pitchCheck, int lane, float pitch, float referencePitch) noexcept
{
    if (!pitchCheck)
        return 0;
    // Twelve times the base-2 logarithm of the ratio is the distance in semitones: 108 against 100
    // is about 1.33 and returns 0, 110 against 100 is about 1.65 and returns 1. Callers prefer the
    // higher value, so a toms hit close to the reference pitch ranks lower. The tests above 0 keep
    // the logarithm defined.
    if (lane == kTomsLane && pitch > 0.0f && referencePitch > 0.0f &&
        std::fabs(12.0 * std::log2(static_cast<double>(pitch) / static_cast<double>(referencePitch))) <= 1.5)
        return 0;
    return 1;
}

// Returns true only when a new pick was written, which is what callers log on. An equally strong
// hit of the same class does not replace the standing pick, so repeated calls on unchanged data
// report nothing.
bool MapSession::pickReferenceHit(int lane, int variant, std::int32_t generation)
{
    if (lane < 0 || lane >= kLaneCount || variant < 0 || variant >= static_cast<int>(kPickVariants))
        return false;
    const auto l = static_cast<std::size_t>(lane);
    const MapStateRecord& set = mapStates[pickSetOf(variant)];
    const PickSpacing spacing = pickSpacing(set.rate);
    const std::vector<MapHit>* hits = &set.lanes[l].hits;
    std::vector<MapHit> kept;
    // The binary search needs pickExcludedFrames sorted. Excluded hits leave the list before the
    // isolation test and so do not count as neighbours, whereas hits removed by the user are
    // skipped later and still crowd those around them.
    if (variant == 0 && !pickExcludedFrames[l].empty()) {
        const std::vector<std::int64_t>& excluded = pickExcludedFrames[l];
        kept.reserve(hits->size());
        for (const MapHit& h : *hits)
            if (!std::binary_search(excluded.begin(), excluded.end(), h.frame))
                kept.push_back(h);
        hits = &kept;
    }
    // These three switches act on the committed map alone. For variant 0 every class below is 0
    // and the level decides.
    const bool skipRemoved = variant == 1 && skipRemovedHits == 1;
    const bool ranking = variant == 1 && isolationRanking == 1;
    const bool checkPitch = variant == 1 && pitchCheck == 1;

    const MapHit* best = nullptr;
    const LaneProfile* bestSource = nullptr;
    int bestClass = -1;
    for (const MapHit& h : *hits) {
        const bool isolated = isIsolatedHit(*hits, h.frame, spacing.gap, spacing.tolerance);
        if ((!isolated && !ranking) || (skipRemoved && removedByUser(h)))
            continue;
        const LaneProfile* source = nullptr;
        // A map hit without its own profile may borrow one when skipRemoved is on: its frame is
        // translated to the linked live frame, and the newest nonzero-variant profile stored there
        // becomes the source.
        if (newestProfile(laneProfiles, lane, h.frame, variant) == nullptr) {
            if (!skipRemoved)
                continue;
            const auto link = liveFrameByMapFrame(lane).find(h.frame);
            if (link == liveFrameByMapFrame(lane).end())
                continue;
            source = newestMapProfile(laneProfiles, lane, link->second);
            if (source == nullptr)
                continue;
        }
        // Isolation weighs 2 and pitch 1, so with ranking an isolated hit of class 2 beats a
        // crowded one of class 1 whatever their levels. On equal class and level the hit found
        // first stays.
        const int c = pitchBit(checkPitch, lane, h.measure, referencePitch) + ((isolated && ranking) ? 2 : 0);
        if (best == nullptr || c > bestClass || (c == bestClass && h.level > best->level)) {
            best = &h;
            bestSource = source;
            bestClass = c;
        }
    }
    if (best == nullptr)
        return false;

    LaneProfileList::Reference& pick = laneProfiles.current[l][static_cast<std::size_t>(variant)];
    const MapHit b = *best;
    // The source is copied before the store reorders the list it lives in.
    const auto storeSource = [this, &b, bestSource] {
        if (bestSource == nullptr)
            return;
        LaneProfile copy = *bestSource;
        // Keyed by the map hit's frame, so that the lookup by b.frame below can find the copy.
        copy.key = b.frame;
        storeLaneProfile(laneProfiles, std::move(copy));
    };
    if (!checkPitch && !ranking) {
        // Compared before storing, so that a profile is not copied for a hit too weak to take the
        // pick.
        if (bestSource != nullptr) {
            if (pick.valid == 1 && !(b.level > pick.score))
                return false;
            storeSource();
        }
    } else if (pick.valid == 1) {
        const std::vector<MapHit>& mapHits = mapStates[kMapSetState].lanes[l].hits;
        const MapHit* current = findHit(mapHits, pick.key);
        // The standing pick is classed anew against the present map, as its neighbours may have
        // changed since it was chosen. If its hit is gone, it counts as pitch bit 1 while the
        // check is on.
        int currentClass = current != nullptr ? pitchBit(checkPitch, lane, current->measure, referencePitch)
                                              : (checkPitch ? 1 : 0);
        if (ranking && isIsolatedHit(mapHits, pick.key, spacing.gap, spacing.tolerance))
            currentClass += 2;
        if (!(currentClass < bestClass || (currentClass == bestClass && pick.score < b.level)))
            return false;
        storeSource();
        // Clears the old score, which would block a better class at a lower level: a class 3 hit
        // at 0.5 replaces a class 1 pick at 0.9, although 0.5 fails against 0.9 in the test below.
        pick = LaneProfileList::Reference{};
    } else {
        storeSource();
    }

    // A pick must rest on a stored profile of its own variant, and a borrowed copy keeps the
    // variant of its source, so the store is asked again.
    if (newestProfile(laneProfiles, lane, b.frame, variant) != nullptr && (pick.valid != 1 || b.level > pick.score)) {
        pick = LaneProfileList::Reference{1, b.frame, generation, b.level};
        return true;
    }
    return false;
}

void MapSession::logLaneEvent(int lane, int variant, int reason)
{
    if (!analysisLogSink || lane < 0 || lane >= kLaneCount || variant < 0 || variant >= static_cast<int>(kPickVariants))
        return;
    const LaneProfileList::Reference& pick =
        laneProfiles.current[static_cast<std::size_t>(lane)][static_cast<std::size_t>(variant)];
    const bool valid = pick.valid == 1;
    diag::EventValues v;
    v.add(lane).add(variant).add(valid ? pick.key : -1).add(valid ? pick.value : -1).add(reason);
    analysisLogSink(diag::formatEvent(kLanePickEvent, v));
}

void MapSession::refreshStopPicks(const std::array<std::uint8_t, kLaneCount>& stopMarkers, bool fromMap)
{
    for (int lane = 0; lane < kLaneCount; ++lane) {
        // With fromMap every lane is picked again; otherwise a lane needs both its stop marker and
        // skipRemovedHits.
        if (!fromMap && (skipRemovedHits != 1 || stopMarkers[static_cast<std::size_t>(lane)] == 0))
            continue;
        if (pickReferenceHit(lane, 1, mapStates[kMapSetState].revision))
            logLaneEvent(lane, 1, kStopPickReason);
    }
    clearLaneIndexMaps();
    for (LaneProfileList::Pinned& candidates : laneProfiles.pinned)
        candidates.count = 0;
}

void MapSession::refreshMapCandidates()
{
    struct Pair {
        bool set = false;
        std::int64_t frame = 0;
        float strength = 0.0f;
    };
    const bool checkPitch = pitchCheck == 1;
    const bool ranking = isolationRanking == 1;
    const PickSpacing spacing = pickSpacing(mapStates[kMapSetState].rate);
    for (int w = 0; w < kLaneCount; ++w) {
        const auto l = static_cast<std::size_t>(w);
        const std::vector<MapHit>& mapHits = mapStates[kMapSetState].lanes[l].hits;
        const LaneProfileList::Reference& pick = laneProfiles.current[l][1];
        // Without pitch check and ranking, crowded hits are skipped and the pitch bit is 0, so
        // each candidate has class 2; starting the pick at 2 leaves the decision to the level.
        int pickClass = 2;
        if (pick.valid == 1 && (checkPitch || ranking)) {
            const MapHit* h = findHit(mapHits, pick.key);
            pickClass = 2 + (h != nullptr ? pitchBit(checkPitch, w, h->measure, referencePitch) : (checkPitch ? 1 : 0));
            if (ranking && !isIsolatedHit(mapHits, pick.key, spacing.gap, spacing.tolerance))
                pickClass -= 2;
        }

        std::array<std::array<Pair, 2>, 4> classes{};
        for (const LaneProfile& e : laneProfiles.entries) {
            if (e.lane != w || e.variant != 1 || e.source != 1)
                continue;
            const MapHit* h = findHit(mapHits, e.key);
            // A profile may be stored under a live frame that has no map hit. It then stands for
            // the linked map hit, unless that map frame already has a map profile of its own.
            if (h == nullptr && skipRemovedHits == 1) {
                const auto link = mapFrameByLiveFrame(w).find(e.key);
                if (link != mapFrameByLiveFrame(w).end() && newestMapProfile(laneProfiles, w, link->second) == nullptr)
                    h = findHit(mapHits, link->second);
            }
            if (h == nullptr)
                continue;
            const bool isolated = isIsolatedHit(mapHits, h->frame, spacing.gap, spacing.tolerance);
            if ((!isolated && !ranking) || (removedByUser(*h) && skipRemovedHits == 1))
                continue;
            const int c = pitchBit(checkPitch, w, h->measure, referencePitch) + (isolated ? 2 : 0);
            // Against a pick of class 2 and score 0.6, a class 2 hit at 0.6 is dropped while a
            // class 3 hit at 0.1 stays.
            if (pick.valid == 1 && !(c > pickClass || (c == pickClass && h->level > pick.score)))
                continue;
            std::array<Pair, 2>& pairs = classes[static_cast<std::size_t>(c)];
            const Pair entry{true, e.key, h->level};
            // Keeps the two strongest of a class: levels 0.4, 0.9, 0.6 in turn leave 0.9 and 0.6.
            if (!pairs[0].set || pairs[0].strength < h->level) {
                pairs[1] = pairs[0];
                pairs[0] = entry;
            } else if (!pairs[1].set || pairs[1].strength < h->level) {
                pairs[1] = entry;
            }
        }

        const auto holds = [&classes](std::size_t c) { return classes[c][0].set || classes[c][1].set; };
        // Crowded hits (classes 0 and 1) are listed only when no isolated one was found. The list
        // runs from the lower class to the higher, strongest first within each.
        const std::size_t low = holds(2) || holds(3) ? 2 : 0;
        LaneProfileList::Pinned& out = laneProfiles.pinned[l];
        out.count = 0;
        for (std::size_t c = low; c < low + 2; ++c)
            for (const Pair& p : classes[c])
                if (p.set && out.count < static_cast<std::int32_t>(out.keys.size()))
                    out.keys[static_cast<std::size_t>(out.count++)] = p.frame;
    }
}

}  // namespace kv6::map
