/*
 * Turns detector triggers into MIDI export hits, either from an analysis the caller already has or
 * from one run here over the committed map. Each trigger is copied field by field, and a hit that
 * was not added by hand also gets a delay worked out from its onset index in the map. The fresh
 * path builds an analysis, clears the output and then appends through the same reader, so both
 * paths give hits of one form.
 */
#include "audio/detect/ExportHits.h"

#include "audio/detect/DetectorBuild.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace kv6::detect {
namespace {

constexpr std::int32_t kLastStep = map::kProfileLength - 1;

midi::AnalysedExportHit exportHitOf(const map::TriggerRecord& t, const map::MapStateRecord& committed, int lane)
{
    midi::AnalysedExportHit h;
    h.position = t.frame;
    h.velocity = t.velocity;
    h.fixed = t.added != 0 ? 1 : 0;
    h.tone = t.pitch;
    h.frameKey = t.recordFrame;
    h.tag = static_cast<std::int32_t>(t.generation);
    // A negative position means no articulation and is exported as 255.
    h.articulation = t.position >= 0 ? static_cast<std::uint8_t>(t.position) : std::uint8_t{255};
    if (h.fixed == 0) {
        if (const auto w = exportOnsetIndex(committed, lane, t.recordFrame)) {
            const std::int64_t lag = static_cast<std::int64_t>(kLastStep - *w) * committed.factor();
            // With w = 2003 and a factor of 4 the delay is (2303 - 2003) x 4 = 1200 frames. The
            // product is taken in 64 bits and capped before narrowing, so a large factor cannot
            // wrap it.
            h.ownDelay = static_cast<std::int32_t>(std::min<std::int64_t>(lag, std::numeric_limits<std::int32_t>::max()));
        }
    }
    return h;
}

}  // namespace

std::optional<std::int32_t> exportOnsetIndex(const map::MapStateRecord& committed, int lane, std::int64_t frameKey) noexcept
{
    if (lane < 0 || lane >= map::kLaneCount)
        return std::nullopt;
    // An entry that exists but has no known onset does not end the search; the lane's onset map is
    // still tried.
    if (const map::MapHit* hit = findLaneEntry(committed, lane, frameKey); hit != nullptr && map::knownOnset(hit->onsetIndex))
        return hit->onsetIndex;
    const auto& onsets = committed.lanes[static_cast<std::size_t>(lane)].onsets;
    if (const auto it = onsets.find(frameKey); it != onsets.end() && map::knownOnset(it->second))
        return it->second;
    return std::nullopt;
}

void readExportHits(const map::LaneAnalysis& analysis, const map::MapStateRecord& committed,
                    midi::AnalysedExportHits& out)
{
    out.delay = 0;
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        auto& dst = out.lanes[L];
        // An upper bound, since pending copies are skipped below; the current size counts because
        // hits are appended.
        dst.reserve(dst.size() + analysis.triggers[L].size() + analysis.pendingTriggers[L].size());
        for (const map::TriggerRecord& t : analysis.triggers[L])
            dst.push_back(exportHitOf(t, committed, lane));
        // A hit whose sample is still being aligned plays once it is; it is a hit all the same.
        for (const map::TriggerRecord& t : analysis.pendingTriggers[L])
            if (t.pendingCopy == 0)
                dst.push_back(exportHitOf(t, committed, lane));
    }
}

bool freshExportAnalysis(const map::MapStateRecord& committed, const ExportBuildInputs& in,
                         midi::AnalysedExportHits& out)
{
    if (std::all_of(committed.lanes.begin(), committed.lanes.end(), [](const map::LaneHits& l) { return l.hits.empty(); }))
        return false;
    // The build only reads the map (its caches live in the hit set), and the
    // committed map changes only on this thread: no copy is needed.
    HitSet set;
    set.hits = &committed;
    map::LaneInputs inputs;
    inputs.choiceSettings = in.laneSettings;
    inputs.sessionRate = in.sessionRate;
    inputs.al6Key = in.detectorKey;
    inputs.initialHand = 1;
    inputs.elapsedScale = 1;
    std::unique_ptr<map::LaneAnalysis> analysis;
    buildDetectors(analysis, set, inputs, nullptr);
    if (analysis == nullptr)
        return false;
    // The reader appends, so hits left in `out` by an earlier call would otherwise stay in front
    // of the new ones. Clearing comes after both failure exits, which keeps `out` as it was on
    // false.
    out = midi::AnalysedExportHits{};
    readExportHits(*analysis, committed, out);
    return true;
}

}  // namespace kv6::detect
