/*
 * Keeps a scrolling detail lane and an overview strip in step with a model whose audio may still
 * be arriving. A refresh polls the live capture first, then settles the timeline length, then the
 * visible window, and last publishes the resulting geometry to listeners; later steps read what
 * earlier ones wrote into the shared lane state. When the capture drops samples from its front,
 * the poll moves the stored positions back by the same amount so they stay on the same audio.
 * Changes of the view feed the overview's focus, which in turn refreshes the status text.
 */
#include "ui/edit/view/EditViewState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::ui::edit {

namespace {

// The text must be decoded explicitly as UTF-8, because juce::String's plain const char*
// constructor expects ASCII.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

// Rounds a sample count up into an integer. The 9.0e18 cap stays below the int64 maximum of about
// 9.22e18, so the cast cannot overflow.
std::int64_t ceilSamples(double x)
{
    // Written as a negated comparison so that NaN also gives 0, along with zero and negative
    // input.
    if (!(x > 0.0))
        return 0;
    return static_cast<std::int64_t>(std::ceil(std::min(x, 9.0e18)));
}

}  // namespace

std::int64_t EditViewState::sourceLength() const
{
    // With no frames yet, the length is one second of samples, so a fresh capture does not start
    // with an empty timeline.
    const std::size_t n = model.backend->liveFrames().size();
    if (n < 1)
        return static_cast<std::int64_t>(model.backend->sampleRate());
    return static_cast<std::int64_t>(n) * model.recordSamples();
}

// The stored length is in seconds for a lane 856 pixels wide. With widthScaling on, a lane of 1712
// pixels has scale 2, so 8 seconds at 48000 Hz give t0 = 384000 unscaled samples and ts = 768000
// samples shown.
void EditViewState::refreshViewWindow()
{
    EditBackend& backend = *model.backend;
    const std::uint32_t sampleRate = backend.sampleRate();
    const double r = std::max(static_cast<double>(sampleRate), 1.0);
    const double scale = widthScaling && lane.widthPx > 0 ? lane.widthPx / 856.0 : 1.0;
    const double stored = model.panels.editWindow;
    // Left empty when no length is stored and the user has zoomed. The window set at the end is
    // then skipped and the user's zoom survives the refresh.
    std::optional<double> secs;
    if (stored > 0.0f)
        secs = static_cast<double>(stored);
    else if (!userZoomed)
        secs = 8.0;
    const double t0 = secs ? *secs * r : 0.0;
    const double ts = secs ? scale * *secs * r : 0.0;

    const bool open = model.viewMode == 2 || backend.hitMap().length == kInt64Max;
    lane.openEnded = open;

    // The poll must come before captureRestart is read, so that a restart it detects is handled in
    // this same refresh. It may also shorten lane.totalSamples, which is why prev is read after
    // it.
    pollAnalysisProgress();
    const bool restart = captureRestart;
    captureRestart = false;
    std::int64_t prev = lane.totalSamples;
    if (restart || model.liveEpoch != liveEpochSeen) {
        follow = true;
        followerModeA = false;
        followerModeB = true;
        // Forgetting the previous length lets the timeline shrink after a restart; otherwise the
        // maximum below would hold on to the old capture's length.
        prev = 0;
    }
    liveEpochSeen = model.liveEpoch;

    std::int64_t total = model.viewMode == 2 ? sourceLength() : model.timelineLength();
    // An open-ended timeline is at least as long as the current view, the scaled 8 seconds, the
    // content and its previous length. It therefore does not shrink from one refresh to the next
    // unless prev was cleared above or the poll shortened it.
    if (open) {
        double base = std::max(8.0 * scale * r, 0.0);
        if (secs && ts > 0.0)
            base = std::max(ts, base);
        const double want = lane.windowValid && lane.visibleSamples > 0.0 ? std::max(lane.visibleSamples, base) : base;
        total = std::max({ceilSamples(want), total, prev});
    }
    // The rate is capped at the int32 maximum before the cast, since the backend reports it
    // unsigned.
    lane.clampWindow(total, static_cast<std::int32_t>(std::min<std::uint32_t>(sampleRate, 0x7fffffff)));

    // Sets the window only if its length really differs. The wanted length is first limited to
    // what the lane can show, from 16 samples (or the timeline, if shorter) up to the whole
    // timeline, so a request that is too long does not look like a change on each refresh.
    if (secs) {
        bool apply = true;
        if (lane.windowValid) {
            const double len = static_cast<double>(lane.totalSamples);
            const double lo = std::min(len, 16.0) / scale, hi = len / scale;
            const double clampT = t0 < lo ? lo : std::min(hi, t0);
            // Both lengths are compared as float seconds, which hides the tiny differences that
            // scaling back and forth leaves in the doubles.
            apply = static_cast<float>(clampT / r) != static_cast<float>(lane.visibleSamples / scale / r);
        }
        if (apply) {
            lane.setViewWindow(ts, lane.viewStart);
            // A pending follow target was worked out for the old window, so it is dropped with it.
            followTarget = -1;
        }
    }

    rememberView();
}

