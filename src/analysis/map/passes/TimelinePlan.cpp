#include "analysis/map/passes/TimelinePlan.h"

#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/records/HitEvents.h"
#include "analysis/map/session/MapSession.h"

#include <algorithm>
#include <limits>

namespace kv6::ara {
namespace {

using map::MapSession;
using map::kLaneCount;

bool planLaneOn(const MapSession& session, int lane) noexcept
{
    return session.spanSets[0].laneEnabled[static_cast<std::size_t>(lane)] == 1;
}

std::vector<SampleRange> sortedGaps(const std::vector<SampleRange>& gaps)
{
    std::vector<SampleRange> out;
    for (const SampleRange& g : gaps)
        if (g.start < g.end)
            out.push_back(g);
    std::stable_sort(out.begin(), out.end(), [](const SampleRange& a, const SampleRange& b) { return a.start < b.start; });
    return out;
}

// Clears what lane k holds of [s, u): its onset entries, its hits and the
// user's events there (stale ranges only), the analysis blocks and their
// coverage, variant-0 profile records and a representative slot inside.
void clearPlanRange(ClearReport& report, MapSession& session, int k, std::int64_t s, std::int64_t u,
                    std::int32_t generation, bool stale)
{
    const auto l = static_cast<std::size_t>(k);
    map::MapStateRecord& first = session.mapStates[0];
    map::LaneHits& lane = first.lanes[l];

    // 1: the lane's per-frame onset entries.
    for (auto it = lane.onsets.lower_bound(s); it != lane.onsets.end() && it->first < u;)
        it = lane.onsets.erase(it);

    // 2: hits and the user's events.
    if (stale) {
        const std::int64_t inside = std::count_if(lane.hits.begin(), lane.hits.end(),
                                                  [&](const map::MapHit& h) { return h.frame >= s && h.frame < u; });
        if (inside > 0) {
            map::spliceLaneHits(first, k, nullptr, 0, generation, s, u);
            report.hitsRemoved += inside;
        }
        for (map::HitEditEvent& ev : first.events)
            if (ev.unresolved == 0 && ev.lane == k && ev.frame >= s && ev.frame < u) {
                ev.unresolved = 1;
                ++report.eventsRebound;
            }
    }

    // 3-5: the analysis blocks of F samples each and their coverage.
    const std::int64_t f = std::max<std::int64_t>(session.analysisFactor, 1) * 256;
    const std::int64_t firstBlock = std::max<std::int64_t>(s, 0) / f;
    const std::int64_t endBlock = u > std::numeric_limits<std::int64_t>::max() - (f - 1)
                                      ? std::numeric_limits<std::int64_t>::max() / f
                                      : (u + f - 1) / f;
    map::LaneFeatureSet& blocks = session.featureSets[0];
    auto& features = blocks.features[l];
    auto& bands = blocks.levels[l];
    for (std::int64_t b = firstBlock; b < endBlock; ++b) {
        const auto i = static_cast<std::size_t>(b);
        if (i >= features.size() && (i + 1) * 16 > bands.size())
            break;
        if (i < features.size())
            features[i] = map::FrameFeature{};
        if ((i + 1) * 16 <= bands.size())
            std::fill_n(bands.begin() + static_cast<std::ptrdiff_t>(i * 16), 16, std::int16_t{0});
    }
    map::removeLaneSpan(blocks, k, firstBlock, endBlock);
    if (stale && endBlock >= static_cast<std::int64_t>(features.size())) {
        const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(firstBlock, 0));
        if (features.size() > keep)
            features.resize(keep);
        if (bands.size() > keep * 16)
            bands.resize(keep * 16);
    }

    // 6: the variant-0 profile records.
    map::dropLaneProfiles(session.laneProfiles, k, 0, s, u);
    ++session.profileRecordChanges;

    // 7: the representative slot.
    map::LaneProfileList::Reference& slot = session.laneProfiles.current[l][0];
    if (slot.valid == 1 && slot.key >= s && slot.key < u) {
        slot = map::LaneProfileList::Reference{};
        session.logLaneEvent(k, 0, 0);
    }
}

}  // namespace

