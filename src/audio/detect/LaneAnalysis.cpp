/*
 * Gathers the input record for a detector build, turns user hit edits into per-lane marks, and
 * counts detected onsets around a point in time. Edit marks and onset counts share one path: a
 * hit's frame is looked up in its lane, by binary search when the list is sorted, and its window
 * offset is converted to an onset frame. Whether a list is sorted is tested by the caller and
 * passed in, so that one linear check serves many lookups. The functions keep no state between
 * calls.
 */
#include "audio/detect/LaneAnalysis.h"

#include <algorithm>

namespace kv6::map {
namespace {

constexpr std::int64_t kSteps = 2304;
constexpr std::int32_t kLast = 2303;

// The lane's hit at exactly `frame`: binary search on a sorted list, a walk otherwise.
const MapHit* hitAt(const std::vector<MapHit>& hits, bool sorted, std::int64_t frame) noexcept
{
    if (sorted)
        return findHit(hits, frame);
    for (const MapHit& h : hits)
        if (h.frame == frame)
            return &h;
    return nullptr;
}

bool sortedByFrame(const std::vector<MapHit>& hits) noexcept
{
    return std::is_sorted(hits.begin(), hits.end(), [](const MapHit& a, const MapHit& b) { return a.frame < b.frame; });
}

// The onset of the hit at frame b: its onset index when below 2304, else the
// ordered map's value when it is 0 or more; false without either.
bool onsetAt(const LaneHits& lane, bool sorted, std::int64_t b, std::int64_t d, std::int64_t& onset) noexcept
{
    const MapHit* h = hitAt(lane.hits, sorted, b);
    std::int64_t c = -1;
    if (h != nullptr && h->onsetIndex >= 0 && h->onsetIndex <= kLast) {
        c = h->onsetIndex;
    } else if (auto it = lane.onsets.find(b); it != lane.onsets.end() && it->second >= 0) {
        c = it->second;
    }
    if (c < 0)
        return false;
    onset = b - d * (kLast - c);
    return true;
}

}  // namespace

void collectLaneInputs(LaneInputs& out, const LaneInputSources& s) noexcept
{
    // Fields not assigned below, such as al6Slot, analysisJobs and windows, return to their
    // defaults here, so a caller that needs them must set them after this call.
    out = LaneInputs {};
    out.instruments = s.instruments;
    out.choiceSettings = s.frontGroups;
    out.sessionRate = s.sessionRate;
    out.al6Key = s.detectorKey;
    // Replaces whatever input rate the copied key carried, so the key always matches the session.
    out.al6Key.inputRate = static_cast<float>(s.sessionRate);
    out.profileStore = s.profileStore;
    out.spanRecord = s.spanRecord;
    out.sessionTableSource = s.sessionTable;
    out.latencyAdjust = s.latencyAdjust;
    out.initialHand = s.initialHand;
    out.elapsedScale = s.elapsedScale;
    out.generatorKind = s.generatorKind;
    out.generatorSkip = s.generatorSkip;
    out.polarityVote = s.polarityVote;
    out.windowsPosted = s.windowsPosted;
    // The largest latency among the switched-on paths, never below 0: with only paths 0 and 2 on,
    // at 64 and 256, the result is 256.
    std::int64_t latency = s.pathSwitches[0] != 0 && s.pathLatencies[0] > 0 ? s.pathLatencies[0] : 0;
    for (std::size_t i = 1; i < s.pathLatencies.size(); ++i)
        if (s.pathSwitches[i] != 0)
            latency = std::max(latency, s.pathLatencies[i]);
    out.commonLatency = latency;
    out.liveMode = s.polarityVote == 0 && s.wholeTrack == 0 && s.renderLiveBlock == 0 ? 1 : 0;
    out.keepUnmoved = out.liveMode != 0 && s.unmovedSwitch != 0 ? 1 : 0;
    // With the duplicate switch off, or for a whole track, all three flags stay 0.
    if (s.duplicateSwitch != 0) {
        const bool partial = s.wholeTrack == 0;
        out.dedupeOn = partial ? 1 : 0;
        out.markWindows = partial && s.markSwitch != 0 ? 1 : 0;
        out.spanMode = partial && s.spanSwitch != 0 ? 1 : 0;
    }
    for (std::size_t L = 0; L < kLaneCount; ++L) {
        out.polarityHeld[L] = s.polarityHoldBytes[L] & 1u;
        out.enginePolarity[L] = s.polarityBytes[L] & 1u;
    }
}

bool publishAnalysis(AnalysisSlot& slot, std::unique_ptr<LaneAnalysis> next)
{
    return slot.publish(std::move(next));
}

void markEdits(std::uint32_t switchWord, const detect::HitSet& set, const LaneSpanSet* spans, LaneAnalysis& a)
{
    // Returning here also leaves the time fields of the analysis as they were.
    if ((switchWord & 1u) == 0 || set.hits == nullptr)
        return;
    const MapStateRecord& m = *set.hits;
    const std::int64_t r = m.rate;
    const std::int64_t d = m.factor();
    a.tenMs = std::max<std::int64_t>(r / 100, 1);
    a.thirtyMs = r * 30 / 1000;
    a.windowLength = d * kSteps;
    // Per lane: -1 not tested yet, 0 unsorted, 1 sorted; the test runs only once a lane has an
    // event to mark.
    std::array<std::int8_t, kLaneCount> sorted;
    sorted.fill(-1);
    for (const detect::BuildEvent& e : set.events) {
        // The lane bound must be tested before lanePresent is indexed with it.
        if ((e.flags & detect::kEventMakesMark) == 0 || e.lane >= kLaneCount || m.lanePresent[e.lane] != 1)
            continue;
        const auto L = static_cast<std::size_t>(e.lane);
        if (e.kind == 0) {
            bool settled = false;
            // A removal inside a span tagged Settled or higher is dropped. Spans are half-open, so
            // a frame equal to `end` is outside; without spans, or beyond their length, the
            // removal is kept.
            if (spans != nullptr && e.frame >= 0 && e.frame < spans->length) {
                for (const TaggedSpan& s : spans->spans[L])
                    if (e.frame >= s.start && e.frame < s.end &&
                        static_cast<std::uint8_t>(s.tag) >= static_cast<std::uint8_t>(SpanTag::Settled)) {
                        settled = true;
                        break;
                    }
            }
            if (!settled)
                a.removalFrames[L].push_back(e.frame);
            continue;
        }
        if (e.kind == 1 || e.kind == 6 || e.marked != 1)
            continue;
        if (sorted[L] < 0)
            sorted[L] = sortedByFrame(m.lanes[L].hits) ? 1 : 0;
        std::int64_t onset = 0;
        const bool known = onsetAt(m.lanes[L], sorted[L] == 1, e.frame, d, onset);
        EditMark mark;
        // Without a known onset the mark is anchored at the event's own frame, and only then is
        // flag bit 0 carried over.
        mark.anchor = known ? onset : e.frame;
        mark.frame = e.frame;
        mark.value = e.value;
        mark.eventId = e.id;
        mark.level = e.level;
        mark.kind = e.kind;
        mark.position = e.position;
        mark.hasOnset = known ? 1 : 0;
        mark.flagWithoutOnset = known ? 0 : static_cast<std::uint8_t>(e.flags & 1u);
        a.editMarks[L].push_back(mark);
    }
    for (std::size_t L = 0; L < kLaneCount; ++L) {
        // Stable, so marks with equal anchors keep the order in which they were appended.
        std::stable_sort(a.editMarks[L].begin(), a.editMarks[L].end(),
                         [](const EditMark& x, const EditMark& y) { return x.anchor < y.anchor; });
        std::sort(a.removalFrames[L].begin(), a.removalFrames[L].end());
    }
}

void copyTaggedSpans(std::array<TaggedSpans, kLaneCount>& out, const LaneSpanSet& record)
{
    for (std::size_t L = 0; L < kLaneCount; ++L) {
        // Clearing keeps the capacity, so refilling allocates only when a lane has outgrown it.
        out[L].clear();
        out[L].insert(out[L].end(), record.spans[L].begin(), record.spans[L].end());
    }
}

}  // namespace kv6::map

namespace kv6::detect {

std::int32_t countOnsetsNear(const std::int64_t* frames, std::size_t count, const OnsetQuery& q) noexcept
{
    if (q.committed == nullptr || q.lane < 0 || q.lane >= map::kLaneCount || frames == nullptr || count == 0)
        return 0;
    const map::LaneHits& lane = q.committed->lanes[static_cast<std::size_t>(q.lane)];
    const bool sorted = map::sortedByFrame(lane.hits);
    const std::int64_t d = q.committed->factor();
    std::int32_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t onset = 0;
        if (!map::onsetAt(lane, sorted, frames[i], d, onset))
            continue;
        const std::int64_t diff = onset > q.centre ? onset - q.centre : q.centre - onset;
        // The tolerance is inclusive: with centre 1000 and tolerance 10, onsets 990 and 1010 both
        // count. A frame listed twice counts twice.
        if (diff <= q.tolerance)
            ++n;
    }
    return n;
}

}  // namespace kv6::detect