void EditViewState::rememberView()
{
    auto& geometry = model.viewGeometry;
    // A layout width of 0 makes this infinite or NaN; the test below rejects both, so the geometry
    // keeps its last usable values.
    const double spp = lane.visibleSamples / static_cast<double>(lane.layoutWidth);
    if (lane.widthPx > 0 && spp > 0.0 && std::isfinite(spp)) {
        // The timeline length is stored on its own, without raising the revision or calling the
        // listeners.
        if (lane.totalSamples >= 0)
            geometry.timelineLength = lane.totalSamples;
        // Revision 0 means nothing has been published yet, so the first valid geometry goes out
        // even if it equals the defaults. Later, a scale change under 1e-9 counts as none.
        if (geometry.revision == 0 || std::fabs(geometry.samplesPerPixel - spp) >= 1e-9 ||
            geometry.viewStart != lane.viewStartSample) {
            geometry.samplesPerPixel = spp;
            geometry.viewStart = lane.viewStartSample;
            geometry.reserved = 0;
            ++geometry.revision;
            const std::int32_t changed = 0;
            // Iterates over a copy, so a listener may add or remove listeners during its call
            // without invalidating the loop.
            for (const auto& listener : std::vector(model.viewListeners))
                if (listener)
                    listener(changed);
        }
    }
}

// Compares the capture's epoch and front position with those of the last call. Both are stored
// before any return, so a second call in the same tick finds no further drop and does nothing
// more.
void EditViewState::pollAnalysisProgress()
{
    if (model.viewMode != 2)
        return;
    EditBackend& backend = *model.backend;
    const std::uint32_t epoch = backend.liveGeneration();
    const std::int64_t trimmed = backend.liveWindowStart();
    // Only a forward move of the front counts; a smaller value gives 0 rather than shifting the
    // view to the right.
    const std::int64_t d = std::max<std::int64_t>(trimmed - lastTrimmed, 0);
    const std::uint32_t previousEpoch = lastCaptureEpoch;
    lastCaptureEpoch = epoch;
    lastTrimmed = trimmed;
    // After a new epoch the old positions have no counterpart in the new audio, so nothing is
    // shifted and the next refreshViewWindow starts the window afresh.
    if (epoch != previousEpoch) {
        captureRestart = true;
        return;
    }
    if (d == 0)
        return;

    const std::uint32_t sampleRate = backend.sampleRate();
    // If 4800 samples were dropped from a timeline of 480000, it becomes 475200, or the capture's
    // own length if that is greater. The view start then moves left by the same 4800, which keeps
    // the same audio on screen.
    lane.clampWindow(std::max(lane.totalSamples - d, sourceLength()),
                     static_cast<std::int32_t>(std::min<std::uint32_t>(sampleRate, 0x7fffffff)));
    lane.setViewPosition(lane.viewStartSample - d);

    // Negative values mean no position and are left as they are. Real positions stop at 0, so that
    // a shift cannot turn one into that marker.
    const auto shiftClamped = [d](std::int64_t& v) {
        if (v >= 0)
            v = std::max<std::int64_t>(v - d, 0);
    };
    shiftClamped(lane.lastReported);
    shiftClamped(lane.displayed);
    lane.prediction.predicted -= static_cast<double>(d);
    if (lane.prediction.reportSample >= 0)
        lane.prediction.reportSample -= d;
    // This field has its own marker for no start, so it is tested against that instead of against
    // negative values.
    if (lane.captureStart != kNoCaptureStart)
        lane.captureStart = std::max<std::int64_t>(lane.captureStart - d, 0);

    // The peaks are rebuilt because record 0 now stands for later audio; the marks replace the
    // fine rows for the same reason.
    const auto records = backend.liveFrames();
    const auto marks = backend.liveFrameMarks();
    lane.peaks.rebuild(records.data(), records.size(), static_cast<std::int32_t>(model.recordSamples()),
                       static_cast<double>(sampleRate));
    lane.peaks.fine.assign(marks.begin(), marks.end());
    lane.rawStaleB = false;

    lane.advanceCaptureStart(lane.extent());
    lane.markerLayoutValid = false;
    if (lane.sink != nullptr)
        lane.sink->repaintAll();

    const std::int64_t framesRevision = backend.liveFramesRevision();
    // Records what the peaks were just built from. If the backend gives no frames revision (a
    // negative value), the content revision stands in, and the flag tells which of the two it is.
    laneData = {records.data(), static_cast<std::int64_t>(records.size()),
                framesRevision >= 0 ? framesRevision : backend.contentRevision(), framesRevision >= 0, 2,
                static_cast<double>(sampleRate), -1};
    lane.setOverlayHits(model.overlayHits());
    shiftClamped(followerLastPlayhead);
    updateFocusWindow();
}

