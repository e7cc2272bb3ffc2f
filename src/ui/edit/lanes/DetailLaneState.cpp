/*
 * Holds the state of a scrolling lane of audio samples and works out how small a part of it has to
 * be redrawn when something changes. Peak rows, view window, hits and playhead each have setters
 * that store the new value, drop the marker layout if it went stale, and send the sink either a
 * column range or a full repaint. Playhead reports feed a prediction, which the frame callback
 * extrapolates to the expected display time between reports. Peak repaints compare a snapshot from
 * before the update with the cache's counters, so that snapshot must be taken first.
 */
#include "ui/edit/lanes/DetailLaneState.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Well inside the range of a 32-bit int (about 2.1e9), so a limited column can still have small
// margins added before it is converted.
constexpr double kColumnLimit = 1e9;

// A pixel position as a column bound: NaN reads as `fallback`, the rest is limited so
// that it converts to int without overflow.
double bounded(double x, double fallback)
{
    if (std::isnan(x))
        return fallback;
    return std::clamp(x, -kColumnLimit, kColumnLimit);
}

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. The result stays a
// double, so callers can clamp huge values before converting them.
double roundHalfAway(double x) { return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// llround of a position that may be far out of range (a year of latency, a NaN).
std::int64_t roundSample(double x)
{
    if (std::isnan(x))
        return 0;
    // 9.0e18 lies just below the int64 maximum of about 9.22e18, so the rounded value can be
    // represented.
    return std::llround(std::clamp(x, -9.0e18, 9.0e18));
}

// Truncates toward zero where roundSample() rounds: 7.9 becomes 7. Out-of-range values saturate at
// 9.0e18 in either direction and NaN becomes 0.
std::int64_t toSample(double x)
{
    if (std::isnan(x))
        return 0;
    return static_cast<std::int64_t>(std::clamp(x, -9.0e18, 9.0e18));
}

}  // namespace

// Picks the power of two nearest, on a log scale, to five pixels' worth of samples. At 1 sample
// per pixel log2(5) is 2.32, giving step 2; at 16 it is log2(80) = 6.32, giving step 6. The upper
// limit of 62 also absorbs an infinite input.
int zoomStep(double spp) noexcept
{
    // The floor of 1.0 keeps the logarithm at zero or above. A NaN passes through std::max here
    // because it is the first argument, which is why the result is tested for NaN next.
    const double l = std::log2(std::max(5.0 * spp, 1.0));
    if (std::isnan(l))
        return 0;
    return static_cast<int>(std::clamp(roundHalfAway(l), 0.0, 62.0));
}

// --- the peak cache ---------------------------------------------------------------------

void DetailLaneState::PeakCache::update(const AnalysisFrame* records, std::size_t count, const std::uint16_t* fineValues,
                                        std::size_t fineCount, std::size_t first, double newRate, std::int32_t block)
{
    // Block and rate are normalised before they are compared with the stored ones. Otherwise a
    // caller that passes 0 each time would mismatch the stored 256 or 44100 and force a rebuild on
    // each call.
    if (block < 1)
        block = 256;
    if (!(newRate > 0.0))
        newRate = 44100.0;
    if (records == nullptr)
        count = 0;
    if (fineValues == nullptr)
        fineCount = 0;
    // A tail update needs `first` intact rows in the cache and at least `first` incoming records.
    // A new block size or rate changes what the kept rows stand for, so they cannot be reused
    // either.
    if (rowA.size() < first || count < first || block != blockSize || newRate != rate) {
        rebuild(records, count, block, newRate);
        // rebuild() leaves the fine values alone, so they are replaced here to match the new rows.
        fine.assign(fineValues, fineValues + fineCount);
        changed = false;
        return;
    }
    // Fine values per record, by integer division: 1024 values over 256 records give 4, so a
    // change from record 200 starts at fine value 800. The extra bounds on `fineFirst` keep both
    // the resize and the source pointer within their arrays.
    const std::size_t per = count > 0 ? fineCount / count : 0;
    const std::size_t fineFirst = std::min({first * per, fineCount, fine.size()});
    // With equal sizes the tail may be identical. Returning before the counter moves means a later
    // repaintPeakChange() sees no peak change and requests no columns for it.
    if (count == rowA.size() && fineCount == fine.size()) {
        bool same = true;
        for (std::size_t i = first; same && i < count; ++i)
            same = records[i].level == rowA[i] && records[i].rms == rowB[i];
        for (std::size_t i = first * per; same && i < fineCount; ++i)
            same = fineValues[i] == fine[i];
        if (same) {
            ++unchangedUpdates;
            recordsConsidered += count - first;
            return;
        }
    }
    ++incrementalUpdates;
    rowA.resize(first);
    rowB.resize(first);
    for (std::size_t i = first; i < count; ++i) {
        rowA.push_back(records[i].level);
        rowB.push_back(records[i].rms);
    }
    fine.resize(fineFirst);
    fine.insert(fine.end(), fineValues + fineFirst, fineValues + fineCount);
    recordsConsidered += rowA.size() - first;
    ++updateCounter;
    // The ring is overwritten as the counter grows, so the counter is stored beside `first`. A
    // reader compares it to tell whether the slot still belongs to the update it is looking for.
    ring[updateCounter % ring.size()] = {updateCounter, first};
    changed = false;
}

void DetailLaneState::PeakCache::rebuild(const AnalysisFrame* records, std::size_t count, std::int32_t block,
                                         double newRate)
{
    rowA.clear();
    rowB.clear();
    for (std::size_t i = 0; records != nullptr && i < count; ++i) {
        rowA.push_back(records[i].level);
        rowB.push_back(records[i].rms);
    }
    blockSize = block < 1 ? 256 : block;
    rate = newRate > 0.0 ? newRate : 44100.0;
    ++updateCounter;
    // Snapshots with a counter below this value cannot be brought up to date from the ring, since
    // a rebuild writes no ring entry; repaintPeakChange() answers them with a full repaint.
    lastRebuild = updateCounter;
    changed = false;
}

