// The edit page's refresh: the fixed walk that re-reads every panel after a model
// change, a poll or a tick, comparing before it writes, with the light path taken
// while the transport runs and nothing structural changed.
#include "ui/edit/view/EditView.h"

#include "runtime/DiagLog.h"
#include "state/SameState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace kv6::ui::edit {

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The panel records the light path compares: the six lanes by their own rule, the view
// length exactly (two NaN lengths count as equal, so a NaN does not force every refresh
// down the full path).
bool samePanels(const state::EditPanelState& a, const state::EditPanelState& b)
{
    // The loop takes its length from a, so both records must hold the same number of lanes.
    for (std::size_t l = 0; l < a.lanes.size(); ++l)
        if (!state::sameLaneSettings(a.lanes[l], b.lanes[l]))
            return false;
    return a.editWindow == b.editWindow || (std::isnan(a.editWindow) && std::isnan(b.editWindow));
}

// Replaces NaN and both infinities with the fallback. A finite value passes through unchanged,
// however large it is.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// Runs a refresh from which no exception reaches the caller. A failure is logged only when its
// text differs from the last one logged, so a fault that repeats on every tick writes one line.
void EditView::refreshSafely()
{
    std::string failure;
    try {
        refreshFromModel();
        // A good refresh leaves lastFailure as it is, so the same text is not logged again after a
        // recovery.
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    const std::string line = "edit view: refresh failed: " + failure;
    if (line != lastFailure) {
        lastFailure = line;
        diag::appendLine(line);
    }
}

// Wraps the walk in the refreshing flag and then tells the listener. If refreshBody throws, the
// exception passes through here and onRefreshed is not called.
void EditView::refreshFromModel()
{
    {
        // Cleared however the walk ends: a refresh that throws must not leave every
        // later change hook skipping the page.
        refreshing = true;
        // The destructor runs on a normal exit and on a throw alike. The inner block ends its life
        // before the callback below is reached.
        const struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{refreshing};
        refreshBody();
    }
    // The flag is already false here, so a change made by the callback is not mistaken for part of
    // the walk.
    if (onRefreshed)
        onRefreshed();
}

// Settles the state first (lock, interaction, slot, gestures, hits), then decides between the
// light and the full path, then updates the panels. Both paths refresh the detail lane, overview,
// thresholds and hit bar. The full path adds the cards, the velocity and envelope values and a
// relayout.
void EditView::refreshBody()
{
    EditBackend& backend = *model.backend;
    // 2. Edit lock.
    applyEditLock();
    // 3-5.
    resetLaneInteraction();
    // The slot is synced before the snapshot reads selectedSlot, layerHandle and the shown layer
    // block, so all three describe the same slot.
    model.syncSelectedSlot();
    // The callback ends an open velocity gesture and settles the envelope one. It comes before the
    // value refreshes, which leave a control alone while it is being dragged or has an edit
    // pending.
    checkGestureContext(model, gestureContext, [this] {
        velocityMap.endGesture();
        envelopePanel.settleGesture();
    });
    // 6. Hit map.
    const int L = selectedLaneClamped();
    model.syncHitMapSerial();
    // Only the selected lane's hits are rebuilt here. Another lane keeps its dirty flag until a
    // refresh finds it selected.
    if (model.laneDirty[static_cast<std::size_t>(L)]) {
        model.rebuildLaneHits(L);
        model.laneDirty[static_cast<std::size_t>(L)] = false;
    }
    // 7. Render snapshot and the light-path decision.
    const auto lane8 = static_cast<std::uint8_t>(L);
    RenderSnapshot now;
    // Everything the light path relies on must be recorded here and also compared below. A new
    // field that is stored but not compared would let a structural change slip through while
    // playing.
    now.lane = model.selectedLane;
    now.slot = model.selectedSlot;
    now.channel = model.selectedChannel;
    now.viewMode = model.viewMode;
    now.activeSample = backend.currentArticulation(lane8);
    now.identity = backend.layerHandle(lane8, model.selectedSlot);
    now.link = model.shownLayerBlock().layerOption;
    now.selection = model.selection;
    now.panels = model.panels;
    now.kitHandle = backend.laneZemModel(lane8);
    // A missing stacking hook counts as stacking enabled.
    now.stacking = !model.stackingEnabled || model.stackingEnabled();
    now.locked = model.hitEditsLocked();
    // In view mode 2 a position of 0 or more counts as playing. The other modes ask the transport.
    const bool playing = model.viewMode == 2 ? backend.liveNowPosition() >= 0 : backend.isPlaying();
    // This is a reference and not a copy, so light has to be worked out before the snapshot is
    // overwritten below.
    const auto& was = snapshot;
    // One difference is enough to force the full path, and so is a stopped transport, a refresh
    // without dataProgress or a snapshot that is not valid yet.
    const bool light = playing && dataProgress && snapshotValid && was.lane == now.lane && was.slot == now.slot &&
                       was.channel == now.channel && was.viewMode == now.viewMode &&
                       was.activeSample == now.activeSample && was.identity == now.identity && was.link == now.link &&
                       was.selection == now.selection && samePanels(was.panels, now.panels) &&
                       was.kitHandle == now.kitHandle && was.stacking == now.stacking && was.locked == now.locked;
    // Stored on both paths, so the next refresh compares with this one and not with the last full
    // one.
    snapshot = std::move(now);
    snapshotValid = true;
    // The conditional picks one of the two counters, and the increment applies to that one alone.
    ++(light ? lightRefreshes : fullRefreshes);

    // 8-18. The detail lane.
    bool peaksChanged = false;
    refreshDetailLane(peaksChanged);
    // 19-20. The overview.
    refreshOverviewRows();
    viewState.syncOverviewPeaks();
    viewState.updateFocusWindow();
    const auto& lane = detailLane.state;
    // Reads displayed, smoothing and the session key from the detail lane, so it has to come after
    // refreshDetailLane, which has just set the playhead.
    laneOverview.state.setPlayhead(lane.displayed >= 0 && lane.smoothing, lane.displayed, lane.playSessionKey);
    // 21-22.
    if (!thresholdOverlay.pressed)
        refreshThresholds();
    refreshHitBar();
    // 23. The light path ends here.
    if (light) {
        // Passing true lets the dots stay untouched when the velocities are the same as last time.
        // The full path passes false and rebuilds them.
        refreshVelocityDots(true);
        return;
    }
    // 24. Cards and panels.
    zemCard->setLane(L);
    zemCard->attachLanePitch();
    stackPanel->refreshFromModel();
    layersPanel->refreshFromModel();
    repaintPart(velocityMap);
    // The legend follows a lane only in view mode 0. Elsewhere it gets -1, so switching lanes
    // there does not repaint it.
    const std::int32_t legendLane = model.viewMode == 0 ? L : -1;
    if (legendLane != waveLegend.lane) {
        waveLegend.lane = legendLane;
        repaintPart(waveLegend);
    }
    // 25-26.
    refreshVelocityValues();
    refreshEnvelopeValues();
    // 27.
    resized();
    repaintPart(*this);
}

// --- 2. edit lock ---------------------------------------------------------------------------

void EditView::applyEditLock()
{
    const bool locked = model.hitEditsLocked();
    if (locked == editLockCache)
        return;
    // Stored before the side effects, so a nested call during notifyChanged or resized finds the
    // lock already applied and returns at once.
    editLockCache = locked;
    if (locked != hitBar.editLock) {
        hitBar.editLock = locked;
        for (auto* b : hitBar.buttons())
            b->setVisible(!locked);
        hitBar.resized();
        repaintPart(hitBar);
    }
    waveLegend.setVisible(!locked);
    auto& lane = detailLane.state;
    // Hits respond to the mouse only when edits are unlocked and the page is not in kit mode.
    const bool interactive = !locked && !model.kitMode;
    if (interactive != lane.hitsInteractive) {
        // Key repeat is reset on a switch in either direction, so a repeat begun under the old
        // state does not carry on into the new one.
        lane.keyRepeatIntervalMs[0] = 0;
        lane.keyRepeatCount = 0;
        lane.hitsInteractive = interactive;
        if (!interactive) {
            lane.clearHitSelection();
            lane.selection.reset();
            lane.hoverHit = false;
        }
        repaintLane();
    }
    if (samplePane != nullptr)
        samplePane->setEditLock(locked);
    if (locked) {
        // The scan's timer is not stopped here. SimilarTicker stops itself on its next call, when
        // it finds no scan.
        similarScan.reset();
        similarScanProgress.reset();
        model.deferredSelectionPending = false;
        model.selection.reset();
        model.rangeSelection.clear();
        // Sent after the selections are cleared, so listeners see the final state. It runs inside
        // the walk, while refreshing is set.
        model.notifyChanged();
    }
    updateSampleChip();
    resized();
    repaintPart(*this);
}

// --- 3. lane interaction --------------------------------------------------------------------

void EditView::resetLaneInteraction()
{
    const LaneKey key{model.backend, model.backend->sessionSource(), model.liveEpoch, model.selectedLane,
                      model.viewMode, static_cast<double>(model.backend->sampleRate())};
    // The first call has no earlier key to compare with, so it only stores one.
    if (laneKeyValid && !(key == laneKey)) {
        auto& lane = detailLane.state;
        // The timer is stopped before the retrigger state it may be animating is cleared.
        detailLane.stopTimer();
        lane.highlightIntervalMs = 0;
        lane.showRetrigger = false;
        lane.retriggerAlpha = 0.0f;
        lane.retriggerHeld = lane.retriggerFading = false;
        lane.retriggerTimes.clear();
        repaintLane();
        lane.clearHitSelection();
        repaintLane();
    }
    laneKey = key;
    laneKeyValid = true;
}

// --- 8-18. detail lane ----------------------------------------------------------------------

void EditView::refreshDetailLane(bool& peaksChanged)
{
    auto& lane = detailLane.state;
    const int L = selectedLaneClamped();
    // 8. Context.
    if (lane.viewMode != model.viewMode) {
        // A new view mode shows different material, so it starts a new play session and drops the
        // hover and hit selection, which point at the old hits.
        lane.newPlaySession = true;
        lane.viewMode = lane.paintViewMode = model.viewMode;
        lane.hoverHit = false;
        lane.clearHitSelection();
        repaintLane();
    }
    if (lane.lane != L) {
        lane.newPlaySession = true;
        lane.lane = L;
        repaintLane();
    }
    // 9. Window.
    viewState.refreshViewWindow();
    // 10. Peak rows.
    const auto before = lane.peaks.updateCounter;
    refreshPeakRows();
    peaksChanged = lane.peaks.updateCounter != before;
    // 11. Hits.
    static const std::vector<LaneHit> none;
    // In Kit mode the model holds hits only where a bank's hits are shown (the kit pass's).
    lane.setHits(model.viewMode == 2 ? none : model.laneHits[static_cast<std::size_t>(L)]);
    // 12. Retrigger-suppressed hits.
    const auto suppressed = model.pendingLiveHits();
    // The four-iterator form of equal also compares the lengths, so a longer or shorter list
    // counts as a change.
    if (!std::equal(suppressed.begin(), suppressed.end(), lane.suppressedHits.begin(), lane.suppressedHits.end())) {
        lane.suppressedHits.assign(suppressed.begin(), suppressed.end());
        lane.hoverHit = false;
        // The suppressed hits affect the marker layout, so it has to be worked out again before
        // the next paint.
        lane.markerLayoutValid = false;
        repaintLane();
    }
    // 13-14.
    lane.setOverlayHits(model.overlayHits());
    viewState.ensureWaveCache(static_cast<std::uint8_t>(L));
    // 15.
    refreshReplacementRows();
    // 16. Selection.
    if (model.selection.has_value() != lane.selection.has_value() ||
        (model.selection && lane.selection && !(*model.selection == *lane.selection))) {
        lane.selection = model.selection;
        lane.hoverHit = false;
        repaintLane();
    }
    // 17. Range selection.
    std::vector<HitKey> range = model.selectedHits();
    // The first entry is left out and the rest become the secondary selection. The check is needed
    // because erasing from an empty vector is undefined.
    if (!range.empty())
        range.erase(range.begin());
    if (range != lane.secondarySelection) {
        lane.secondarySelection = std::move(range);
        lane.hoverHit = false;
        repaintLane();
    }
    // 18.
    refreshPlayhead();
}

// Brings the peak rows in line with the shown analysis frames. It returns early when the source is
// unchanged. Otherwise it finds the first record that differs and updates from there, or rebuilds
// everything when block size, rate or layout no longer match.
void EditView::refreshPeakRows()
{
    EditBackend& backend = *model.backend;
    auto& lane = detailLane.state;
    auto& peaks = lane.peaks;
    const auto l = static_cast<std::uint8_t>(selectedLaneClamped());
    const std::span<const AnalysisFrame> records = model.shownFrames(l);
    const std::span<const std::uint16_t> fine = model.viewMode == 0   ? backend.kitLaneFrameMarks(l)
                                                : model.viewMode == 2 ? backend.liveFrameMarks()
                                                                      : backend.laneFrameMarks(l);
    // The frames' own revision where the backend keeps one (another lane's new data then
    // costs nothing here), else the backend's content revision.
    const std::int64_t framesRevision = model.shownFramesRevision(l);
    // A negative revision means the backend keeps none for these frames, and the content revision
    // stands in.
    const bool own = framesRevision >= 0;
    const std::int64_t serial = own ? framesRevision : backend.contentRevision();
    const double rate = static_cast<double>(backend.sampleRate());
    auto& cache = viewState.laneData;
    // View mode 2 shows the same frames whichever lane is selected, so the lane is recorded as -1
    // and a lane switch does not discard the cache.
    const std::int32_t shownLane = model.viewMode == 2 ? -1 : l;
    // Two serials can be compared only if both are frame revisions of the same view mode and lane.
    const bool sameSource = own && cache.serialIsFrames && cache.viewMode == model.viewMode && cache.lane == shownLane;
    // The pointer and count are checked along with the serial, so a moved or resized frame buffer
    // is noticed even when the revision stands still.
    if (sameSource && cache.records == records.data() && cache.count == static_cast<std::int64_t>(records.size()) &&
        cache.serial == serial && cache.rate == rate)
        return;
    if (!own && cache.records == records.data() && cache.count == static_cast<std::int64_t>(records.size()) &&
        !cache.serialIsFrames && cache.serial == serial && cache.rate == rate)
        return;
    // Frames the backend reports unchanged since the peaks were built are not compared.
    const std::size_t known = sameSource ? model.shownFramesUnchanged(l, cache.serial) : 0;
    cache = {records.data(), static_cast<std::int64_t>(records.size()), serial, own, model.viewMode, rate, shownLane};

    // 10.1 What the repaint compares against.
    DetailLaneState::PeakSnapshot snap;
    // The old extent and edge are taken before the rows change, because repaintPeakChange needs
    // them to work out what to redraw.
    snap.updateCounter = peaks.updateCounter;
    const std::int64_t oldExtent = static_cast<std::int64_t>(peaks.rowA.size()) * peaks.blockSize;
    snap.paintedThrough = oldExtent;
    if (lane.displayed >= 0 && lane.smoothing) {
        // The edge is the displayed position, limited to the old extent, but never earlier than
        // the capture start. A capture start of kInt64Max yields no edge pixel.
        const std::int64_t s = std::max(std::min(oldExtent, lane.displayed), lane.captureStart);
        if (s != kInt64Max) {
            // Converts samples to pixels. With viewStart 1000, 48000 visible samples and a layout
            // width of 480, one pixel is 100 samples, so sample 21000 falls on pixel 200.
            const double x = (static_cast<double>(s) - lane.viewStart) / (lane.visibleSamples / lane.layoutWidth);
            // Limits the pixel to 0 through widthPx. The negated test also sends a NaN to widthPx,
            // so it never reaches the integer cast.
            snap.edgePixel = !(x < lane.widthPx) ? lane.widthPx : x <= 0.0 ? 0 : static_cast<std::int32_t>(x);
        }
    }
    snap.cacheKey = lane.playSessionKey;
    // 10.2-10.4
    const std::int32_t per = static_cast<std::int32_t>(model.recordSamples());
    // A rate below 1 is treated as 44100, so the rows do not receive a zero rate.
    const double rate1 = rate < 1.0 ? 44100.0 : rate;
    const std::size_t oldRows = peaks.rowA.size();
    // Rows can be updated in place only if the block size and rate are unchanged, no record has
    // gone missing and fine values are present on both sides or on neither.
    if (per == peaks.blockSize && rate1 == peaks.rate && records.size() >= oldRows &&
        fine.empty() == peaks.fine.empty()) {
        std::size_t first = std::min({known, oldRows, records.size()});
        // Compares bits, so a record holding NaN counts as unchanged and does not force an update
        // from that point on every refresh.
        while (first < oldRows && first < records.size() && sameBits(records[first].level, peaks.rowA[first]) &&
               sameBits(records[first].rms, peaks.rowB[first]))
            ++first;
        // The backend keeps the fine values per record in a fixed ratio.
        const std::size_t perRecord = records.empty() ? 1 : std::max<std::size_t>(1, fine.size() / records.size());
        // Only fine values that belong to records already found equal need checking, as later ones
        // are updated anyway.
        const std::size_t n = std::min({peaks.fine.size(), fine.size(), perRecord * first});
        std::size_t i = std::min(n, perRecord * std::min({known, oldRows, records.size()}));
        while (i < n && peaks.fine[i] == fine[i])
            ++i;
        // Turns the fine index back into a record. With 4 fine values per record, a difference at
        // index 10 moves first back to record 2.
        if (i < n)
            first = std::min(first, i / perRecord);
        else if (peaks.fine.size() != fine.size())
            first = std::min(first, std::min(peaks.fine.size(), fine.size()) / perRecord);
        peaks.update(records.data(), records.size(), fine.data(), fine.size(), first, rate1, per);
    } else {
        peaks.rebuild(records.data(), records.size(), per, rate1);
        // The rebuild is given no fine values, so they are copied separately. Leaving this out
        // would make the next refresh compare against the old ones.
        peaks.fine.assign(fine.begin(), fine.end());
        lane.rawStaleB = false;
    }
    // 10.5 The capture frontier.
    lane.advanceCaptureStart(static_cast<std::int64_t>(peaks.rowA.size()) * peaks.blockSize);
    // 10.6 The lane's drawing is keyed by its play session.
    lane.drawKey = lane.playSessionKey;
    // Called once the rows and draw key are final, so the comparison with snap sees the finished
    // state.
    lane.repaintPeakChange(snap);
    viewState.followTarget = -1;
    lane.rawValid = false;
}

// Works in two stages. Marks are fetched when the key changes, which raises the generation. They
// are handed to the lane when its generation is behind. A refresh with neither change returns
// without a repaint.
void EditView::refreshReplacementRows()
{
    EditBackend& backend = *model.backend;
    DetailLane& lane = detailLane;
    const int L = selectedLaneClamped();
    const auto l = static_cast<std::uint8_t>(L);
    const bool wanted = model.showReplacementRows && model.backend != &model.emptyBackend && model.viewMode != 2 &&
                        !model.kitMode;
    const void* mainLayer = backend.laneMainLayer(l);
    const void* kit = backend.laneZemModel(l);
    const double rate = static_cast<double>(backend.sampleRate());
    // Stays at its default when the rows are not wanted. Hiding them therefore clears the marks
    // once, and later refreshes match the stored key.
    ReplacementRowCache::Key key;
    if (wanted)
        key = {true, L, backend.hitMapSerial(), backend.contentRevision(), backend.laneEngineSerial(), mainLayer, kit,
               rate};
    auto& c = replacementRows;
    // Generation 0 means nothing has been fetched yet, so the first call goes through even if the
    // key equals the default.
    if (c.generation == 0 || !(key == c.key)) {
        const auto t0 = std::chrono::steady_clock::now();
        c.marks.clear();
        if (key.wanted)
            c.marks = backend.laneTriggers(l);
        c.key = key;
        ++c.generation;
        c.fetchMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    if (c.generation == c.handedGeneration)
        return;
    c.handedGeneration = c.generation;
    c.handedMs = c.fetchMs;
    auto& state = lane.state;
    state.rowsGeneration = c.generation;
    state.rowsFetchMs = c.fetchMs;
    const double r = rate < 1.0 ? 44100.0 : rate;
    // Outlines survive for marks whose sample is unchanged, unless the rate, the lane's
    // instrument or its kit changed.
    const bool keep = state.rowsRate == r && state.rowsMainLayer == mainLayer && state.rowsKitHandle == kit &&
                      state.rowsLane == L;
    std::vector<DetailLane::LaneTriggerMark> marks;
    // One entry per mark, matched by index. Entries that are not carried over stay
    // default-constructed.
    std::vector<DetailLane::OverlayCacheEntry> cache(c.marks.size());
    marks.reserve(c.marks.size());
    for (std::size_t k = 0; k < c.marks.size(); ++k) {
        const TriggerMark& t = c.marks[k];
        DetailLane::LaneTriggerMark m;
        // The names shift between the two types: the trigger's offset becomes the mark's frame,
        // and its shift becomes the mark's offset.
        m.frame = t.offset;
        m.offset = t.shift;
        m.sampleNumber = t.sampleNumber;
        m.gain = t.gain;
        m.key = {t.lane, t.key};
        m.keyValid = t.keyValid ? 1 : 0;
        // Outlines are matched by position. If the old sample numbers are 12, 15, 15 and the new
        // ones 12, 14, 15, entries 0 and 2 are kept and entry 1 starts empty. The size checks
        // cover a list that has grown.
        if (keep && k < lane.triggerMarks.size() && k < lane.overlayCache.size() &&
            lane.triggerMarks[k].sampleNumber == m.sampleNumber)
            cache[k] = std::move(lane.overlayCache[k]);
        marks.push_back(m);
    }
    // Replaced only after the loop, which still reads the old marks and moves outlines out of the
    // old cache.
    lane.triggerMarks = std::move(marks);
    lane.overlayCache = std::move(cache);
    lane.overlayRate = static_cast<std::int32_t>(r);
    state.rowsRate = r;
    state.rowsMainLayer = mainLayer;
    state.rowsKitHandle = kit;
    state.rowsLane = L;
    repaintLane();
}

// Chooses the live or transport position, passes it through heldPlayhead and gives it to the lane
// with its age. The jump hook is not asked in view mode 2.
void EditView::refreshPlayhead()
{
    EditBackend& backend = *model.backend;
    auto& lane = detailLane.state;
    const bool live = model.viewMode == 2;
    const std::int64_t ph = heldPlayhead(live ? backend.liveNowPosition() : backend.playheadPosition());
    const bool jump = !live && playheadJumpHook && playheadJumpHook();
    double age = 0.0;
    // A negative position means there is no playhead, and the age stays 0. The hook's value is
    // scaled by 0.001, so 2500 becomes 2.5.
    if (ph >= 0)
        age = live ? static_cast<double>(backend.liveNowAgeMs(ph))
                   : (playheadAgeHook ? static_cast<double>(playheadAgeHook(ph)) * 0.001 : 0.0);
    ++playheadReports;
    lane.setPlayhead(ph, jump, age);
    // Clicking to audition needs a seek hook and is off in view mode 2.
    const bool seekable = seekHook && !live;
    if (seekable != lane.auditionOnClick) {
        lane.auditionOnClick = seekable;
        repaintLane();
    }
}

// --- 19. overview rows ----------------------------------------------------------------------

void EditView::refreshOverviewRows()
{
    auto& ov = laneOverview.state;
    std::array<LaneOverviewState::Row, kEditLanes> rows{};
    for (int i = 0; i < kEditLanes; ++i)
        rows[static_cast<std::size_t>(i)] = {laneDisplayName(i), i, i == model.selectedLane};
    // Revision 0 means the rows were never filled, so the first call takes them over without
    // comparing.
    bool differ = ov.revision == 0;
    for (std::size_t i = 0; i < rows.size() && !differ; ++i)
        differ = rows[i].name != ov.rows[i].name || rows[i].lane != ov.rows[i].lane ||
                 rows[i].current != ov.rows[i].current;
    const auto resetDirty = [&ov] {
        for (auto& l : ov.lanes)
            l.cache.dirtyFrom = kInt64Max;
    };
    if (differ) {
        ov.rows = rows;
        for (const auto& r : ov.rows)
            if (r.current)
                ov.currentLane = r.lane;
        ++ov.revision;
        resetDirty();
        repaintOverview();
    }
    const int L = selectedLaneClamped();
    // The first pass used model.selectedLane as it is, which may match no row. This one checks
    // against the clamped lane, so exactly one row ends up current.
    bool flagsOff = ov.currentLane != L || ov.revision == 0;
    for (std::size_t i = 0; i < ov.rows.size() && !flagsOff; ++i)
        flagsOff = ov.rows[i].current != (static_cast<int>(i) == L);
    if (flagsOff) {
        ov.currentLane = L;
        for (std::size_t i = 0; i < ov.rows.size(); ++i)
            ov.rows[i].current = static_cast<int>(i) == L;
        ++ov.revision;
        resetDirty();
        repaintOverview();
    }
}

// --- 21. threshold overlay ------------------------------------------------------------------

void EditView::refreshThresholds()
{
    auto& o = thresholdOverlay;
    const int L = selectedLaneClamped();
    const bool kitView = model.viewMode == 0;
    // The Set flag makes the first call apply the range even when kitView already has the matching
    // value.
    if (!o.kitViewSet || o.kitView != kitView) {
        o.kitView = kitView;
        o.kitViewSet = true;
        // View mode 0 takes the lines' narrow range and the threshold reset to 0.
        o.compactRange = kitView;
        for (auto* line : {&o.lineA, &o.lineB}) {
            line->narrowRange = kitView;
            const double v = finiteOr(line->slider.getValue(), -96.0);
            const double lo = kitView ? 46.0 : 6.0;
            // Limits the value in steps of 0.6 below -8. For -14 that is step 10. View mode 0
            // raises it to 46, giving -35.6, while the other modes accept it and return -14. The
            // upper limit of 92 gives -63.2. The synchronous notification runs the slider's
            // listeners before the next line.
            line->slider.setValue(-(0.6 * std::clamp((-8.0 - v) / 0.6, lo, 92.0) + 8.0), juce::sendNotificationSync);
        }
        // The modifier argument makes an Alt-click reset the slider as well as a double click.
        o.lineA.slider.setDoubleClickReturnValue(true, kitView ? -96.0 : -14.520169883042035,
                                                 juce::ModifierKeys::altModifier);
        o.setGains(true, o.gainA, o.gainB);
    }
    o.setScale(detailLane.state.verticalScale);
    const bool live = model.viewMode == 2;
    if (!o.liveViewSet || o.liveView != live) {
        o.liveView = live;
        o.liveViewSet = true;
        setControlEnabled(o.lineB, !live);
    }
    float gainA = 0.0f, gainB = 0.0f;
    if (kitView) {
        const auto& e = model.laneEngine[static_cast<std::size_t>(L)];
        const float t = e.kitThreshold, k = e.kitDetail;
        // Converts decibels to gain: -20 gives 0.1, and values above 0 are held at 1. At -96 or
        // below, and for NaN, the gain is 0.
        gainA = t > -96.0f ? std::pow(10.0f, std::min(t, 0.0f) / 20.0f) : 0.0f;
        // Detail runs the other way from the gain: 25 gives 0.75, and 100 or more gives 0.
        gainB = k >= 100.0f ? 0.0f : std::clamp(1.0f - std::max(k, 0.0f) / 100.0f, 0.0f, 1.0f);
        // A NaN detail passes through both max and clamp, so it has to be caught afterwards.
        if (!std::isfinite(gainB))
            gainB = 0.0f;
    } else {
        const auto& d = model.backend->audioMap().detection;
        gainA = live ? d.liveThreshold : d.mapThreshold;
        gainB = d.detail;
    }
    if (!std::isfinite(gainA))
        gainA = 0.0f;
    if (!std::isfinite(gainB))
        gainB = 0.0f;
    o.setGains(false, gainA, gainB);
    const juce::String text = kitView ? juce::String(laneCaption(L)) : juce::String();
    if (text != o.caption) {
        o.caption = text;
        o.lineA.setLaneName(text);
        o.lineB.setLaneName(text);
        // Labels are laid out only once the overlay has a size.
        if (o.getWidth() > 0 && o.getHeight() > 0)
            o.layoutLabels();
        repaintPart(o);
    }
    // The hook, where present, updates the flags before the lock bit is read from them.
    if (model.readViewFlags)
        model.viewFlags = model.readViewFlags();
    const std::uint8_t bits = model.viewFlags;
    // Chooses the lock bit. View mode 2 uses bit 1. View mode 0 uses bit 2 for no lane or lane 0,
    // lanes 1 to 4 use bits 3 to 6, and higher lanes share bit 7. Any other mode uses bit 0.
    int bit = 0;
    if (model.viewMode == 2)
        bit = 1;
    else if (model.viewMode == 0)
        bit = model.selectedLane < 0 ? 2 : model.selectedLane <= 4 ? model.selectedLane + 2 : 7;
    o.setLocked(((bits >> bit) & 1) != 0);
}

// --- 22. hit bar ----------------------------------------------------------------------------

void EditView::refreshHitBar()
{
    auto& hb = hitBar;
    const int L = selectedLaneClamped();
    hb.liveView = model.viewMode == 2;
    hb.editsOff = model.viewMode == 2 || model.kitMode;
    hb.notDrum = model.viewMode == 0 || model.viewMode == 2;
    juce::Component* edits[] = {&hb.previousHit, &hb.nextHit, &hb.removeHit, &hb.addHit, &hb.removeSimilar,
                                &hb.keepSimilar};
    for (auto* b : edits)
        setControlEnabled(*b, !hb.editsOff);
    setControlEnabled(hb.resetButton, !hb.editsOff && hb.restoreCount >= 1);
    setControlEnabled(hb.retriggerSlider, model.viewMode == 1);
    hb.retriggerHotspot.setInterceptsMouseClicks(model.viewMode == 1, false);
    if (!hb.editsOff)
        hb.setRestoreCount(hb.restoreCount);
    hb.resized();
    updateStemButtons();
    const float r = model.backend->audioMap().detection.retriggerMs;
    // Negative values and NaN become 0, and anything over 400 becomes 400. No notification is
    // sent, so showing the value does not count as a user edit.
    hb.retriggerSlider.setValue(!(r >= 0.0f) ? 0.0 : r > 400.0f ? 400.0 : static_cast<double>(r),
                                juce::dontSendNotification);
    hb.refreshRetriggerField();
    int count = 0;
    // Counts the selected lane's events of kinds 0, 2, 3 and 6. Events of kinds 0, 1, 3 and 6
    // would give 3.
    for (const auto& e : model.backend->hitMap().events)
        if (e.lane == model.selectedLane && (e.kind == 0 || e.kind == 2 || e.kind == 3 || e.kind == 6))
            ++count;
    hb.setRestoreCount(count);
    hb.alignMode = model.laneEngine[static_cast<std::size_t>(L)].alignMode;
    updateSampleChip();
    if (samplePane != nullptr) {
        samplePane->showLane(L);
        if (samplePane->setLibraryLane)
            samplePane->setLibraryLane(L);
    }
}

// --- 23-26. velocity map and envelope -------------------------------------------------------

std::vector<float> EditView::laneVelocities()
{
    std::vector<float> v;
    if (model.viewMode == 2 || model.kitMode)
        return v;
    const auto& hits = model.laneHits[static_cast<std::size_t>(selectedLaneClamped())];
    v.reserve(hits.size());
    for (const auto& h : hits)
        v.push_back(h.velocity);
    return v;
}

void EditView::refreshVelocityDots(bool compare)
{
    std::vector<float> velocities = laneVelocities();
    if (compare && velocities.size() == velocityCache.size() &&
        std::equal(velocities.begin(), velocities.end(), velocityCache.begin(),
                   [](float a, float b) { return sameBits(a, b); }))
        return;
    velocityMap.markers = thinVelocityDots(velocities);
    ++velocityMap.markersRevision;
    velocityMap.markerTotal += velocityMap.markers.size();
    repaintPart(velocityMap);
    // The cache keeps the full list and not the thinned dots, since the next comparison is made on
    // the input.
    velocityCache = std::move(velocities);
}

// Shows the selected channel's curve and the layer's ranges, then the dots and the sample groups.
// Curves and ranges are left alone during a drag, so the model does not overwrite what the user is
// moving.
void EditView::refreshVelocityValues()
{
    auto& map = velocityMap;
    const state::LayerBlock record = model.shownLayerBlock();
    const bool link = record.layerOption != 0;
    const int channel = std::clamp(model.selectedChannel, 0, 5);
    // With a layer option set, layer 0 stands for every channel.
    const auto& shown = record.layers[static_cast<std::size_t>(link ? 0 : channel)];
    // A value that is not finite becomes 1.0, and the rest is limited to 0.25 through 4.0.
    const auto spreadOf = [](double v) { return !std::isfinite(v) ? 1.0 : v < 0.25 ? 0.25 : v > 4.0 ? 4.0 : v; };
    if (!map.dragging()) {
        map.linkBandCurve = map.linkResponseCurve = model.selectedChannel == 0 || link;
        map.curve = spreadOf(shown.velocityCurve);
        map.bandCurve = map.responseCurve = spreadOf(record.layers[0].velocityCurve);
        repaintPart(map);
        const auto range = [&](int lo, int hi, int& low, int& high) {
            if (low != lo || high != hi) {
                map.flashTime = 0.0;
                map.flashVelocity = 0.0f;
                map.flashStartLevel = 0.0f;
                map.flashValid = false;
                repaintPart(map);
            }
            // Caps the top at 127 and keeps the ends at least 4 apart. An input of 100 to 102
            // becomes 98 to 102, and a top below 5 gives 0 to 4.
            const int h = std::min(hi, 127);
            if (h < 5) {
                high = 4;
                low = 0;
            } else {
                high = h;
                low = std::min(lo, h - 4);
            }
            repaintPart(map);
        };
        range(record.dynLo, record.dynHi, map.rangeLow, map.rangeHigh);
        range(record.dynInputLo, record.dynInputHi, map.spreadLow, map.spreadHigh);
    }
    updateTrackingAmount();
    refreshVelocityDots(false);
    auto groups = model.backend->articulationSampleLevels(static_cast<std::uint8_t>(selectedLaneClamped()),
                                                          model.selectedSlot);
    // Orders by level and then by group. The tie-break matters because std::sort may otherwise
    // place equal levels in a different order.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    });
    map.groupLevels.clear();
    for (const auto& [group, level] : groups)
        map.groupLevels.push_back({group, level});
    repaintPart(map);
}

// Takes the waveform levels from the backend and the envelope times from the layer record. The
// times are skipped while an edit is pending, and the levels are refreshed regardless.
void EditView::refreshEnvelopeValues()
{
    auto& env = envelopePanel;
    env.envelopeColourLane = -1;
    env.levelColourLane = -1;
    // The selected stack slot's kit, or the lane's own when that slot gives none (a slot of
    // a parked set that is not what plays now, a slot whose kit has not arrived): "NO ZEM
    // LOADED" is only for a lane without a kit.
    const auto lane = static_cast<std::uint8_t>(selectedLaneClamped());
    LayerWaveform wave = model.backend->layerWaveform(lane, model.selectedSlot);
    if (wave.values.empty() && model.selectedSlot >= 0)
        wave = model.backend->layerWaveform(lane, -1);
    env.levels = wave.values;
    env.sampleLength = std::max(finiteOr(wave.seconds, 0.0), 0.0);
    // Starts at 0 and skips values that are not finite, so an empty or broken waveform gives a
    // peak of 0.
    float peak = 0.0f;
    for (const float v : env.levels)
        if (std::isfinite(v))
            peak = std::max(peak, v);
    env.peakLevel = peak;
    if (!env.editPending()) {
        const state::LayerBlock record = model.shownLayerBlock();
        const bool link = record.layerOption != 0;
        const auto& ch = record.layers[static_cast<std::size_t>(link ? 0 : std::clamp(model.selectedChannel, 0, 5))];
        const double attack = ch.curveA, hold = ch.curveB, release = ch.curveC;
        // A negative or NaN attack means no envelope is set, and the panel shows 0, 0 and 1 ms.
        env.envelopeSet = attack >= 0.0;
        if (!env.envelopeSet) {
            env.attackMs = env.holdMs = 0.0;
            env.releaseMs = 1.0;
        } else {
            // Times are held within the panel's limits: 1500, -1 and 0.5 become 1000, 0 and 1. The
            // negated tests also catch NaN.
            env.attackMs = std::min(attack, 1000.0);
            env.holdMs = !(hold >= 0.0) ? 0.0 : std::min(hold, 10000.0);
            env.releaseMs = !(release >= 1.0) ? 1.0 : std::min(release, 10000.0);
        }
    }
    env.refreshTimeField();
    repaintPart(env);
}

}  // namespace kv6::ui::edit