// Reads one view length before the visible part, the part itself and one after it, so small
// scrolls need no new read. At 4 samples per pixel over 1000 pixels, len is 4002; a view starting
// at 10000 reads 12006 samples from 5998.
void EditViewState::ensureWaveCache(std::uint8_t laneIndex)
{
    const double spp = lane.visibleSamples / static_cast<double>(lane.layoutWidth);
    // The negated comparisons also send NaN out here, which a layout width of 0 can produce.
    if (!(spp < 16.0) || !(spp > 0.0))
        return;
    const std::int64_t len = ceilSamples(spp * lane.layoutWidth) + 2;
    std::int64_t first = static_cast<std::int64_t>(std::floor(std::clamp(lane.viewStart, -9.0e18, 9.0e18))) - len;
    if (first <= 0)
        first = 0;
    const auto cachedEnd = lane.rawFirst + static_cast<std::int64_t>(lane.rawSamples.size());
    // In the example above the cache is kept as long as it spans 10000 to 14002. An empty read
    // does not count as a cache, so it is asked for again at the next call.
    if (lane.rawValid && !lane.rawSamples.empty() && lane.rawFirst <= first + len && cachedEnd >= first + 2 * len)
        return;
    lane.rawSamples = model.backend->rawWindow(laneIndex, first, 3 * len);
    lane.rawValid = true;
    lane.rawFirst = first;
    lane.rawStaleA = lane.rawStaleB = false;
    // The new generation marks the samples as replaced; the painter's copy is set to match it at
    // once.
    ++lane.waveGeneration;
    lane.painterWaveGeneration = lane.waveGeneration;
    if (lane.sink != nullptr)
        lane.sink->repaintAll();
}