std::size_t DetailLaneState::PeakCache::finePerRecord() const { return rowA.empty() ? 0 : fine.size() / rowA.size(); }

// Tests the half-open record range [from, to), with `to` cut to the rows present, so an empty
// range counts as silent. The fine values that belong to the same records must be zero as well.
// The test is exact: the smallest non-zero level makes the range audible.
bool DetailLaneState::PeakCache::silent(std::size_t from, std::size_t to) const
{
    to = std::min(to, std::min(rowA.size(), rowB.size()));
    for (std::size_t i = from; i < to; ++i)
        if (rowA[i] != 0.0f || rowB[i] != 0.0f)
            return false;
    const std::size_t per = finePerRecord();
    for (std::size_t i = from * per; i < to * per && i < fine.size(); ++i)
        if (fine[i] != 0)
            return false;
    return true;
}

// --- repaints ---------------------------------------------------------------------------

void DetailLaneState::repaintAll()
{
    if (sink != nullptr)
        sink->repaintAll();
}

// Takes a half-open range in pixels, [left, right), cuts it to the lane and drops it when nothing
// is left. Fractions are truncated, so a caller that needs a partly covered last column must add
// one to `right`, as the callers here do.
void DetailLaneState::repaintColumns(double left, double right)
{
    const int l = static_cast<int>(std::max(bounded(left, 0.0), 0.0));
    const int r = static_cast<int>(std::min(bounded(right, 0.0), static_cast<double>(widthPx)));
    if (r > l && sink != nullptr)
        sink->repaintColumns(l, r);
}

double DetailLaneState::samplesPerPixel() const
{
    const double spp = visibleSamples / static_cast<double>(layoutWidth);
    // A zero width gives infinity or NaN, and an empty window gives 0. All of these fall back to
    // 1.0, so callers can divide by the result.
    return spp > 0.0 && std::isfinite(spp) ? spp : 1.0;
}

// Compares the peak cache and live edge with the state recorded in `snapshot` and repaints the
// columns that may look different. It joins two sources: the span of changed records and the strip
// swept by a moving edge. If the history between the two states cannot be followed, the whole lane
// is repainted.
void DetailLaneState::repaintPeakChange(const PeakSnapshot& snapshot)
{
    if (snapshot.cacheKey != drawKey) {
        repaintAll();
        return;
    }
    if (widthPx <= 0)
        return;
    double spp = visibleSamples / static_cast<double>(widthPx);
    if (!(spp > 0.0) || !std::isfinite(spp))
        spp = 1.0;
    const double w = widthPx;
    const std::int64_t block = peaks.blockSize;
    const std::int64_t rowEnd = peaks.extent();

    // Without a live edge the peaks reach the right border, so the edge is the width itself. With
    // one, it is the smaller of cached extent and live position, but not before `earliestLive`.
    double newEdge = w;
    if (liveEdge >= 0 && liveEdgeEnabled) {
        const std::int64_t s = std::max(std::min(rowEnd, liveEdge), earliestLive);
        newEdge = std::clamp(std::trunc(bounded((static_cast<double>(s) - viewStart) / spp, 0.0)), 0.0, w);
    }
    const double oldEdge =
        snapshot.edgePixel == kNoColumn ? w : std::clamp(static_cast<double>(snapshot.edgePixel), 0.0, w);

    bool haveSpan = false;
    double a = 0.0, b = 0.0;
    if (peaks.updateCounter != snapshot.updateCounter) {
        // A counter that went backwards, a gap of more than 16 updates, or a rebuild since the
        // snapshot makes the ring useless for finding the first changed record.
        if (peaks.updateCounter < snapshot.updateCounter || peaks.updateCounter - snapshot.updateCounter > 16 ||
            snapshot.updateCounter < peaks.lastRebuild) {
            repaintAll();
            return;
        }
        std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
        // The earliest `first` of the updates since the snapshot covers them together. If three
        // updates began at records 40, 38 and 41, the span starts at 38, which is sample 9728 with
        // blocks of 256.
        for (std::uint64_t c = snapshot.updateCounter + 1; c <= peaks.updateCounter; ++c) {
            const auto& entry = peaks.ring[c % peaks.ring.size()];
            if (entry.counter != c) {
                repaintAll();
                return;
            }
            first = std::min(first, entry.first);
        }
        haveSpan = true;
        a = (static_cast<double>(first) * static_cast<double>(block) - viewStart) / spp;
        // The larger of the old and new ends is used, so that columns painted for records which no
        // longer exist are cleared when the data gets shorter.
        b = (static_cast<double>(std::max(snapshot.paintedThrough, rowEnd)) - viewStart) / spp;
    }

    const int k = zoomStep(spp);
    // Widens the span by two zoom-step lengths, converted to pixels, plus 6. At 16 samples per
    // pixel the step is 6, so this is 2 * 64 / 16 + 6 = 14 pixels.
    const double margin = std::ceil(2.0 * std::ldexp(1.0, k) / std::max(spp, 1e-9)) + 6.0;

    const bool edgeMoved = oldEdge != newEdge;
    // The change begins beyond the edge and the edge stayed put. If the cached records from a
    // margin before the edge to the end are silent too, no repaint is requested. This keeps silent
    // input from causing repaints as records arrive.
    if (haveSpan && !edgeMoved && a >= newEdge + 2.0) {
        const double s0 = std::max(0.0, viewStart + (newEdge - margin) * spp);
        if (s0 < static_cast<double>(rowEnd) &&
            peaks.silent(static_cast<std::size_t>(std::floor(s0 / static_cast<double>(block))), peaks.rowA.size()))
            return;
    }

    // `hi` below `lo` marks an empty range; the edge handling below relies on that to tell whether
    // there is a span to join with.
    double lo = 0.0, hi = -1.0;
    if (haveSpan) {
        lo = bounded(std::floor(a) - margin - 2.0, -kColumnLimit);
        // Nothing from the peaks is expected to show right of the farther edge, so the span is cut
        // 2 pixels past it even if the records run on.
        hi = bounded(std::min(std::ceil(b) + margin + 2.0, std::max(oldEdge, newEdge) + 2.0), -kColumnLimit);
    }
    if (edgeMoved) {
        const double eLo = std::min(oldEdge, newEdge) - 2.0, eHi = std::max(oldEdge, newEdge) + 2.0;
        if (hi < lo) {
            lo = eLo;
            hi = eHi;
        } else {
            lo = std::min(lo, eLo);
            hi = std::max(hi, eHi);
        }
    }
    if (hi < lo)
        return;
    lo = std::clamp(lo, -2.0, w + 2.0);
    hi = std::clamp(hi, -2.0, w + 2.0);
    if (hi < 0.0 || lo > w)
        return;
    // The extra 1 turns the last column into an exclusive right bound for repaintColumns().
    repaintColumns(lo, hi + 1.0);
}

