// The detections the detail lane draws beside the committed hits, the multi-selection
// read-out and the lanes' wave spans.
#include "ui/edit/model/EditViewModel.h"

#include <algorithm>

namespace kv6::ui::edit {

namespace {

// Drops detections within `tolerance` samples of a committed hit: one merge walk over
// the detections in their order and the sorted committed times.
class CommittedFilter {
public:
    // Keeps a reference, so the vector must outlive the filter and stay sorted and unchanged
    // meanwhile.
    CommittedFilter(const std::vector<std::int64_t>& sortedTimes, std::int64_t tolerance)
        : times(sortedTimes), c(tolerance)
    {
    }
    // The cursor only moves forward, so calls must come with non-decreasing t. Both bounds are
    // inclusive: with a committed time of 1000 and a tolerance of 256, 744 to 1256 are duplicates
    // and 1257 is not.
    bool duplicate(std::int64_t t)
    {
        while (i < times.size() && times[i] + c < t)
            ++i;
        return i < times.size() && t >= times[i] - c;
    }

private:
    const std::vector<std::int64_t>& times;
    std::int64_t c;
    std::size_t i = 0;
};

// The detection times of the lane's cached hits, sorted, into the model's scratch.
void sortCommittedTimes(EditViewModel& model, int lane)
{
    model.syncHitMapSerial();
    const auto& hits = model.hitsOf(lane);
    auto& times = model.committedTimesScratch;
    times.clear();
    // Lead-ins differ between hits, so this order can differ from the list's order by start; hence
    // the sort below. Hits flagged as removed are included.
    for (const auto& h : hits)
        times.push_back(h.start - h.leadIn);
    std::sort(times.begin(), times.end());
}

}  // namespace

std::int64_t EditViewModel::recordSamples() const
{
    // Samples covered by one analysis record: 1024 at a decimation of 4, and 256 when the
    // decimation is zero or less. Also the tolerance for matching detections.
    return 256 * std::max<std::int64_t>(1, backend->analysisDecimation());
}

// Picks its source by view mode just as shownFrames and shownFramesUnchanged do; the three must
// agree, or spans would be reused against other frames. laneWaveSpans reads a negative result as
// no revision of its own.
std::int64_t EditViewModel::shownFramesRevision(std::uint8_t lane) const
{
    return viewMode == 2 ? backend->liveFramesRevision() : backend->laneFramesRevision(lane, viewMode == 0);
}

std::size_t EditViewModel::shownFramesUnchanged(std::uint8_t lane, std::int64_t since) const
{
    // Without an earlier revision nothing counts as unchanged, so the caller reads all frames
    // again.
    if (since < 0)
        return 0;
    return viewMode == 2 ? backend->liveFramesUnchanged(since) : backend->laneFramesUnchanged(lane, viewMode == 0, since);
}

std::span<const AnalysisFrame> EditViewModel::shownFrames(std::uint8_t lane) const
{
    return viewMode == 0 ? backend->kitLaneFrames(lane) : viewMode == 2 ? backend->liveFrames() : backend->laneFrames(lane);
}

std::span<const OverlayHit> EditViewModel::pendingLiveHits()
{
    // Returns empty without touching the cache, so a still matching list is served again
    // afterwards.
    if (viewMode != 1 || kitMode || (isBusy && isBusy()))
        return {};
    const int lane = std::clamp(selectedLane, 0, kEditLanes - 1);
    auto& cache = pendingLiveCache;
    const std::uint64_t serial = backend->hitMapSerial();
    if (cache.valid && cache.backend == backend && cache.lane == lane && cache.hitMapSerial == serial)
        return cache.list;
    sortCommittedTimes(*this, lane);
    CommittedFilter filter(committedTimesScratch, recordSamples());
    cache.list.clear();
    // Compared before the lead-in is added, because the committed times exclude theirs. The filter
    // relies on these frames arriving in ascending order.
    for (const auto& d : backend->retriggerSuppressed(static_cast<std::uint8_t>(lane)))
        if (!filter.duplicate(d.frame))
            cache.list.push_back({d.frame, d.velocity, 0});
    for (auto& r : cache.list) {
        r.offset = hitLeadIn(lane, r.time);
        // Time becomes the audible start, and time minus offset still gives the detection: 1000
        // with offset -20 is stored as 980.
        r.time += r.offset;
    }
    // Different lead-ins can swap neighbours, so the order is restored by audible start.
    std::stable_sort(cache.list.begin(), cache.list.end(),
                     [](const OverlayHit& a, const OverlayHit& b) { return a.time < b.time; });
    cache.valid = true;
    cache.backend = backend;
    cache.lane = lane;
    cache.hitMapSerial = serial;
    return cache.list;
}

std::span<const OverlayHit> EditViewModel::overlayHits()
{
    auto& cache = overlayHitsCache;
    if (kitMode || viewMode == 0) {
        // Dropping the cache here forces a fresh build when another view mode returns.
        cache = OverlayHitsCache{};
        return {};
    }
    const auto toOverlay = [](const LiveHitMark& m) { return OverlayHit{m.displayFrame, m.level, m.delta}; };
    if (viewMode == 2) {
        const std::int64_t live = backend->liveRevision();
        // The live list belongs to no lane, so only backend and live revision are compared; the
        // live flag keeps a lane's list from being taken for it. These marks are not filtered
        // against committed hits.
        if (cache.valid && cache.live && cache.backend == backend && cache.liveSerial == live)
            return cache.list;
        cache = OverlayHitsCache{};
        for (const auto& m : backend->liveHits())
            cache.list.push_back(toOverlay(m));
        cache.valid = cache.live = true;
        cache.backend = backend;
        cache.liveSerial = live;
        return cache.list;
    }
    const int lane = std::clamp(selectedLane, 0, kEditLanes - 1);
    const std::int64_t content = backend->contentRevision(), analysis = backend->analysisRevision();
    const std::uint64_t serial = backend->hitMapSerial();
    if (cache.valid && !cache.live && cache.backend == backend && cache.lane == lane && cache.contentSerial == content &&
        cache.hitMapSerial == serial && cache.analysisSerial == analysis)
        return cache.list;
    sortCommittedTimes(*this, lane);

    cache = OverlayHitsCache{};
    for (const auto& m : backend->laneLiveHits(static_cast<std::uint8_t>(lane)))
        cache.list.push_back(toOverlay(m));
    auto& list = cache.list;
    // Ordered by detection time first, as both the filter and the spacing check below need
    // ascending times.
    std::stable_sort(list.begin(), list.end(),
                     [](const OverlayHit& a, const OverlayHit& b) { return a.time - a.offset < b.time - b.offset; });
    const std::int64_t c = recordSamples();
    CommittedFilter filter(committedTimesScratch, c);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::int64_t t = list[i].time - list[i].offset;
        if (filter.duplicate(t))
            continue;
        // Distance is measured from the last kept detection, not the last seen. With a tolerance
        // of 256, times 1000, 1200 and 1300 keep 1000 and 1300.
        if (kept > 0 && t - (list[kept - 1].time - list[kept - 1].offset) <= c)
            continue;
        // Compacts in place; kept never exceeds i, so no unread entry is overwritten.
        list[kept++] = list[i];
    }
    list.resize(kept);
    std::stable_sort(list.begin(), list.end(), [](const OverlayHit& a, const OverlayHit& b) { return a.time < b.time; });
    cache.valid = true;
    cache.backend = backend;
    cache.lane = lane;
    cache.contentSerial = content;
    cache.hitMapSerial = serial;
    cache.analysisSerial = analysis;
    return cache.list;
}

