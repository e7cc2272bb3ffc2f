// The detections the detail lane draws beside the committed hits, the multi-selection
// read-out and the lanes' wave spans.
#include "ui/edit/EditViewModel.h"

#include <algorithm>

namespace kv6::ui::edit {

namespace {

// Drops detections within `tolerance` samples of a committed hit: one merge walk over
// the detections in their order and the sorted committed times.
class CommittedFilter {
public:
    // Keeps a reference to the times, not a copy: the vector must outlive the filter and stay
    // unchanged while it is in use.
    CommittedFilter(const std::vector<std::int64_t>& sortedTimes, std::int64_t tolerance)
        : times(sortedTimes), c(tolerance)
    {
    }
    // Call this with times that do not decrease, because the index never moves back. The tolerance
    // is inclusive on both sides. With a committed time of 1000 and a tolerance of 256, 744 and
    // 1256 are duplicates, while 1257 passes unless the next committed time is near.
    bool duplicate(std::int64_t t)
    {
        // Committed times too early for t are too early for later detections as well, so they are
        // skipped for good and the whole walk stays linear.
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
    // Subtracting the lead-in leads back to the time of the detection: a start of 10000 with a
    // lead-in of 300 gives 9700. Lead-ins can differ between hits, so the results may be out of
    // order and are sorted below.
    for (const auto& h : hits)
        times.push_back(h.start - h.leadIn);
    std::sort(times.begin(), times.end());
}

}  // namespace

std::int64_t EditViewModel::recordSamples() const
{
    // The samples one analysis record covers, also used as the tolerance for duplicates. A
    // decimation of 4 gives 1024; zero or less counts as 1 and gives 256.
    return 256 * std::max<std::int64_t>(1, backend->analysisDecimation());
}

// Returns a view into suppressedCache, which stays valid until the list is next rebuilt. The list
// is reused while backend, lane and hit map serial stay the same; other view modes, kit mode and a
// busy model give an empty result and leave the cache untouched.
std::span<const OverlayHit> EditViewModel::suppressedCandidates()
{
    if (viewMode != 1 || kitMode || (isBusy && isBusy()))
        return {};
    const int lane = std::clamp(selectedLane, 0, kEditLanes - 1);
    auto& cache = suppressedCache;
    const std::uint64_t serial = backend->hitMapSerial();
    if (cache.valid && cache.backend == backend && cache.lane == lane && cache.hitMapSerial == serial)
        return cache.list;
    sortCommittedTimes(*this, lane);
    CommittedFilter filter(committedTimesScratch, recordSamples());
    cache.list.clear();
    // The filter compares raw detection times and walks forward, so it relies on the backend
    // listing these in time order. Shifting by the lead-in has to wait until after the filter.
    for (const auto& d : backend->retriggerSuppressed(static_cast<std::uint8_t>(lane)))
        if (!filter.duplicate(d.frame))
            cache.list.push_back({d.frame, d.velocity, 0});
    for (auto& r : cache.list) {
        // The lead-in is looked up with the unshifted time, so it must be read before the time
        // changes. Different lead-ins can swap neighbours, hence the sort that follows.
        r.offset = hitLeadIn(lane, r.time);
        r.time += r.offset;
    }
    std::stable_sort(cache.list.begin(), cache.list.end(),
                     [](const OverlayHit& a, const OverlayHit& b) { return a.time < b.time; });
    cache.valid = true;
    cache.backend = backend;
    cache.lane = lane;
    cache.hitMapSerial = serial;
    return cache.list;
}

// Kit mode and view mode 0 show no overlay and drop the cache, mode 2 shows the live hits
// unfiltered, and otherwise the lane's detections are shown without those already committed. All
// of them share one cache, so a returned span lasts only until the next rebuild or reset.
std::span<const OverlayHit> EditViewModel::overlayHits()
{
    auto& cache = overlayHitsCache;
    if (kitMode || viewMode == 0) {
        cache = OverlayHitsCache{};
        return {};
    }
    const auto toOverlay = [](const LiveHitMark& m) { return OverlayHit{m.displayFrame, m.level, m.delta}; };
    if (viewMode == 2) {
        // The live flag keeps a list built for a lane from being taken for a live one, and the
        // other way round.
        const std::int64_t live = backend->liveRevision();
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
    // Time minus offset is the detection time. The filter and the spacing test below both need
    // that order, not the display order.
    std::stable_sort(list.begin(), list.end(),
                     [](const OverlayHit& a, const OverlayHit& b) { return a.time - a.offset < b.time - b.offset; });
    const std::int64_t c = recordSamples();
    CommittedFilter filter(committedTimesScratch, c);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::int64_t t = list[i].time - list[i].offset;
        if (filter.duplicate(t))
            continue;
        // Compares with the last detection kept, not the last one seen. With a distance of 256,
        // times 1000, 1200 and 1300 keep 1000 and 1300: 1200 is 200 away, while 1300 is 300 from
        // the last one kept.
        if (kept > 0 && t - (list[kept - 1].time - list[kept - 1].offset) <= c)
            continue;
        // Compacts in place; kept never passes i, so no unread entry is overwritten.
        list[kept++] = list[i];
    }
    list.resize(kept);
    // Callers get the list by displayed time, which the offsets may have reordered.
    std::stable_sort(list.begin(), list.end(), [](const OverlayHit& a, const OverlayHit& b) { return a.time < b.time; });
    cache.valid = true;
    cache.backend = backend;
    cache.lane = lane;
    cache.contentSerial = content;
    cache.hitMapSerial = serial;
    cache.analysisSerial = analysis;
    return cache.list;
}

// The primary hit comes first, followed by the range in its own order. Duplicates and keys that
// findHit no longer knows are left out, so the result can be empty even with a selection.
std::vector<HitKey> EditViewModel::selectedHits()
{
    std::vector<HitKey> out;
    if (!selection)
        return out;
    const HitKey primary = *selection;
    const auto keys = rangeSelection;  // findHit may re-enter a refresh that changes it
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

// Turns runs of non-silent records into sample ranges, cached per lane. A lane out of range falls
// back to 0.
const EditViewModel::LaneWaveSpans& EditViewModel::laneWaveSpans(std::uint8_t lane)
{
    if (lane >= kEditLanes)
        lane = 0;
    const std::span<const AnalysisFrame> records =
        viewMode == 0 ? backend->kitLaneFrames(lane) : viewMode == 2 ? backend->liveFrames() : backend->laneFrames(lane);
    const std::int64_t serial = backend->contentRevision();
    auto& entry = waveSpans[lane];
    // The view mode can switch to another record array while the content revision stays the same,
    // so the array's address and length are part of the key.
    if (entry.backend == backend && entry.serial == serial && entry.records == records.data() &&
        entry.recordCount == records.size())
        return entry;
    entry.backend = backend;
    entry.serial = serial;
    entry.records = records.data();
    entry.recordCount = records.size();
    entry.spans.clear();
    const std::int64_t w = recordSamples();
    std::size_t runStart = 0;
    bool inRun = false;
    // Runs one step past the end, where the record counts as empty, so a run that reaches the last
    // record is closed too. With 256 samples per record, sound in records 2 to 4 gives the range
    // 512 to 1280, end exclusive.
    for (std::size_t i = 0; i <= records.size(); ++i) {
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