// --- view position and window -----------------------------------------------------------

void DetailLaneState::setViewPosition(std::int64_t position)
{
    if (logHook && position != viewStartSample)
        logHook(diag::formatEvent(
            0x0804, diag::EventValues{}.addReal(viewStart).add(position).addReal(visibleSamples)));
    const double limit = std::max(static_cast<double>(totalSamples) - visibleSamples, 0.0);
    viewStart = position < 0 ? 0.0 : std::min(static_cast<double>(position), limit);
    viewStartSample = roundSample(viewStart);
    hoverHit = false;
    const double spp = widthPx > 0 ? visibleSamples / static_cast<double>(widthPx) : 0.0;
    paintSamplesPerPixel = spp > 0.0 && std::isfinite(spp) ? spp : 1.0;
    paintViewStart = viewStart;
    markerLayoutValid = false;
    repaintAll();
}

// Sets length and start together. The window is at least 16 samples long, or the full length if
// that is shorter, and the start is then limited by the new length, so the span has to be settled
// first. The report hook runs before any change and therefore gets both the old and the requested
// values.
void DetailLaneState::setViewWindow(double span, double start)
{
    if (viewReportHook && (span != visibleSamples || start != viewStart))
        viewReportHook(juce::String(diag::formatEvent(0x0803, diag::EventValues{}
                                                                  .addReal(visibleSamples)
                                                                  .addReal(span)
                                                                  .addReal(viewStart)
                                                                  .addReal(start)
                                                                  .add(totalSamples))));
    const double length = static_cast<double>(totalSamples);
    const double f = std::min(length, 16.0);
    // A NaN span shows the whole length, a NaN start the first sample.
    visibleSamples = span < f ? f : (std::isnan(span) ? length : std::min(length, span));
    windowValid = true;
    viewStart = !(start >= 0.0) ? 0.0 : std::min(std::max(length - visibleSamples, 0.0), start);
    viewStartSample = roundSample(viewStart);
    hoverHit = false;
    paintSamplesPerPixel = samplesPerPixel();
    paintViewStart = viewStart;
    markerLayoutValid = false;
    repaintAll();
}

// Fits the window to new material. Until setViewWindow() has marked the window valid, the lane
// shows the full length; after that the chosen span is kept as far as it fits. A length below 2 is
// stored as 1, so later divisions and limits never meet a zero or negative total.
void DetailLaneState::clampWindow(std::int64_t length, std::int32_t newRate)
{
    const double oldStart = viewStart, oldSpan = visibleSamples;
    const std::int32_t oldRate = sampleRate;
    totalSamples = length < 2 ? 1 : length;
    sampleRate = newRate > 0 ? newRate : 44100;
    const double len = static_cast<double>(totalSamples);
    if (windowValid) {
        const double f = std::min(len, 16.0);
        visibleSamples = visibleSamples < f ? f : std::min(len, visibleSamples);
    } else {
        visibleSamples = len;
    }
    viewStart = !(viewStart >= 0.0) ? 0.0 : std::min(std::max(len - visibleSamples, 0.0), viewStart);
    viewStartSample = roundSample(viewStart);
    paintSamplesPerPixel = samplesPerPixel();
    paintViewStart = viewStart;
    // The marker layout depends on this geometry, so it is dropped only together with a change. A
    // call that alters nothing costs no rebuild and no repaint.
    if (viewStart != oldStart || visibleSamples != oldSpan || sampleRate != oldRate) {
        markerLayoutValid = false;
        repaintAll();
    }
}

// --- playhead ---------------------------------------------------------------------------

std::optional<std::int32_t> DetailLaneState::playheadColumn(std::int64_t sample) const
{
    const double x = columnOf(static_cast<double>(sample));
    if (!(x >= -2.0 && x <= widthPx + 2.0))
        return std::nullopt;
    return static_cast<std::int32_t>(std::floor(x));
}

// The frontier is the sample up to which captured data can be shown: the playhead or the end of
// the data, whichever is earlier, but not before the capture start. It is clamped into the lane,
// so a frontier beyond the right border reports `widthPx`, one past the last column.
std::optional<std::int32_t> DetailLaneState::frontierColumn(std::int64_t sample) const
{
    if (!smoothing)
        return std::nullopt;
    const std::int64_t f = std::max(std::min(extent(), sample), captureStart);
    if (f == kNoCaptureStart)
        return std::nullopt;
    const double x = std::clamp(bounded(columnOf(static_cast<double>(f)), 0.0), 0.0, static_cast<double>(widthPx));
    return static_cast<std::int32_t>(x);
}