std::vector<SampleRange> mergedRanges(std::vector<SampleRange> ranges)
{
    std::erase_if(ranges, [](const SampleRange& r) { return r.start >= r.end; });
    std::sort(ranges.begin(), ranges.end(), [](const SampleRange& a, const SampleRange& b) { return a.start < b.start; });
    std::vector<SampleRange> out;
    for (const SampleRange& r : ranges) {
        if (!out.empty() && r.start <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

void invalidateRanges(MapSession& session, std::vector<SampleRange> ranges)
{
    ranges = mergedRanges(std::move(ranges));
    if (ranges.empty())
        return;
    // The document's analysis is committed to map state 0 (with span set 0
    // and feature set 0) and the engines play it from there outside Kit
    // mode, so its hits are the ones that no longer match the audio. Map
    // state 1 holds the edited map and its events; it keeps them.
    map::MapStateRecord& first = session.mapStates[0];
    ClearReport report;
    for (int k = 0; k < kLaneCount; ++k) {
        std::erase_if(first.lanes[static_cast<std::size_t>(k)].hits, [&](const map::MapHit& h) {
            return std::any_of(ranges.begin(), ranges.end(),
                               [&](const SampleRange& r) { return h.frame >= r.start && h.frame < r.end; });
        });
        for (const SampleRange& r : ranges) {
            clearPlanRange(report, session, k, r.start, r.end, 0, false);
            for (const map::SpanTag from : {map::SpanTag::Queued, map::SpanTag::Settled, map::SpanTag::Stale})
                map::retagRange(session.spanSets[0], k, r.start, r.end, from, map::SpanTag::Unanalysed, 0);
        }
        // Windows analysed there wait for a commit that no longer holds.
        map::SpanList kept;
        for (map::FrameSpan sp : session.spanSets[0].pending[static_cast<std::size_t>(k)]) {
            for (const SampleRange& r : ranges) {
                if (r.end <= sp.start || r.start >= sp.end)
                    continue;
                if (r.start > sp.start)
                    kept.push_back({sp.start, r.start});
                sp.start = std::min(sp.end, r.end);
            }
            if (sp.start < sp.end)
                kept.push_back(sp);
        }
        session.spanSets[0].pending[static_cast<std::size_t>(k)] = std::move(kept);
    }
    if (!first.events.empty())
        map::resolveAllEvents(first, session.featureSets[0].features);
    ++session.commitCounter;
}

void installTimelineGaps(MapSession& session, std::vector<SampleRange> gaps)
{
    session.gapRanges.clear();
    for (const SampleRange& g : sortedGaps(gaps))
        session.gapRanges.push_back({g.start, g.end});
}

void applyTimelinePlan(ClearReport& report, MapSession& session, const AraTimelinePlan& plan, std::int32_t generation)
{
    report = ClearReport{};
    installTimelineGaps(session, plan.gaps);
    map::MapStateRecord& first = session.mapStates[0];

    // 2: how far the map's content reaches.
    std::int64_t c = std::max<std::int64_t>(plan.length, 0);
    if (first.length != map::kUnknownLength && first.length > c)
        c = first.length;
    for (int k = 0; k < kLaneCount; ++k) {
        if (!planLaneOn(session, k))
            continue;
        const map::LaneHits& lane = first.lanes[static_cast<std::size_t>(k)];
        if (!lane.hits.empty())
            c = std::max(c, lane.hits.back().frame + 1);
        if (!lane.onsets.empty())
            c = std::max(c, lane.onsets.rbegin()->first + 1);
    }
    for (const map::HitEditEvent& ev : first.events)
        if (ev.unresolved == 0 && ev.lane < kLaneCount && planLaneOn(session, ev.lane))
            c = std::max(c, ev.frame + 1);
    report.effectiveLength = c;

    // 3: everything outside the lane's pieces and the gaps is stale.
    if (c > 0) {
        for (int k = 0; k < kLaneCount; ++k) {
            if (!planLaneOn(session, k))
                continue;
            std::vector<SampleRange> covered;
            for (const AraTimelinePlan::Segment& seg : plan.segments)
                if (seg.lane == k && seg.pieceStart < seg.pieceEnd)
                    covered.push_back({seg.pieceStart, seg.pieceEnd});
            covered.insert(covered.end(), plan.gaps.begin(), plan.gaps.end());
            std::int64_t at = 0;
            std::vector<SampleRange> stale;
            for (const SampleRange& r : mergedRanges(std::move(covered))) {
                if (r.start > at)
                    stale.push_back({at, std::min(r.start, c)});
                at = std::max(at, r.end);
                if (at >= c)
                    break;
            }
            if (at < c)
                stale.push_back({at, c});
            for (const SampleRange& r : stale) {
                if (r.start >= r.end)
                    continue;
                clearPlanRange(report, session, k, r.start, r.end, generation, true);
                ++report.staleRanges;
            }
        }
    }
    if (report.staleRanges > 0)
        ++session.commitCounter;

    // 5: the gaps hold nothing to analyse.
    const std::vector<SampleRange> gaps = sortedGaps(plan.gaps);
    if (gaps.empty())
        return;
    for (int k = 0; k < kLaneCount; ++k) {
        if (!planLaneOn(session, k))
            continue;
        std::vector<map::MapHit>& hits = first.lanes[static_cast<std::size_t>(k)].hits;
        const std::size_t before = hits.size();
        std::erase_if(hits, [&](const map::MapHit& h) {
            return std::any_of(gaps.begin(), gaps.end(),
                               [&](const SampleRange& g) { return h.frame >= g.start && h.frame < g.end; });
        });
        report.gapHitsRemoved += static_cast<std::int64_t>(before - hits.size());
    }
    for (const SampleRange& g : gaps)
        for (int k = 0; k < kLaneCount; ++k) {
            if (!planLaneOn(session, k))
                continue;
            clearPlanRange(report, session, k, g.start, g.end, generation, false);
            ++report.gapsCleared;
        }
    if (report.gapsCleared > 0)
        ++session.commitCounter;
}

void settlePassGaps(MapSession& session, const SampleRange* gaps, std::size_t count, std::int32_t generation)
{
    const std::vector<SampleRange> copy(gaps, gaps + (gaps != nullptr ? count : 0));
    installTimelineGaps(session, copy);
    map::LaneSpanSet& table = session.spanSets[0];
    for (const SampleRange& g : copy) {
        if (g.start >= g.end)
            continue;
        for (int k = 0; k < kLaneCount; ++k) {
            if (!planLaneOn(session, k))
                continue;
            std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
            map::collectLaneSpanPieces(table, k, map::SpanTag::Unanalysed, g.start, g.end, pieces);
            map::collectLaneSpanPieces(table, k, map::SpanTag::Stale, g.start, g.end, pieces);
            map::claimLaneSpans(table, k, g.start, g.end);
            for (const auto& [s, e] : pieces)
                map::spliceLaneHits(session.mapStates[0], k, nullptr, 0, generation, s, e);
            map::settleLaneSpans(table, k, g.start, g.end, generation);
        }
    }
}

}  // namespace kv6::ara

namespace kv6::map {

void resetLaneRanges(LaneSpanSet& table, std::int64_t length)
{
    resetSpanSet(table, length > 0 ? length : kUnknownLength);
}

}  // namespace kv6::map