void EditViewState::updateFocusWindow()
{
    const int w = lane.widthPx;
    std::int64_t start = 0, end = 0;
    if (w > 0 && overview.width == w) {
        if (lane.windowValid) {
            // The focus leaves out a strip at the left of the view: 89.024 pixels when compact,
            // otherwise 10.4 percent of the width. With 1000 pixels showing 100000 samples, the
            // strip is 104 pixels or 10400 samples, so the focus runs from view start + 10400 to
            // view start + 100000.
            const double inset = overview.compact ? 89.024 : w / 1000.0 * 104.0;
            const double insetSamples = std::floor(inset) * (lane.visibleSamples / w);
            start = std::llround(std::clamp(lane.viewStart + insetSamples, -9.0e18, 9.0e18));
            end = start + std::llround(std::clamp(lane.visibleSamples - insetSamples, -9.0e18, 9.0e18));
        }
    } else if (lane.windowValid) {
        start = lane.viewStartSample;
        end = start + static_cast<std::int64_t>(std::min(lane.visibleSamples, 9.0e18));
    }
    // An empty or reversed range is stored as 0 to 0, so there is one form of no focus to compare
    // with.
    if (end <= start)
        start = end = 0;
    if (start != overview.focusStart || end != overview.focusEnd) {
        const bool wasEmpty = overview.focusEmpty();
        overview.focusStart = start;
        overview.focusEnd = end;
        // Gaining or losing the focus changes how the whole strip is drawn, so the cached drawing
        // is dropped too; a mere move needs just a repaint.
        if (wasEmpty || overview.focusEmpty())
            overview.invalidateAll();
        overview.repaintAll();
    }
    // Runs even if the focus stayed the same, because the status also depends on the backend and
    // on hooks.
    updateWaveStatus();
}

// For each lane, p becomes the index of the first record that may differ from the copied rows.
// Records before p are left alone, and what follows decides between skipping the lane, redrawing
// from p, and redrawing it in full.
void EditViewState::syncOverviewPeaks()
{
    const std::int64_t block = model.recordSamples();
    std::int64_t timeline = model.viewMode == 2 ? sourceLength() : model.timelineLength();
    if (timeline < 0)
        timeline = 0;
    for (std::uint8_t l = 0; l < kEditLanes; ++l) {
        const auto records = model.shownFrames(l);
        const std::int64_t framesRevision = model.shownFramesRevision(l);
        auto& row = overview.lanes[l];
        const bool sameBlock = block == row.samplesPerRecord;
        // Where the backend keeps the frames' revision, the frames it reports unchanged
        // since the rows were copied are not read: an unchanged lane costs nothing.
        const bool sameSource = framesRevision >= 0 && row.framesRevision >= 0 && model.viewMode == row.framesMode &&
                                model.backend == row.framesOwner;
        // The row still holds the revision of the last copy here; it must be read before the next
        // line overwrites it.
        std::size_t p = sameSource ? model.shownFramesUnchanged(l, row.framesRevision) : 0;
        row.framesRevision = framesRevision;
        row.framesMode = model.viewMode;
        row.framesOwner = model.backend;
        if (sameBlock) {
            const std::size_t n = std::min({records.size(), row.rowA.size(), row.rowB.size()});
            // A shorter row or record list limits p, so neither side is read past its end.
            // Comparison then goes on from p, past what the backend vouched for.
            p = std::min(p, n);
            while (p < n && records[p].level == row.rowA[p] && records[p].rms == row.rowB[p])
                ++p;
        } else {
            // With another record length the same index stands for other audio, so nothing can be
            // reused.
            p = 0;
        }
        const bool unchanged = row.rowA.size() == records.size() && row.rowB.size() == records.size() && p == records.size();
        // Without a focus, a new timeline length alone counts as a change, even if the records are
        // the same.
        if (overview.revision != 0 && unchanged && (!overview.focusEmpty() || timeline == overview.timelineLength)) {
            overview.timelineLength = timeline;
            ++overview.statistics.unchangedLanes;
            continue;
        }
        const std::size_t previousLength = row.rowA.size();
        row.rowA.resize(records.size(), 0.0f);
        row.rowB.resize(records.size(), 0.0f);
        for (std::size_t i = p; i < records.size(); ++i) {
            row.rowA[i] = records[i].level;
            row.rowB[i] = records[i].rms;
        }
        row.samplesPerRecord = static_cast<std::int32_t>(block);
        const auto previousDrawing = row.drawing;
        row.drawing = {0.95f, 0.39f};
        overview.timelineLength = timeline;
        // Drawing from p onwards needs an image made with the same settings and the current
        // revisions; the key combines the overview's and the row's revision, so raising either one
        // rules the image out.
        const bool incremental = previousDrawing[0] == 0.95f && previousDrawing[1] == 0.39f && sameBlock &&
                                 !overview.focusEmpty() && row.cache.image.isValid() &&
                                 row.cache.key == overview.revision * 1000003u + row.revision;
        if (incremental) {
            ++overview.statistics.incrementalUpdates;
            const std::int64_t from = static_cast<std::int64_t>(p) * block;
            // The minimum keeps an earlier start that has not been drawn yet.
            row.cache.dirtyFrom = std::min(row.cache.dirtyFrom, from);
            // The repaint reaches the longer of the old and new lengths. If 100 records become 90,
            // the span still ends at record 100, which clears the dropped tail.
            overview.repaintSampleSpan(from, static_cast<std::int64_t>(std::max(records.size(), previousLength)) * block);
            continue;
        }
        ++overview.statistics.fullInvalidations;
        if (overview.focusEmpty())
            overview.invalidateAll();
        else
            ++row.revision;
        overview.repaintAll();
    }
}