// Repaints one range that covers the given columns with 2 pixels on either side. A playhead going
// from 100 to 103 gives 98 to 105, sent as [98, 106). A long move therefore repaints everything
// between the two positions. Missing columns are skipped.
bool DetailLaneState::strip(std::optional<std::int32_t> oldP, std::optional<std::int32_t> newP,
                            std::optional<std::int32_t> oldF, std::optional<std::int32_t> newF, bool frontierMoved)
{
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    const auto add = [&](std::optional<std::int32_t> c) {
        if (!c)
            return;
        const double x = std::clamp(static_cast<double>(*c), -2.0, widthPx + 2.0);
        lo = std::min(lo, x - 2.0);
        hi = std::max(hi, x + 2.0);
    };
    add(oldP);
    add(newP);
    if (frontierMoved) {
        add(oldF);
        add(newF);
    }
    if (hi < lo)
        return true;
    repaintColumns(std::max(lo, 0.0), std::min(hi + 1.0, static_cast<double>(widthPx)));
    return true;
}

// Returns false when neither column changed, which onFrame() uses to leave its repaint statistics
// alone.
bool DetailLaneState::repaintMarkerStrip(std::optional<std::int32_t> oldPlayhead,
                                         std::optional<std::int32_t> newPlayhead,
                                         std::optional<std::int32_t> oldFrontier,
                                         std::optional<std::int32_t> newFrontier)
{
    const bool frontierMoved = oldFrontier != newFrontier;
    if (oldPlayhead == newPlayhead && !frontierMoved)
        return false;
    return strip(oldPlayhead, newPlayhead, oldFrontier, newFrontier, frontierMoved);
}

// Takes a position report; a negative `s` means there is no playhead. With smoothing, the report
// corrects the running prediction instead of moving the drawn playhead straight to `s`. The old
// columns have to be read before `lastReported` and `displayed` change, or the strip would miss
// the place where the playhead was drawn.
void DetailLaneState::setPlayhead(std::int64_t s, bool jump, double latencyMs)
{
    if (s == lastReported)
        return;
    const std::int64_t drawn = smoothing ? displayed : lastReported;
    const auto oldP = drawn >= 0 ? playheadColumn(drawn) : std::nullopt;
    const auto oldF = drawn >= 0 ? frontierColumn(drawn) : std::nullopt;
    const std::int64_t previous = lastReported;
    lastReported = s;
    const double now = clock();

    // With no playhead, a jump or no smoothing, the position is taken as it is. Clearing the
    // prediction makes the next smoothed report start afresh instead of being blended with the
    // position before the jump.
    if (s < 0 || jump || !smoothing) {
        displayed = s;
        prediction.has = false;
    } else {
        const double lat = latencyMs > 0.0 ? latencyMs : 0.0;  // also NaN
        // The sample was current `lat` milliseconds ago, so the report is dated back by that much.
        const double t = now - lat;
        const double r = playbackRate;
        prediction.reportSample = s;
        prediction.reportTime = t;
        const bool hadPrediction = prediction.has;
        bool snapped = false;
        if (hadPrediction) {
            // Carries the old prediction forward to the report's time and moves it 12% of the way
            // to the reported sample. At 48000 samples per second, a prediction of 48000 and a
            // report of 53000 dated 100 ms later give p = 52800, e = 200 and a new value of 52824.
            // An error above half a second, or a NaN, snaps to the report.
            const double p = (t - prediction.time) * 0.001 * r + prediction.predicted;
            const double e = static_cast<double>(s) - p;
            if (!(std::fabs(e) <= r * 0.5)) {
                prediction.predicted = static_cast<double>(s);
                snapped = true;
            } else {
                prediction.predicted = p + 0.12 * e;
            }
        } else {
            prediction.predicted = static_cast<double>(s);
        }
        prediction.time = t;
        prediction.has = true;
        ++playheadCounters.reports;
        if (latencyMs > 0.0)
            ++playheadCounters.delayedReports;
        playheadCounters.maxLatencyMs = std::max(playheadCounters.maxLatencyMs, lat);
        if (snapped)
            playheadCounters.snapped = true;
        // While frames are arriving, onFrame() moves the playhead, and setting `displayed` here as
        // well would make it jitter. A first or snapped prediction, or no frame for 100 ms, has to
        // be shown from here.
        const bool driverMoves =
            driver.attachment != nullptr && hadPrediction && !snapped && now - driver.lastFrameStart < 100.0;
        if (!driverMoves) {
            const double elapsed = (now - t) * 0.001;
            const double ahead = prediction.predicted + elapsed * r;
            // A stalled source must not let the playhead run on. With a report of 48000 at rate
            // 48000 that is 2 seconds old, the extrapolated 144000 is cut to 72000.
            const double cap = static_cast<double>(s) + r * 0.5;
            displayed = cap < ahead && elapsed > 0.5 ? roundSample(cap) : roundSample(ahead);
        }
    }

    const std::int64_t drawnNow = smoothing ? displayed : s;
    const auto newP = drawnNow >= 0 ? playheadColumn(drawnNow) : std::nullopt;
    const auto newF = drawnNow >= 0 ? frontierColumn(drawnNow) : std::nullopt;
    const bool frontierMoved = oldF && oldF != newF;
    if (oldP != newP || frontierMoved)
        strip(oldP, newP, oldF, newF, oldF != newF);
    // The driver's run condition depends on whether a playhead exists, so it is re-evaluated when
    // that flips, not on each report.
    if ((s >= 0) != (previous >= 0))
        updateFrameDriver();
}

// --- hits and overlays ------------------------------------------------------------------

void DetailLaneState::clearHitSelection()
{
    if (pressedHit >= 0)
        selectionAnchor = 0;
    pressedHit = -1;
    previewActive = false;
}

