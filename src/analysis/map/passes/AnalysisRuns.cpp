#include "analysis/map/passes/AnalysisRuns.h"

#include "analysis/map/records/HitEvents.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/PreChainSource.h"

#include <algorithm>
#include <cmath>

namespace kv6::map {
namespace {

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

bool runLaneOk(int lane) noexcept { return lane >= 0 && lane < kLaneCount; }

bool inAnyRange(const Ranges& ranges, std::int64_t frame) noexcept
{
    for (const auto& [s, e] : ranges)
        if (frame >= s && frame < e)
            return true;
    return false;
}

// A run's profile record as the session keeps it.
LaneProfile toLaneProfile(const ReferenceTail& r)
{
    LaneProfile p;
    p.lane = r.lane;
    p.key = r.frame;
    p.variant = r.zero1;
    p.rate = r.rate;
    p.source = r.zero2;
    p.sequence = static_cast<std::uint64_t>(r.zero3);
    p.samples = r.samples;
    return p;
}

// The session's profile record of this lane, frame and variant 0, searched from the back.
const LaneProfile* findRecord(const LaneProfileList& list, int lane, std::int64_t frame) noexcept
{
    for (auto it = list.entries.rbegin(); it != list.entries.rend(); ++it)
        if (it->lane == lane && it->key == frame && it->variant == 0)
            return &*it;
    return nullptr;
}

LaneProfileList::Reference& slot0(MapSession& s, int lane)
{
    return s.laneProfiles.current[static_cast<std::size_t>(lane)][0];
}

// The profile samples of an id the store holds in its slot, whatever lane and frame it names.
const float* heldSamples(const ProfileStore& store, std::int32_t id) noexcept
{
    if (id == 0)
        return nullptr;
    const ProfileStore::Entry* e = store.entryOf(id);
    return e != nullptr && e->id == id ? store.samplesOf(id, e->lane, e->frame) : nullptr;
}

bool hasAudibleValue(const std::vector<float>& samples) noexcept
{
    return std::any_of(samples.begin(), samples.end(),
                       [](float v) { return std::isfinite(v) && std::fabs(v) > 1e-9f; });
}

// The last span that starts at or before f contains f and is settled.
bool inSettledSpan(const TaggedSpans& spans, std::int64_t f) noexcept
{
    const auto next = std::upper_bound(spans.begin(), spans.end(), f,
                                       [](std::int64_t v, const TaggedSpan& s) { return v < s.start; });
    if (next == spans.begin())
        return false;
    const TaggedSpan& s = *std::prev(next);
    return f < s.end && s.tag == SpanTag::Settled;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Span marks

void claimLaneSpans(LaneSpanSet& table, int lane, std::int64_t start, std::int64_t end)
{
    retagRange(table, lane, start, end, SpanTag::Unanalysed, SpanTag::Queued, 0);
    retagRange(table, lane, start, end, SpanTag::Stale, SpanTag::Queued, 0);
}

void settleLaneSpans(LaneSpanSet& table, int lane, std::int64_t start, std::int64_t end, std::int32_t generation)
{
    retagRange(table, lane, start, end, SpanTag::Queued, SpanTag::Settled, generation);
}

void clearStaleLaneSpans(LaneSpanSet& table, int lane, std::int64_t start, std::int64_t end)
{
    retagRange(table, lane, start, end, SpanTag::Stale, SpanTag::Unanalysed, 0);
}

void collectLaneSpanPieces(const LaneSpanSet& table, int lane, SpanTag mark, std::int64_t start, std::int64_t end,
                           Ranges& out)
{
    if (!runLaneOk(lane))
        return;
    // The lane's spans of the mark with touching ones joined, each cut to [start, end).
    for (const FrameSpan& span : MapSession::collectTaggedSpans(table, lane, mark)) {
        const std::int64_t s = std::max(span.start, start);
        const std::int64_t e = std::min(span.end, end);
        if (s < e)
            out.emplace_back(s, e);
    }
}

void collectLaneSpanPieces(const MapSession& session, int lane, SpanTag mark, std::int64_t start, std::int64_t end,
                           Ranges& out)
{
    collectLaneSpanPieces(session.spanSets[0], lane, mark, start, end, out);
}

LaneRangeRequest makeLaneRangeRequest(MapSession& session, int lane, std::int64_t end)
{
    LaneRangeRequest request;
    request.lane = static_cast<std::uint8_t>(lane);
    request.start = 0;
    request.end = end;
    collectLaneSpanPieces(session, lane, SpanTag::Unanalysed, 0, end, request.ranges);
    collectLaneSpanPieces(session, lane, SpanTag::Stale, 0, end, request.ranges);
    claimLaneSpans(session.spanSets[0], lane, 0, end);
    request.valid = true;
    return request;
}

void releaseLaneRanges(MapSession& session, const LaneRangeRequest& request)
{
    if (!request.valid || !runLaneOk(request.lane))
        return;
    LaneSpanSet& table = session.spanSets[0];
    for (const auto& [s, e] : request.ranges) {
        // Whatever the piece holds now (claimed, settled meanwhile or stale) ends Unanalysed.
        settleLaneSpans(table, request.lane, s, e, 0);
        SpanList scratch;
        cutLaneSpans(table, request.lane, s, e, &scratch);
        normalizeSpans(scratch);
        clearStaleLaneSpans(table, request.lane, s, e);
    }
}

void markLaneSpansStale(MapSession& session, int lane, std::int64_t end)
{
    cutLaneSpans(session.spanSets[0], lane, 0, end, nullptr);
}

void dropLaneProfiles(LaneProfileList& records, int lane, int variant, std::int64_t start, std::int64_t end)
{
    std::erase_if(records.entries, [&](const LaneProfile& p) {
        return p.lane == lane && p.variant == variant && p.key >= start && p.key < end;
    });
}

// ------------------------------------------------------------------------------------------------
// The run

std::int64_t runStoreCapacity(bool hitListOnly, std::size_t hitFrames, std::int64_t byteBudget) noexcept
{
    if (hitListOnly)
        return hitFrames == 0 ? 0 : static_cast<std::int64_t>(hitFrames) + 1;
    return std::max<std::int64_t>(1, byteBudget / kProfileBytes);
}

bool runAnalysisPass(PcmSource& source, std::uint8_t lane, const StandaloneSnapshot& settings, bool hitListOnly,
                     std::int64_t byteBudget, const std::atomic<bool>* cancel, ara::AnalysisRunResult& result,
                     const std::function<void(double)>* progress)
{
    const std::int64_t capacity = runStoreCapacity(hitListOnly, settings.profilePositions.size(), byteBudget);
    if (capacity > 0)
        result.profiles = std::make_unique<ProfileStore>(static_cast<std::uint64_t>(capacity));

    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    const ScanProgress adapter = [cancelled, progress](double fraction) {
        if (progress != nullptr && *progress)
            (*progress)(fraction);
        return !cancelled();
    };

    // The scan's copy: the hit-list flag and whether reference profiles are collected.
    LaneScanSettings run = settings;
    run.skipProfiles = hitListOnly ? 1 : 0;
    run.collectTails = (!settings.profilePositions.empty() || !hitListOnly) ? 1 : 0;

    // Through the lane's input section (gate, pre-EQ, pre-shaper), as the live
    // lane, the lane's stage runs and a re-detect hear it.
    LaneScanResult output;
    if (!cancelled())
        scanWithPreChain(output, source, lane, run, result.profiles.get(), adapter);
    else
        output.cancelled = 1;
    result.output = std::move(output);
    if (hitListOnly)
        result.output.hits.clear();

    // A scan that refused its settings did not run to its end either.
    if (result.output.cancelled != 0 || result.output.refused != nullptr || cancelled()) {
        result.cancelled = true;
        result.profiles.reset();
        return false;
    }
    return true;
}

// ------------------------------------------------------------------------------------------------
// The commit

void copyRunCurve(MapSession& session, int lane, const LaneScanResult& output)
{
    if (!runLaneOk(lane))
        return;
    auto& curve = session.featureSets[0].features[static_cast<std::size_t>(lane)];
    auto& bands = session.featureSets[0].levels[static_cast<std::size_t>(lane)];
    const std::size_t n = output.frames.size();
    for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(0, output.firstFrame)); i < n; ++i) {
        if (curve.size() <= i)
            curve.resize(i + 1);
        curve[i] = output.frames[i];
        if (output.frameLevels.size() >= (i + 1) * 16) {
            if (bands.size() < (i + 1) * 16)
                bands.resize((i + 1) * 16);
            for (std::size_t k = 0; k < 16; ++k)
                bands[i * 16 + k] = static_cast<std::int16_t>(output.frameLevels[i * 16 + k]);
        }
    }
}

namespace {
// A run whose detector reports no onset leaves its hits at the end of their
// windows; a hit that arrives with its profile gets the onset the session
// measures for a hit that gains one (earliest first: each search starts after
// the previous hit's onset), so it is placed where it starts.
void measureCommittedOnsets(MapSession& session, int lane, const Ranges& ranges)
{
    if (session.enabled != 1)
        return;
    LaneHits& hits = session.mapStates[0].lanes[static_cast<std::size_t>(lane)];
    for (MapHit& h : hits.hits) {
        if (knownOnset(h.onsetIndex) || !inAnyRange(ranges, h.frame))
            continue;
        measureHitOnset(session, lane, h);
        if (knownOnset(h.onsetIndex))
            hits.onsets[h.frame] = h.onsetIndex;
    }
}
}  // namespace

void commitAnalysisResult(MapSession& session, int lane, const LaneScanResult& output, const LaneRangeRequest& request,
                          std::int32_t generation, const ProfileStore* runProfiles)
{
    if (!runLaneOk(lane) || !request.valid)
        return;
    const Ranges& ranges = request.ranges;

    // 1-2: the curve and its coverage.
    copyRunCurve(session, lane, output);
    addLaneSpan(session.featureSets[0], lane, output.firstFrame, static_cast<std::int64_t>(output.frames.size()));
    ++session.commitCounter;

    // 3: the ranges' old profile records and representative slot go.
    for (const auto& [s, e] : ranges) {
        dropLaneProfiles(session.laneProfiles, lane, 0, s, e);
        ++session.profileRevision;
        LaneProfileList::Reference& slot = slot0(session, lane);
        if (slot.valid == 1 && slot.key >= s && slot.key < e)
            slot = LaneProfileList::Reference{};
    }

    // 4: the run's profile records inside the ranges (whatever lane they name).
    if (!ranges.empty())
        for (const ReferenceTail& r : output.tails)
            if (inAnyRange(ranges, r.frame))
                storeLaneProfile(session.laneProfiles, toLaneProfile(r));

    // 5: the representative slot from the first record inside the ranges.
    const auto first = std::find_if(output.tails.begin(), output.tails.end(),
                                    [&](const ReferenceTail& r) { return inAnyRange(ranges, r.frame); });
    if (first != output.tails.end()) {
        const std::int64_t frame = first->frame;
        float strength = 0.0f;
        for (const MapHit& h : output.hits)
            if (h.frame == frame) {
                strength = h.level;
                break;
            }
        LaneProfileList::Reference& slot = slot0(session, lane);
        if (findRecord(session.laneProfiles, lane, frame) != nullptr && (slot.valid != 1 || strength > slot.score)) {
            slot = LaneProfileList::Reference{1, frame, generation, strength};
            session.logLaneEvent(lane, 0, 0);
        }
    }

    // 6: the hits inside the ranges, their profiles moved into the session's store.
    std::vector<MapHit> prepared;
    if (!output.hits.empty() && !ranges.empty()) {
        for (const MapHit& h : output.hits) {
            if (!inAnyRange(ranges, h.frame))
                continue;
            MapHit copy = h;
            copy.lane = static_cast<std::uint8_t>(lane);
            copy.revision = generation;
            if (runProfiles == nullptr) {
                copy.profileId = 0;
            } else if (copy.profileId != 0) {
                if (const float* samples = heldSamples(*runProfiles, copy.profileId)) {
                    copy.profileId = session.profileStore.add(lane, copy.frame, samples);
                } else {
                    // The run's ring overwrote it: a later fill gives the hit a profile.
                    copy.profileId = 0;
                    copy.flags = static_cast<std::uint8_t>(copy.flags | kHitProfileStale);
                }
            }
            prepared.push_back(copy);
        }
    }

    // 7: splice each range; the user's events there are bound again.
    MapStateRecord& map = session.mapStates[0];
    for (const auto& [s, e] : ranges) {
        std::vector<MapHit> inRange;
        for (const MapHit& h : prepared)
            if (h.frame >= s && h.frame < e)
                inRange.push_back(h);
        spliceLaneHits(map, lane, inRange.data(), inRange.size(), generation, s, e);
        for (HitEditEvent& ev : map.events)
            if (ev.unresolved == 1 && ev.lane == lane && ev.frame >= s && ev.frame < e)
                ev.unresolved = 0;
    }
    measureCommittedOnsets(session, lane, ranges);

    // 8: every claimed span of [start, end) is settled, whichever request claimed it.
    settleLaneSpans(session.spanSets[0], lane, request.start, request.end, generation);
}

int attachRunProfiles(MapSession& session, int lane, const LaneScanResult& output, const ProfileStore* runProfiles)
{
    if (!runLaneOk(lane) || runProfiles == nullptr)
        return 0;
    const auto l = static_cast<std::size_t>(lane);
    std::vector<MapHit>& hits = session.mapStates[0].lanes[l].hits;

    // 1: records of committed hits the session has none for.
    for (const ReferenceTail& r : output.tails) {
        if (r.lane != lane || r.zero1 != 0 || findHit(hits, r.frame) == nullptr)
            continue;
        if (findRecord(session.laneProfiles, lane, r.frame) == nullptr)
            storeLaneProfile(session.laneProfiles, toLaneProfile(r));
    }

    // 2: the representative slot, only while unset.
    if (slot0(session, lane).valid != 1) {
        const LaneSpanSet& table = session.spanSets[0];
        const ReferenceTail* best = nullptr;
        const MapHit* bestHit = nullptr;
        for (const ReferenceTail& r : output.tails) {
            if (r.lane != lane || r.zero1 != 0 || r.zero2 != 0 || r.rate <= 0
                || r.samples.size() < static_cast<std::size_t>(kProfileLength))
                continue;
            const MapHit* h = findHit(hits, r.frame);
            if (h == nullptr || r.frame < 0 || r.frame >= table.length || !inSettledSpan(table.spans[l], r.frame)
                || !hasAudibleValue(r.samples))
                continue;
            if (bestHit == nullptr || h->level > bestHit->level) {
                best = &r;
                bestHit = h;
            }
        }
        if (best != nullptr) {
            storeLaneProfile(session.laneProfiles, toLaneProfile(*best));
            LaneProfileList::Reference& slot = slot0(session, lane);
            if (findRecord(session.laneProfiles, lane, best->frame) != nullptr
                && (slot.valid != 1 || bestHit->level > slot.score)) {
                slot = LaneProfileList::Reference{1, best->frame, bestHit->revision, bestHit->level};
                session.logLaneEvent(lane, 0, 5);
            }
        }
    }

    // 3: links into the session's store.
    int attached = 0;
    for (const ProfileRef& link : output.profiles) {
        if (link.id == 0 || !runProfiles->isValid(link.id, lane, link.frame))
            continue;
        const MapHit* h = findHit(hits, link.frame);
        if (h == nullptr || (h->profileId != 0 && session.profileStore.isValid(h->profileId, lane, h->frame)))
            continue;
        const std::int32_t id = session.profileStore.add(lane, link.frame, runProfiles->samplesOf(link.id, lane, link.frame));
        attached += attachProfileToHit(session, lane, link.frame, id);
    }
    if (attached > 0)
        ++session.commitCounter;
    return attached;
}

// ------------------------------------------------------------------------------------------------
// A new track

void MapSession::resetForNewTrack()
{
    // 1-3: the second representative slots and the records of other variants.
    for (int lane = 0; lane < kLaneCount; ++lane) {
        LaneProfileList::Reference& slot = laneProfiles.current[static_cast<std::size_t>(lane)][1];
        if (slot.valid == 1) {
            slot = LaneProfileList::Reference{};
            logLaneEvent(lane, 1, 4);
        }
    }
    std::erase_if(laneProfiles.entries, [](const LaneProfile& p) { return p.variant != 0; });
    for (int lane = 0; lane < kLaneCount; ++lane) {
        laneProfiles.current[static_cast<std::size_t>(lane)][1] = LaneProfileList::Reference{};
        laneProfiles.pinned[static_cast<std::size_t>(lane)] = LaneProfileList::Pinned{};
        pendingProfiles[static_cast<std::size_t>(lane)].clear();
        attachedProfileCounts[static_cast<std::size_t>(lane)] = 0;
        droppedHitCounts[static_cast<std::size_t>(lane)] = 0;
        droppedBlockCounts[static_cast<std::size_t>(lane)] = 0;
    }
    ++profileRevision;

    // 4: the processor's lane index maps.
    clearLaneIndexMaps();

    // 5: the edits and the lanes' hits and curves of the old track.
    for (MapStateRecord& state : mapStates) {
        state.events.clear();
        for (LaneHits& lane : state.lanes) {
            lane.hits.clear();
            lane.onsets.clear();
        }
        state.lanePresent.fill(1);
    }
    for (LaneFeatureSet& set : featureSets)
        for (int lane = 0; lane < kLaneCount; ++lane) {
            set.features[static_cast<std::size_t>(lane)].clear();
            set.levels[static_cast<std::size_t>(lane)].clear();
            set.covered[static_cast<std::size_t>(lane)].clear();
        }
    for (auto& frames : removedHitFrames)
        frames.clear();
    lastLoggedBinding.clear();
    ++editCounter;
    trackSource = TrackSource{};
    sourceRestored = 0;

    // 6: the second span set, unbounded and not analysed.
    resetSpanSet(spanSets[1], kUnknownLength);
    for (auto& pending : pendingSpans)
        pending.clear();

    // 7: the lanes' feed indexes, captures and stored results.
    resetLaneIndexes();
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        captures[l].clear();
        attachedCaptures[l].clear();
        parkedCaptures[l].clear();
        hitSources[l].clear();
        laneMaps[l].clear();
        liveCandidates[l].clear();
        storedResults[l] = LaneStoredResults{};
    }

    // 8.
    ++commitCounter;
}

}  // namespace kv6::map