std::vector<HitKey> EditViewModel::selectedHits()
{
    std::vector<HitKey> out;
    if (!selection)
        return out;
    const HitKey primary = *selection;
    const auto keys = rangeSelection;  // findHit may re-enter a refresh that changes it
    // The primary hit goes first, the rest follow in range order. Keys that no longer match a
    // cached hit, and repeats, are left out.
    if (findHit(primary) != nullptr)
        out.push_back(primary);
    for (const auto& k : keys) {
        if (k == primary || std::find(out.begin(), out.end(), k) != out.end())
            continue;
        if (findHit(k) != nullptr)
            out.push_back(k);
    }
    return out;
}

const EditViewModel::LaneWaveSpans& EditViewModel::laneWaveSpans(std::uint8_t lane)
{
    if (lane >= kEditLanes)
        lane = 0;
    const std::span<const AnalysisFrame> records = shownFrames(lane);
    // The frames' own revision where the backend keeps one: another lane's new data
    // then leaves this lane's spans alone.
    const std::int64_t framesRevision = shownFramesRevision(lane);
    const bool own = framesRevision >= 0;
    const std::int64_t serial = own ? framesRevision : backend->contentRevision();
    const std::int64_t w = recordSamples();
    auto& entry = waveSpans[lane];
    // A different backend, view mode, record width or kind of serial makes the old spans
    // incomparable, so everything is read again.
    const bool sameSource = entry.backend == backend && entry.serialIsFrames == own && entry.viewMode == viewMode &&
                            entry.recordSamples == w;
    // Address and count are checked besides the serial, so a relocated or resized frame buffer is
    // not mistaken for the cached one.
    if (sameSource && entry.serial == serial && entry.records == records.data() &&
        entry.recordCount == records.size())
        return entry;
    // With the frames' own revision only the frames after the unchanged ones are read
    // again: the spans before them stay, and one running into them is reopened.
    std::size_t from = own && sameSource ? shownFramesUnchanged(lane, entry.serial) : 0;
    // Bounded by the frames present now and those scanned last time, since spans exist only for
    // the latter.
    from = std::min({from, records.size(), entry.recordCount});
    std::size_t runStart = 0;
    bool inRun = false;
    const std::int64_t fromSample = static_cast<std::int64_t>(from) * w;
    // A span ending exactly at the boundary is reopened too, as it may have ended only because the
    // records did. With a width of 256, span 1024 to 2560 and 10 unchanged records, the run
    // resumes at record 4; if records 10 and 11 have signal, it becomes 1024 to 3072.
    while (!entry.spans.empty() && (from == 0 || entry.spans.back().second >= fromSample)) {
        if (from > 0 && entry.spans.back().first < fromSample) {
            runStart = static_cast<std::size_t>(entry.spans.back().first / w);
            inRun = true;
        }
        entry.spans.pop_back();
    }
    entry.backend = backend;
    entry.serial = serial;
    entry.serialIsFrames = own;
    entry.viewMode = viewMode;
    entry.recordSamples = w;
    entry.records = records.data();
    entry.recordCount = records.size();
    // Runs one step past the last record, which counts as empty, so a run reaching the end is
    // closed.
    for (std::size_t i = from; i <= records.size(); ++i) {
        const bool empty = i == records.size() || (records[i].level == 0.0f && records[i].rms == 0.0f);
        if (!empty && !inRun) {
            runStart = i;
            inRun = true;
        } else if (empty && inRun) {
            entry.spans.emplace_back(static_cast<std::int64_t>(runStart) * w, static_cast<std::int64_t>(i) * w);
            inRun = false;
        }
    }
    return entry;
}

}  // namespace kv6::ui::edit