// Replaces the hits and rebuilds the two index lists sorted by start. An equal list returns early,
// so `hitsRevision` moves only on a real change. The pressed hit must be looked up before `hits`
// is overwritten, since `old` refers into it; among identical hits the first match is taken.
void DetailLaneState::setHits(const std::vector<LaneHit>& list)
{
    if (list == hits)
        return;
    std::optional<std::int32_t> kept;
    if (pressedHit >= 0 && static_cast<std::size_t>(pressedHit) < hits.size() && !list.empty()) {
        const LaneHit& old = hits[static_cast<std::size_t>(pressedHit)];
        for (std::size_t i = 0; i < list.size(); ++i) {
            const LaneHit& h = list[i];
            if (h.key == old.key && h.start == old.start && h.velocity == old.velocity && h.removed == old.removed &&
                h.leadIn == old.leadIn) {
                kept = static_cast<std::int32_t>(i);
                break;
            }
        }
    }
    hits = list;
    ++hitsRevision;
    drawOrder.clear();
    drawOrder.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        drawOrder.push_back({hits[i].start, hits[i].velocity, hits[i].removed, static_cast<std::int32_t>(i)});
    // The stable sort keeps hits with equal starts in list order, so their order does not change
    // between rebuilds. buildMarkers() needs the time order for its binary searches.
    std::stable_sort(drawOrder.begin(), drawOrder.end(),
                     [](const DrawOrderEntry& a, const DrawOrderEntry& b) { return a.start < b.start; });
    hitOrder.clear();
    hitOrder.reserve(drawOrder.size());
    for (const auto& d : drawOrder)
        hitOrder.push_back({d.start, d.velocity, d.index});
    hoverHit = false;
    // The press follows its hit to the new index; a press whose hit is gone is dropped.
    if (kept) {
        pressedHit = *kept;
    } else {
        clearHitSelection();
    }
    markerLayoutValid = false;
    repaintAll();
}

namespace {

// Starts inverted, so it is empty until the first add(). Adding a NaN leaves it unchanged.
struct Range {
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    bool empty() const { return hi < lo; }
    void add(double x)
    {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
};

// Compares what affects the look of a marker and leaves out `hitIndex`: a marker that merely got
// another index needs no repaint.
bool sameMarker(const logic::LaneMarker& a, const logic::LaneMarker& b)
{
    return a.x == b.x && a.velocity == b.velocity && a.markerFlag == b.markerFlag && a.quiet == b.quiet &&
           a.selected == b.selected;
}

// The x range of the entries that differ between two lists sorted by x.
Range differingRange(const std::vector<logic::LaneMarker>& a, const std::vector<logic::LaneMarker>& b)
{
    Range r;
    std::size_t i = 0, j = 0;
    // Walks both lists like a merge and, on a mismatch, steps past the entry with the smaller x.
    // For x values 10, 20, 30 against 10, 25, 30 it records 20 and 25 and then meets again at 30.
    // One inserted marker thus does not make the rest of the list count as different.
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && sameMarker(a[i], b[j])) {
            ++i;
            ++j;
        } else if (j >= b.size() || (i < a.size() && a[i].x <= b[j].x)) {
            r.add(bounded(a[i++].x, 0.0));
        } else {
            r.add(bounded(b[j++].x, 0.0));
        }
    }
    return r;
}

}  // namespace

// Rebuilds the markers and repaints the columns where the old and new lists differ. markerLayout()
// returns copies, so `before` stays intact when the lists are rebuilt; it must be taken before
// `overlays` is replaced.
void DetailLaneState::setOverlayHits(std::span<const OverlayHit> records)
{
    if (records.size() == overlays.size() && std::equal(records.begin(), records.end(), overlays.begin()))
        return;
    const MarkerLayout before = markerLayout();
    overlays.assign(records.begin(), records.end());
    markerLayoutValid = false;
    const MarkerLayout after = markerLayout();

    const double w = widthPx;
    if (const Range r = differingRange(before.hitMarkers, after.hitMarkers);
        !r.empty() && std::max(std::floor(r.lo), 0.0) < std::min(std::ceil(r.hi) + 1.0, w)) {
        repaintAll();
        return;
    }
    // The opacity depends on the total number of markers, so a change in count can alter the look
    // of markers far from the new ones.
    if (before.alpha != after.alpha) {
        repaintAll();
        return;
    }
    const double y = wideLayout ? 0.856 : static_cast<double>(layoutWidth) / 1000.0;
    // The reach of a marker on either side of its x. With a layout width of 1000 and the narrow
    // layout, y is 1 and u is 7.2, so a lone change at x = 100 repaints columns 92 up to, but not
    // including, 109.
    const double u = y * 4.2 + 3.0;
    Range strip;
    for (const Range& r : {differingRange(before.suppressedMarkers, after.suppressedMarkers),
                           differingRange(before.liveMarkers, after.liveMarkers)}) {
        if (r.empty())
            continue;
        const double lo = std::max(std::floor(r.lo - u), 0.0), hi = std::min(std::ceil(r.hi + u) + 1.0, w);
        if (hi > lo) {
            strip.add(lo);
            strip.add(hi);
        }
    }
    if (!strip.empty())
        repaintColumns(strip.lo, strip.hi);
}