void EditViewState::updateWaveStatus()
{
    if (!statusPill)
        return;
    EditBackend& backend = *model.backend;
    juce::String text;
    if (model.viewMode == 2) {
        text = backend.liveCaptureFlag() ? juce::String() : juce::String("Waiting for audio");
    } else {
        const auto laneIndex = static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1));
        const std::int64_t s = lane.viewStartSample;
        const std::int64_t span = static_cast<std::int64_t>(std::clamp(lane.visibleSamples, 0.0, 9.0e18));
        const std::int64_t e = s + span;
        bool covered = false;
        const auto& entry = model.laneWaveSpans(laneIndex);
        // Finds the first span that ends after the view's start, which needs spans sorted by end.
        // For a view of 1000 to 5000 and spans 0 to 900 and 4000 to 6000, that is the second one,
        // and it counts because 4000 lies before 5000.
        if (span > 0) {
            const auto it = std::upper_bound(entry.spans.begin(), entry.spans.end(), s,
                                             [](std::int64_t v, const auto& sp) { return v < sp.second; });
            covered = it != entry.spans.end() && it->first < e;
        }
        if (!covered) {
            const auto ranges = backend.laneCoverage(laneIndex, model.viewMode == 0);
            // Coverage counts only as far as the lane has records, so a range beyond the last
            // record does not blank the message.
            const std::int64_t limit = std::min(static_cast<std::int64_t>(entry.recordCount) * model.recordSamples(), e);
            if (limit > s) {
                const auto it = std::find_if(ranges.begin(), ranges.end(), [s](const CoverageSpan& c) { return c.end > s; });
                covered = it != ranges.end() && it->start < limit;
            }
        }
        // The match is exact, including the single ellipsis character, so processingText must be
        // set with the very same text.
        const bool reading = processingText == utf8("Reading audio from the DAW\xE2\x80\xA6");
        if (analysisStateHook) {
            const std::uint32_t f = analysisStateHook();
            // Order matters: covered audio or bit 0x100 blanks the text before the other bits are
            // looked at, and bit 0x10000 matters only together with bit 1.
            if (covered || (f & 0x100u) != 0)
                text = {};
            else if ((f & 1u) != 0)
                text = (f & 0x10000u) != 0 ? juce::String() : juce::String("Analysis not available");
            else
                text = "Load an audio file";
        } else {
            if (covered)
                text = {};
            else if (reading)
                text = "Processing";
            else if (captureReadyHook && captureReadyHook())
                text = {};
            else
                text = "Play to capture waveform";
            // In view mode 0 the lane state has the last word and replaces even "Processing".
            // States other than 2, 5, 6 and 7 keep the text chosen above.
            if (!covered && model.viewMode == 0 && laneStateHook) {
                const int state = laneStateHook();
                if (state == 2)
                    text = "Play to capture stems";
                else if (state == 5)
                    text = "Load an audio file";
                else if (state == 6 || state == 7)
                    text = {};
            }
        }
    }
    // The pill is called only for a new text, so frequent polling does not repaint it.
    if (text != statusText) {
        statusText = text;
        statusPill(text);
    }
    if (layoutPills)
        layoutPills();
}

}  // namespace kv6::ui::edit