// Fills the three marker lists for the current window. Hits are thinned to at most two per pixel
// column, so the cost of drawing is bounded by the width and not by the number of hits. The
// selected hit is added back if thinning removed it.
void DetailLaneState::buildMarkers()
{
    auto& m = markerLists;
    m.hitMarkers.clear();
    m.suppressedMarkers.clear();
    m.liveMarkers.clear();
    m.positions.clear();
    const int w = layoutWidth;
    const std::int64_t a = viewStartSample;
    const double spp = visibleSamples / static_cast<double>(w);
    if (w > 0 && spp > 0.0 && std::isfinite(spp) && !hitOrder.empty()) {
        const double d = std::ceil(static_cast<double>(w) * spp);
        if (d >= 1.0) {
            const auto byTime = [](const HitIndexEntry& e, std::int64_t t) { return e.time < t; };
            // `hitOrder` is sorted by time, so two binary searches find the visible hits. The end
            // search starts at `from`, since the end cannot come earlier.
            const auto from = std::lower_bound(hitOrder.begin(), hitOrder.end(), a, byTime);
            const auto to = std::lower_bound(from, hitOrder.end(), a + toSample(std::min(d, 4.0e18)), byTime);
            m.buckets.assign(static_cast<std::size_t>(w), {});
            for (auto it = from; it != to; ++it) {
                const auto k = static_cast<std::int32_t>(it - hitOrder.begin());
                double c = std::trunc(static_cast<double>(it->time - a) / spp);
                if (!(c >= 1.0))
                    c = 0.0;
                if (c > w - 1)
                    c = w - 1;
                auto& bucket = m.buckets[static_cast<std::size_t>(c)];
                // Keeps the two strongest hits of a column; the entries are indices into
                // `hitOrder`. With velocities 0.5, 0.8 and 0.6 in that order, the third replaces
                // the 0.5. An equal velocity replaces nothing, so the earlier hit stays.
                if (bucket.count < 2) {
                    bucket.entries[static_cast<std::size_t>(bucket.count++)] = k;
                    continue;
                }
                const float v0 = hitOrder[static_cast<std::size_t>(bucket.entries[0])].value;
                const float v1 = hitOrder[static_cast<std::size_t>(bucket.entries[1])].value;
                const std::size_t weaker = v1 < v0 ? 1 : 0;
                if (it->value > (weaker == 0 ? v0 : v1))
                    bucket.entries[weaker] = k;
            }
            for (auto& bucket : m.buckets) {
                // A replacement can leave the later hit in the first slot. Swapping restores time
                // order, which keeps the marker list sorted by x for differingRange().
                if (bucket.count == 2 && bucket.entries[1] < bucket.entries[0])
                    std::swap(bucket.entries[0], bucket.entries[1]);
                for (std::int32_t i = 0; i < bucket.count; ++i)
                    m.positions.push_back(hitOrder[static_cast<std::size_t>(bucket.entries[static_cast<std::size_t>(i)])].position);
            }
        }
    }
    const auto isSelected = [this](const HitKey& key) {
        return (selection && *selection == key) ||
               std::find(secondarySelection.begin(), secondarySelection.end(), key) != secondarySelection.end();
    };
    bool primaryShown = false;
    for (const std::int32_t i : m.positions) {
        const LaneHit& h = hits[static_cast<std::size_t>(i)];
        logic::LaneMarker marker;
        marker.hitIndex = i;
        marker.x = columnOf(static_cast<double>(h.start));
        marker.markerFlag = h.removed ? 1 : 0;
        marker.quiet = h.velocity < 0.32f ? 1 : 0;
        marker.velocity = h.velocity;
        marker.selected = isSelected(h.key) ? 1 : 0;
        primaryShown = primaryShown || (selection && *selection == h.key);
        m.hitMarkers.push_back(marker);
    }
    // The selected hit may have lost its place to two stronger hits in its column. It is looked up
    // by key and added if it lies within the lane, so the selection remains visible.
    if (selection && !primaryShown) {
        const auto it = std::find_if(hits.begin(), hits.end(), [this](const LaneHit& h) { return h.key == *selection; });
        if (it != hits.end()) {
            const double x = columnOf(static_cast<double>(it->start));
            if (x >= 0.0 && x <= w)
                m.hitMarkers.push_back({static_cast<std::int32_t>(it - hits.begin()), x, static_cast<std::uint8_t>(it->removed ? 1 : 0),
                                     static_cast<std::uint8_t>(it->velocity < 0.32f ? 1 : 0), 1, it->velocity});
        }
    }
    // Emits at most one marker for a run of detections in the same pixel column, and the first one
    // wins. The check looks at the last emitted column alone, so it thins fully only when the list
    // is in time order.
    const auto detections = [&](const std::vector<OverlayHit>& list, std::uint8_t flag, std::vector<logic::LaneMarker>& out) {
        double lastColumn = std::numeric_limits<double>::quiet_NaN();
        for (const auto& d : list) {
            const double x = columnOf(static_cast<double>(d.time));
            if (!(x >= 0.0 && x <= w))
                continue;
            if (!out.empty() && std::floor(x) == lastColumn)
                continue;
            lastColumn = std::floor(x);
            out.push_back({0, x, flag, static_cast<std::uint8_t>(d.value < 0.32f ? 1 : 0), 0, d.value});
        }
    };
    // The retrigger's dropped candidates are stems only: the X head means a hit the user
    // removed, and the legend says so.
    detections(suppressedHits, logic::kSuppressedMarker, m.suppressedMarkers);
    detections(overlays, 0, m.liveMarkers);
}

// Builds the lists on demand. Code that changes the view, hits or overlays clears
// `markerLayoutValid`, and several such changes in a row then cost one build.
void DetailLaneState::ensureMarkers()
{
    if (markerLayoutValid)
        return;
    buildMarkers();
    markerLayoutValid = true;
    ++markerLists.builds;
}

MarkerLayout DetailLaneState::markerLayout()
{
    ensureMarkers();
    MarkerLayout layout;
    layout.hitMarkers = markerLists.hitMarkers;
    layout.suppressedMarkers = markerLists.suppressedMarkers;
    layout.liveMarkers = markerLists.liveMarkers;
    const std::size_t n = layout.hitMarkers.size() + layout.suppressedMarkers.size() + layout.liveMarkers.size();
    // Markers per 100 pixels. Up to 2 they are drawn at 0.65; beyond that the opacity falls in
    // proportion, so 40 markers on 1000 pixels have density 4 and get 0.325.
    const double density = widthPx >= 1 ? static_cast<double>(n) * 100.0 / static_cast<double>(widthPx) : 0.0;
    layout.alpha = density <= 2.0 ? 0.65f : static_cast<float>(2.0 / density * static_cast<double>(0.65f));
    return layout;
}

// --- frame driver -----------------------------------------------------------------------

void DetailLaneState::updateFrameDriver()
{
    const bool run = lastReported >= 0 && driver.wanted && smoothing;
    if (!run) {
        driver.attachment.reset();
        return;
    }
    if (driver.attachment == nullptr && host != nullptr)
        driver.attachment = host->attachFrames([this](double v) { onFrame(v); });
}

// Scrolls so that the playhead sits at 98.5% of the window: with 10000 visible samples and the
// playhead at 50000, the start becomes 40150. The view is moved forward but not back, and the
// return value tells whether it moved. The caller has to update the paint values and repaint.
bool DetailLaneState::followPlayhead(std::int64_t s)
{
    if (!driver.follow)
        return false;
    const double spanT = std::trunc(visibleSamples);
    double a = static_cast<double>(s) - std::trunc(spanT * 0.985);
    const double e = a + spanT;
    if (e > static_cast<double>(totalSamples)) {
        // An open-ended lane grows to make room for the window. Otherwise the window stops at the
        // end of the material and the playhead travels on toward the right border.
        if (openEnded) {
            totalSamples = std::max<std::int64_t>(1, toSample(e));
            if (sampleRate <= 0)
                sampleRate = 44100;
            const double len = static_cast<double>(totalSamples);
            visibleSamples = std::clamp(visibleSamples, std::min(len, 16.0), len);
            viewStart = std::clamp(viewStart, 0.0, std::max(0.0, len - visibleSamples));
            viewStartSample = roundSample(viewStart);
        } else {
            a = std::max(0.0, static_cast<double>(totalSamples) - spanT);
        }
    }
    if (static_cast<double>(viewStartSample) >= a)
        return false;
    viewStart = a < 0.0 ? 0.0 : std::min(std::max(0.0, static_cast<double>(totalSamples) - visibleSamples), a);
    viewStartSample = roundSample(viewStart);
    markerLayoutValid = false;
    return true;
}

// Records what the drawn picture depends on, so that two frames can be compared by
// canSkipScrollRepaint(). The markers are brought up to date first because `hasOverlays` reads
// their lists.
FrameSnapshot DetailLaneState::frameSnapshot()
{
    ensureMarkers();
    FrameSnapshot f;
    f.hasOverlays = !markerLists.hitMarkers.empty() || !markerLists.suppressedMarkers.empty() ||
                    !markerLists.liveMarkers.empty() || !overlays.empty() || showRetrigger || retriggerHeld ||
                    retriggerFading;
    const double spp = samplesPerPixel();
    const std::int64_t p = displayed >= 0 ? displayed : lastReported;
    const double x = (static_cast<double>(p) - viewStart) / spp;
    if (x >= 0.0 && x <= widthPx)
        f.playheadX = static_cast<float>(x);
    if (const auto c = frontierColumn(p); c && *c < widthPx)
        f.frontierColumn = *c;
    f.viewStart = viewStart;
    f.viewEnd = viewStart + visibleSamples;
    // Samples left of the window that can still influence its first columns. At 16 samples per
    // pixel the step is 6, giving 3.25 * 64 + 48 = 256.
    f.margin = 3.25 * std::ldexp(1.0, zoomStep(spp)) + 3.0 * spp;
    f.twiceSpp = 2.0 * spp;
    f.extent = extent();
    f.frontierSample = static_cast<double>(f.frontierColumn + 1) * spp + viewStart;
    f.wide = spp >= 16.0;
    return f;
}

// Decides whether a scroll leaves the picture as it was. That holds if playhead and frontier stay
// in their columns, no overlays are shown, and the records feeding either view are silent, so a
// flat line moves over a flat line. Any doubt, such as a view that reaches beyond the cached rows,
// answers false and costs just a repaint.
bool DetailLaneState::canSkipScrollRepaint(const FrameSnapshot& b, const FrameSnapshot& a) const
{
    if (b.playheadX != a.playheadX || b.frontierColumn != a.frontierColumn)
        return false;
    const auto reach = [](const FrameSnapshot& s) {
        return (s.frontierColumn != kNoColumn ? s.frontierSample : s.viewEnd) + s.twiceSpp;
    };
    for (const FrameSnapshot* s : {&b, &a})
        if (s->hasOverlays || !s->wide || s->viewStart - s->margin < 0.0 || reach(*s) > static_cast<double>(s->extent))
            return false;
    const double lo = std::min(b.viewStart - b.margin, a.viewStart - a.margin);
    const double hi = std::max(reach(b), reach(a));
    const double r = peaks.blockSize;
    if (!(lo < hi) || !(r > 0.0))
        return false;
    // Rounded up so that a partly covered last record is tested too: with blocks of 256, an end at
    // sample 1000 needs 4 records.
    const double last = std::ceil(hi / r);
    if (last > static_cast<double>(peaks.rowA.size()) || last > static_cast<double>(peaks.rowB.size()))
        return false;
    return peaks.silent(static_cast<std::size_t>(std::floor(lo / r)), static_cast<std::size_t>(last));
}

// Runs once per display frame, with `v` the frame's timestamp in seconds. It estimates when the
// frame will be visible, extrapolates the playhead to that time, and repaints the marker strip or
// scrolls the view. Most of the early returns still pass through the timing statistics.
void DetailLaneState::onFrame(double v)
{
    if (!smoothing || lastReported < 0)
        return;
    // A hidden host needs no frames. The attachment is still held when this callback returns; with
    // `wanted` cleared, the next updateFrameDriver() releases it.
    if (host != nullptr && !host->isShowing()) {
        prediction.has = false;
        driver.wanted = false;
        host->triggerAsyncUpdate();
        return;
    }
    const double now = clock();
    driver.lastFrameStart = now;
    auto& st = driver.stats;
    // Its destructor records the duration on whichever return path is taken below, including
    // frames skipped by the rate cap.
    struct CallbackTime {
        DetailLaneState& lane;
        double start;
        ~CallbackTime()
        {
            auto& s = lane.driver.stats;
            ++s.callbacks;
            const double d = std::max(0.0, lane.clock() - start);
            s.totalCallbackMs += d;
            s.maxCallbackMs = std::max(s.maxCallbackMs, d);
        }
    } callbackTime{*this, now};

    if (driver.fpsCap > 0.0) {
        const double interval = 1000.0 / driver.fpsCap;
        if (now < driver.nextFrameDue - 4.166666666666667)
            return;
        // Advancing from the due time keeps an even rhythm; restarting from `now` after falling
        // more than an interval behind avoids a burst of catch-up frames. At a cap of 30, a due
        // time of 1000 handled at 998 leads to 1033.3, but handled at 1050 it leads to 1083.3.
        driver.nextFrameDue = (now - driver.nextFrameDue > interval ? now : driver.nextFrameDue) + interval;
    }

    const double vb = v * 1000.0;
    const double offset = now - vb;
    double candidate = now;
    // The frame timestamps and clock() may have different origins, so their offset is tracked. A
    // timestamp that does not advance, or an offset that moved more than 250 ms, starts the
    // tracking over.
    if (driver.clockSynced && vb > driver.lastVBlank && std::fabs(offset - driver.clockOffset) <= 250.0) {
        const double delta = vb - driver.lastVBlank;
        driver.lastVBlank = vb;
        if (delta >= 0.6 * driver.framePeriodMs) {
            // Callbacks can be missed, so the gap is first divided by the whole number of periods
            // it spans. With a 16.7 ms period, a gap of 33.4 ms counts as two periods and does not
            // double the estimate.
            const double n = std::max(1.0, roundHalfAway(delta / driver.framePeriodMs));
            driver.framePeriodMs += 0.1 * (delta / n - driver.framePeriodMs);
        }
        // A smaller offset is taken at once while a larger one is approached by 0.005 ms per
        // frame. The offset thus follows the least delayed callbacks, and the remainder is this
        // callback's lateness.
        driver.clockOffset = std::min(offset, driver.clockOffset + 0.005);
        const double base = vb + driver.clockOffset;
        driver.lateness = now - base;
        const double period = driver.framePeriodMs;
        const double u = driver.latencyEstimateMs + driver.lateness + 1.0;
        const double j = 2.0 * driver.latencyJitterMs;
        double k;
        if (j > 1e-9) {
            // g is the integral of floor(x / period) + 1, so the quotient below is the mean number
            // of periods over u - j to u + j. With period 16, u = 16 and j = 4 it is (24 - 12) / 8
            // = 1.5. Near a period boundary the target time then shifts gradually, not by a full
            // period.
            const auto g = [period](double x) {
                const double bb = std::floor(x / period);
                return period * bb * (bb + 1.0) / 2.0 + (bb + 1.0) * (x - period * bb);
            };
            k = (g(u + j) - g(u - j)) / (2.0 * j);
        } else {
            k = std::ceil(u / period);
        }
        candidate = base + std::max(0.0, k - 1.0) * period;
    } else {
        driver.clockSynced = true;
        driver.clockOffset = offset;
        driver.lastVBlank = vb;
        driver.lateness = 0.0;
    }
    // Frame time never runs backwards, so a corrected clock estimate cannot pull the playhead back
    // by itself. The NaN test is needed because std::max would return a NaN first argument.
    if (!std::isnan(candidate))
        driver.frameTime = std::max(candidate, driver.frameTime);

    const auto countFrame = [&] {
        ++st.frames;
        st.totalLateness += driver.lateness;
        st.maxLateness = std::max(st.maxLateness, driver.lateness);
        if (driver.lateness > 0.5 * driver.framePeriodMs)
            ++st.lateFrames;
    };
    if (!prediction.has) {
        countFrame();
        return;
    }
    const double r = playbackRate;
    const double age = (driver.frameTime - prediction.reportTime) * 0.001;
    const double ahead = prediction.predicted + (driver.frameTime - prediction.time) * 0.001 * r;
    const double cap = static_cast<double>(prediction.reportSample) + 0.5 * r;
    // Same half-second cap as in setPlayhead(), measured here at the estimated display time.
    const std::int64_t next = roundSample(cap < ahead && age > 0.5 ? cap : ahead);
    countFrame();
    if (next != displayed)
        ++st.changedFrames;
    if (next == displayed)
        return;

    FrameSnapshot before;
    if (driver.follow)
        before = frameSnapshot();
    else
        before.hasOverlays = true, before.playheadX = 0.0f, before.frontierColumn = 0;
    // Read before `displayed` and the view change, since these are the columns where the markers
    // were last drawn.
    const auto oldP = playheadColumn(displayed), oldF = frontierColumn(displayed);
    displayed = next;
    if (smoothing && captureStart < next && next > extent())
        ++st.pastExtentFrames;
    const auto newP = playheadColumn(displayed), newF = frontierColumn(displayed);
    if (onFramePoll)
        onFramePoll();

    bool repainted;
    // A scroll shifts the whole picture, so the marker strip is not enough. The repaint is dropped
    // only if both snapshots show the same silent picture; the view sync hook runs in either case,
    // because the position did change.
    if (driver.follow && followPlayhead(displayed)) {
        paintSamplesPerPixel = samplesPerPixel();
        paintViewStart = viewStart;
        const FrameSnapshot after = frameSnapshot();
        repainted = !canSkipScrollRepaint(before, after);
        if (repainted)
            repaintAll();
        if (onFrameViewSync)
            onFrameViewSync();
    } else {
        repainted = repaintMarkerStrip(oldP, newP, oldF, newF);
    }
    if (!repainted)
        return;
    // Keeps the time of the earliest request still pending instead of overwriting it with later
    // ones.
    if (driver.repaintRequestedAt < 0.0)
        driver.repaintRequestedAt = now;
    if (driver.lastRepaintFrame >= 0.0)
        ++st.repaintStreaks;
    driver.lastRepaintFrame = now;
    auto& h = st.intervals;
    if (driver.framePeriodMs > 0.0 && h.lastFrameTime > -1e299) {
        // Sorts the time since the previous repainted frame by refresh periods: 33 ms at a 16.7 ms
        // period rounds to 2.
        const double n = roundHalfAway((driver.frameTime - h.lastFrameTime) / driver.framePeriodMs);
        if (n <= 1.0)
            ++h.one;
        else if (n <= 2.0)
            ++h.two;
        else
            ++h.more;
    }
    h.lastFrameTime = driver.frameTime;
}

}  // namespace kv6::ui::edit
