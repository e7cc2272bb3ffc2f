// The detail lane's input: hit-testing on the drawn marker, the press, drag and
// release gestures (select, toggle, move, rubber band, pan, seek), the double-click
// add, the wheel zoom and scroll, the keys with the lane's own auto-repeat, and the
// retrigger flash's fade. Every gesture ends in one action handed to one hook.
#include "ui/edit/lanes/DetailLane.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

using logic::Key;
using logic::LaneAction;

// hitAt and the drag preview treat a velocity under this as quiet, which gives a smaller marker
// box. paintHitMarker has its own 0.32f for the drawn size, so the two numbers have to move
// together.
constexpr double kQuietVelocity = 0.32;

}  // namespace

// --- the lane's key logic -----------------------------------------------------------

std::uint32_t DetailLaneState::nudgeGestureFor(unsigned nowMs)
{
    // The lane goes in the top 8 bits and the frame in the low 56, so one integer compare tells
    // whether the focus is still on the same hit.
    const std::uint64_t packed =
        (static_cast<std::uint64_t>(focusKey.lane) << 56) | (static_cast<std::uint64_t>(focusKey.frame) & ((1ull << 56) - 1));
    // A new id starts when the focused hit changes, when no nudge has happened yet (negative
    // time), or when 501 ms or more have passed since the previous nudge. The window slides with
    // each call: nudges at 1000, 1400 and 1901 ms give one id for the first two (gap 400) and a
    // new one for the third (gap 501).
    if (packed != lastNudgeKey || lastNudgeMs < 0 || static_cast<std::int64_t>(nowMs) - lastNudgeMs >= 501)
        ++nudgeGestureId;
    lastNudgeKey = packed;
    lastNudgeMs = nowMs;
    return nudgeGestureId;
}

// Turns a lane key into one action without calling any hook; keyPressed and the repeat tick
// dispatch the result. An action returned untouched means the key did not apply, and keyPressed
// then reports it as unhandled. Escape is the case that also changes the press, preview and focus
// state here.
LaneAction DetailLaneState::onKey(Key key, bool coarse, bool fine, unsigned nowMs)
{
    LaneAction a;
    if (!hitsInteractive || viewMode == 2)
        return a;
    switch (key) {
    // Stepping and Escape come before the focus test below, so they work when no hit is focused
    // yet.
    case Key::previousHit:
    case Key::nextHit:
        a.kind = LaneAction::stepSelection;
        a.step = key == Key::previousHit ? -1 : 1;
        return a;
    // Escape also abandons a press or drag in progress. With pressedHit at -1 the later mouseUp
    // finds nothing to commit, and the stale marker layout has to be rebuilt because the selection
    // changes.
    case Key::escape:
        pressedHit = -1;
        previewActive = false;
        hasFocusKey = false;
        markerLayoutValid = false;
        a.kind = LaneAction::clearSelection;
        return a;
    default:
        break;
    }
    // The remaining keys act on the focused hit, so without one the action stays empty.
    if (!hasFocusKey)
        return a;
    a.key = focusKey;
    switch (key) {
    case Key::nudgeEarlier:
    case Key::nudgeLater: {
        // Fine moves by exactly one sample and wins over coarse. Otherwise the step is one pixel's
        // worth of samples, or ten when coarse: at 12.4 samples per pixel that is 12 or 124. The
        // floor of 1 keeps a deep zoom, where the product rounds to 0, from producing a nudge that
        // does nothing.
        const std::int64_t n = fine ? 1 : std::max<std::int64_t>(1, std::llround(samplesPerPixel() * (coarse ? 10.0 : 1.0)));
        a.kind = LaneAction::nudgeHit;
        a.deltaSamples = key == Key::nudgeEarlier ? -n : n;
        a.gestureId = nudgeGestureFor(nowMs);
        break;
    }
    case Key::velocityUp:
    case Key::velocityDown:
        a.kind = LaneAction::nudgeHit;
        // One step is 1/127 of the velocity range, and coarse makes it 10/127, about 0.079. The
        // fine flag has no effect on velocity.
        a.velocityStep = (key == Key::velocityUp ? 1.0f : -1.0f) * (coarse ? 10.0f : 1.0f) / 127.0f;
        a.gestureId = nudgeGestureFor(nowMs);
        break;
    case Key::removeKey:
    case Key::deleteKey:
        // The focus key is what lets this action through, but dispatch calls onRemoveSelected
        // without it, so the hook works from the selection rather than from a.key.
        a.kind = LaneAction::removeSelected;
        break;
    default:
        break;
    }
    return a;
}

// --- dispatch ------------------------------------------------------------------------

void DetailLane::dispatch(const LaneAction& a)
{
    // An unset hook makes its action a silent no-op, and an action with no kind falls to the
    // default. That lets mouseUp dispatch its result without first checking whether the gesture
    // produced anything.
    switch (a.kind) {
    case LaneAction::selectHit:
        if (onSelectHit)
            onSelectHit(a.key);
        // Selection goes out before the seek, so a listener that auditions on seek already has the
        // hit selected. mouseUp sets auditionAfter for a plain click on a hit.
        if (a.auditionAfter != 0 && onSeek)
            onSeek(a.sample);
        break;
    case LaneAction::clearSelection:
        if (onClearSelection)
            onClearSelection();
        break;
    case LaneAction::moveHit:
        // An empty optional tells the hook that the drag carried no velocity, which differs from a
        // velocity of 0.
        if (onHitDragCommit)
            onHitDragCommit(a.key, a.deltaSamples, a.hasVelocity != 0 ? std::optional<float>(a.velocity) : std::nullopt);
        break;
    case LaneAction::addHitAt:
        if (onAddHitAt)
            onAddHitAt(a.sample);
        break;
    case LaneAction::nudgeHit:
        if (onNudgeHit)
            onNudgeHit(a.key, a.deltaSamples, a.velocityStep, a.gestureId);
        break;
    case LaneAction::removeSelected:
        if (onRemoveSelected)
            onRemoveSelected();
        break;
    case LaneAction::stepSelection:
        if (onStepHit)
            onStepHit(a.step);
        break;
    case LaneAction::seekTo:
        if (onSeek)
            onSeek(a.sample);
        break;
    case LaneAction::toggleHit:
        if (onToggleHit)
            onToggleHit(a.key);
        break;
    case LaneAction::selectRange:
        if (onAddToSelection)
            onAddToSelection(a.keys);
        break;
    case LaneAction::addAtPlayhead:
        if (onAddAtPlayhead)
            onAddAtPlayhead();
        break;
    default:
        break;
    }
}

// --- hit-testing ---------------------------------------------------------------------

std::int32_t DetailLane::hitAt(double x, double y)
{
    // Finds the hit under a point in two stages: a binary search by time picks the nearest
    // candidate, then the point is tested against that marker's box as drawn. The result is an
    // index into state.hits, or -1. The search needs hitOrder sorted by ascending time.
    const auto& order = state.hitOrder;
    if (order.empty())
        return -1;
    const bool tall = state.viewMode != 0;
    // These design heights and margins repeat those in paintMarkers and paintHitMarker, as does
    // the 0.856 compact scale below. Changing one side alone moves the clickable box away from the
    // drawn marker.
    const double R = tall ? 300.0 : 170.0, T = tall ? 30.0 : 18.0, ref = tall ? 616.0 : 339.0;
    const double s = compactLayout != 0 ? 0.856 : state.layoutWidth / 1000.0;
    const double H = std::max(1, getHeight());
    const double B = compactLayout != 0 ? ref : H;
    const double sH = H / R, sB = B / R;
    const double spp = state.samplesPerPixel();
    // The sample under the pointer: x = 100 at 50 samples per pixel with the view starting at 2000
    // gives 7000.
    const auto click = static_cast<std::int64_t>(std::floor(x * spp + state.viewStart));
    // The reach in time equals the widest box half-width, 4.2 scaled units plus 4 pixels. With s =
    // 1 and 50 samples per pixel that is 8.2 * 50 = 410 samples. The quiet box is narrower and is
    // sorted out by the box test at the end.
    const auto tolerance = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((s * 4.2 + 4.0) * spp)));
    // Lower bound: lo ends on the first entry at or after the click, or at order.size() when every
    // entry is earlier.
    std::size_t lo = 0, hi = order.size();
    while (lo < hi) {
        ++state.searchSteps;
        ++state.probeCount;
        const std::size_t mid = (lo + hi) / 2;
        if (order[mid].time < click)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::int64_t best = -1, bestDistance = 0;
    // The nearest entry is next to the insertion point, so at most three are compared: the one
    // before it, the one at it and the one after. Both ends are clamped to the array, which the
    // early return has shown to be non-empty.
    for (std::size_t k = lo == 0 ? 0 : lo - 1; k <= std::min(lo + 1, order.size() - 1); ++k) {
        ++state.probeCount;
        const std::int64_t d = std::llabs(order[k].time - click);
        if (d <= tolerance && (best < 0 || d <= bestDistance)) {  // equal distance: the later wins
            best = static_cast<std::int64_t>(k);
            bestDistance = d;
        }
    }
    if (best < 0)
        return -1;
    const auto index = order[static_cast<std::size_t>(best)].position;
    // The order list can point past the hit list, so the stored position is checked before it is
    // used as an index.
    if (index < 0 || static_cast<std::size_t>(index) >= state.hits.size())
        return -1;
    const LaneHit& hit = state.hits[static_cast<std::size_t>(index)];
    const float v = std::clamp(hit.velocity, 0.0f, 1.0f);
    const bool quiet = v < kQuietVelocity;
    const double cx = (static_cast<double>(hit.start) - state.viewStart) / spp;
    const double half = 4.0 + s * (quiet ? 3.0 : 4.2);
    // Gain and curve are the values paintMarkers stored at the last paint, which keeps the test in
    // line with what is on screen. Zero velocity skips pow and gives height 0.
    const double g = v == 0.0f ? 0.0 : std::pow(std::min(1.0f, v * velocityDisplayGain), velocityDisplayCurve);
    // The y of the stem's top, held below the top margin and at least 8 units above the bottom.
    // With H = 170 in view mode 0, not compact, and g = 0.5, it is 170 - 0.5 * 166 = 87, so a loud
    // marker's box runs from 74 to 91.
    const double my = std::min(H - 8.0 * sB, std::max({13.5 * sB, T * sH, H - g * (H - 4.0 * sH)}));
    const double top = my - 4.0 - sB * (quiet ? 6.5 : 9.0), bottom = my + 4.0;
    if (x < cx - half || x > cx + half || y < top || y > bottom)
        return -1;
    return index;
}

// --- pointer -------------------------------------------------------------------------

bool DetailLane::enabledChain() const
{
    // Walks from the lane up to the root, so disabling an ancestor also stops the gestures and
    // repeats that ask here.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return false;
    return true;
}

// The waveform tile is placed from these copies, while markers and playhead read the live view.
// The drag and wheel handlers both call this before repaint(); without it the waveform would lag
// behind the markers drawn over it.
void DetailLane::refreshPaintCopies()
{
    state.paintSamplesPerPixel = state.samplesPerPixel();
    state.paintViewStart = state.viewStart;
}

// The flags are cleared along with the timers because keyPressed reads them: a leftover
// repeatKeyCode or addKeyHeld would make it swallow the next press of that key as a repeat.
void DetailLane::stopRepeats()
{
    nudgeRepeat.stopTimer();
    addKeyRepeat.stopTimer();
    repeatKeyCode = 0;
    addKeyHeld = 0;
}

// Decides what the gesture will be: a press on a hit, a rubber band (Shift on empty space), or a
// pan. mouseDrag and mouseUp follow the flags set here. pointerState is 0 when idle, 1 when
// pressed and 2 once the pointer has passed the drag threshold.
void DetailLane::mouseDown(const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    // A held nudge key stops repeating here, so the keyboard does not keep moving hits while the
    // mouse is working on them.
    nudgeRepeat.stopTimer();
    repeatKeyCode = 0;
    if (!enabledChain())
        return;
    additiveClick = rangeArmed = rangeDragging = 0;
    const double x = e.position.x, y = e.position.y;
    // In view mode 2, or with hits not interactive, no hit is looked up and any press becomes a
    // pan.
    const bool editable = state.hitsInteractive && state.viewMode != 2;
    pointerState = 1;
    pressX = x;
    pressY = y;
    dragThresholdPx = 4.0;
    const std::int32_t hit = editable ? hitAt(x, y) : -1;
    if (hit >= 0) {
        const LaneHit& h = state.hits[static_cast<std::size_t>(hit)];
        // The press is remembered as an index, and the hit list may be replaced before release, so
        // later users check the range again.
        state.pressedHit = hit;
        // The start position is kept as a percentage of the lane width, and mouseDrag adds the
        // pointer's travel to it. A hit at 300 px in a 1000 px lane gives 30, and the marker does
        // not jump to the pointer when grabbed off centre.
        pressedHitXPercent = (static_cast<double>(h.start) - state.viewStart) / state.samplesPerPixel() /
                             std::max(1, state.layoutWidth) * 100.0;
        pressedHitVelocity = h.velocity;
        state.previewActive = false;
        // Shift or Command on a hit turns a click into a toggle. It matters on release and only if
        // the pointer has not moved; a drag still moves the hit.
        additiveClick = e.mods.isShiftDown() || e.mods.isCommandDown() ? 1 : 0;
    } else if (editable && e.mods.isShiftDown()) {
        rangeArmed = 1;
        rangeAnchorX = rangeEndX = x;
    } else {
        panning = 1;
        panAnchorStart = state.viewStart;
        // The selection is cleared at press time, before it is known whether this will be a pan or
        // a plain click.
        if (onClearSelection)
            onClearSelection();
    }
}

void DetailLane::mouseDrag(const juce::MouseEvent& e)
{
    if (!enabledChain())
        return;
    const double x = e.position.x, y = e.position.y;
    const std::int64_t startBefore = state.viewStartSample;
    // Once past 4 px on either axis the gesture stays a drag, even if the pointer returns to where
    // it started.
    const bool moved = pointerState == 2 ||
                       (pointerState == 1 && (std::abs(x - pressX) >= dragThresholdPx || std::abs(y - pressY) >= dragThresholdPx));
    if (moved) {
        pointerState = 2;
        const double spp = state.samplesPerPixel();
        if (rangeArmed != 0) {
            rangeDragging = 1;
            rangeEndX = x;
            state.markerLayoutValid = false;
        } else if (panning != 0) {
            // The view is computed from the start saved at the press, not from the previous event,
            // so rounding does not build up. Dragging 20 px right at 50 samples per pixel moves
            // the start 1000 samples earlier. The inner max keeps the upper bound at 0 when the
            // content is shorter than the view.
            state.viewStart = std::clamp(panAnchorStart - spp * (x - pressX), 0.0,
                                         std::max(static_cast<double>(state.totalSamples) - state.visibleSamples, 0.0));
            state.viewStartSample = std::llround(state.viewStart);
            state.markerLayoutValid = false;
        } else if (state.pressedHit >= 0 && static_cast<std::size_t>(state.pressedHit) < state.hits.size()) {
            const int w = state.layoutWidth;
            const double percent = pressedHitXPercent + (w > 0 ? (x - pressX) / w * 100.0 : 0.0);
            // The preview stays between 1% and 97% of the width: in a 1000 px lane, from 10 to 970
            // px. mouseUp derives the new sample from previewX, so the limit applies to the
            // committed move too.
            previewX = (percent < 1.0 ? 0.01 : std::min(percent, 97.0) / 100.0) * w;
            const double R = state.viewMode == 0 ? 170.0 : 300.0;
            const double k = getHeight() * 300.0 / R;
            // Moving up raises the velocity, by 1.1 over k pixels. In the taller modes k equals
            // the lane height, so 60 px up in a 600 px lane adds 0.11. The lower limit of 0.06
            // means a drag cannot bring a hit down to zero.
            const double v = std::clamp(pressedHitVelocity - (k > 0.0 ? (y - pressY) / k * 1.1 : 0.0), 0.06, 1.0);
            previewHit = state.pressedHit;
            previewFlag = state.hits[static_cast<std::size_t>(state.pressedHit)].removed ? 1 : 0;
            previewQuiet = v < kQuietVelocity ? 1 : 0;
            previewHasVelocity = 1;
            previewVelocity = static_cast<float>(v);
            state.previewActive = true;
        }
    }
    refreshPaintCopies();
    repaint();
    // The hook fires when the rounded start sample changed, so a drag held against either end of
    // the content sends nothing.
    if (state.viewStartSample != startBefore && onViewGesture)
        onViewGesture(static_cast<double>(state.totalSamples) / state.visibleSamples, state.viewStartSample, true);
}

// Resolves the gesture begun in mouseDown into at most one action. The branches are tested in the
// same order as in mouseDrag, and an abandoned gesture leaves the action empty.
void DetailLane::mouseUp(const juce::MouseEvent&)
{
    if (!enabledChain())
        return;
    const bool moved = pointerState == 2;
    LaneAction a;
    const double spp = state.samplesPerPixel();
    if (rangeArmed != 0) {
        rangeArmed = 0;
        pointerState = 0;
        state.markerLayoutValid = false;
        // Shift-press on empty space without a drag leaves the action empty, so the existing
        // selection is untouched.
        if (moved && rangeDragging != 0) {
            rangeDragging = 0;
            const double lo = std::min(rangeAnchorX, rangeEndX), hi = std::max(rangeAnchorX, rangeEndX);
            std::vector<std::pair<std::int64_t, HitKey>> inside;
            for (const LaneHit& h : state.hits) {
                const double cx = (static_cast<double>(h.start) - state.viewStart) / spp;
                // A hit counts when its centre line lies in the band, edges included; the width of
                // its head does not matter.
                if (cx >= lo && cx <= hi)
                    inside.emplace_back(h.start, h.key);
            }
            // Keys are handed over in ascending time whatever the order of state.hits. Hits with
            // equal starts come in no fixed order.
            std::sort(inside.begin(), inside.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
            a.kind = LaneAction::selectRange;
            for (const auto& [sample, key] : inside)
                a.keys.push_back(key);
        }
    } else if (panning != 0) {
        panning = 0;
        pointerState = 0;
        // A press on empty space that never moved seeks, provided click audition is on. A real pan
        // leaves the playhead alone.
        if (!moved && state.auditionOnClick && state.viewMode != 2) {
            a.kind = LaneAction::seekTo;
            // Uses the press position, not the release position. The inner max gives 0 as the
            // upper limit for an empty lane, so std::clamp never gets crossed bounds.
            a.sample = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(pressX * spp + state.viewStart)), 0,
                                                std::max<std::int64_t>(state.totalSamples - 1, 0));
        }
    } else if (state.pressedHit >= 0) {
        pointerState = 0;
        // A refresh may have replaced the hits under the press: out of range abandons it.
        if (static_cast<std::size_t>(state.pressedHit) < state.hits.size()) {
            const LaneHit& h = state.hits[static_cast<std::size_t>(state.pressedHit)];
            // A toggle leaves focusKey as it was, unlike the plain click and the move, which both
            // make the hit the target of the nudge keys.
            if (!moved && additiveClick != 0) {
                state.markerLayoutValid = false;
                a.kind = LaneAction::toggleHit;
                a.key = h.key;
            } else if (!moved) {
                state.focusKey = h.key;
                state.hasFocusKey = true;
                state.markerLayoutValid = false;
                a.kind = LaneAction::selectHit;
                a.key = h.key;
                a.sample = h.start;
                a.auditionAfter = state.auditionOnClick && state.viewMode != 2 ? 1 : 0;
            } else if (state.previewActive) {
                // The preview position goes back to a sample, never below 0. With previewX = 400,
                // 50 samples per pixel and a view start of 2000 it is 22000, so a hit at 20000 is
                // sent a delta of +2000.
                const std::int64_t newSample = std::max<std::int64_t>(0, std::llround(spp * previewX + state.viewStart));
                a.kind = LaneAction::moveHit;
                a.key = h.key;
                a.deltaSamples = newSample - h.start;
                a.hasVelocity = previewHasVelocity;
                a.velocity = previewVelocity;
                ++dragCommitCount;
                state.focusKey = h.key;
                state.hasFocusKey = true;
            }
        }
        // Reset even when the index was out of range, otherwise the preview marker would stay on
        // screen after release.
        state.pressedHit = -1;
        state.previewActive = false;
        panning = 0;
        pointerState = 0;
    }
    // The hook runs after the press state has been cleared, so code that repaints or refreshes the
    // hits from inside it finds no gesture in progress.
    dispatch(a);
    repaint();
}

// Adds at the clicked sample without consulting hitAt, so a double-click on an existing marker
// also asks for a new hit there. A click past the end lands on the last sample.
void DetailLane::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!enabledChain() || !state.hitsInteractive || state.viewMode == 2)
        return;
    const auto sample = static_cast<std::int64_t>(std::floor(e.position.x * state.samplesPerPixel() + state.viewStart));
    if (sample < 0)
        return;
    LaneAction a;
    a.kind = LaneAction::addHitAt;
    a.sample = std::min(sample, state.totalSamples - 1);
    dispatch(a);
}

// A mostly horizontal wheel scrolls and anything else with vertical travel zooms around the
// pointer. The enabled state is not consulted.
void DetailLane::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const double x = e.position.x;
    const bool horizontal = std::abs(wheel.deltaX) > std::abs(wheel.deltaY);
    const double total = static_cast<double>(state.totalSamples);
    const double zoomBefore = total / state.visibleSamples;
    const double spp = state.samplesPerPixel();
    // The sample under the pointer before the change. The zoom below solves for the start that
    // keeps it at the same x.
    const double anchor = x * spp + state.viewStart;
    const double startBefore = state.viewStart;
    const auto clampStart = [&](double v) { return std::clamp(v, 0.0, std::max(total - state.visibleSamples, 0.0)); };
    if (horizontal) {
        zoomedToFit = 0;
        // A delta of 1 scrolls 120 px whatever the zoom; 0.5 at 50 samples per pixel moves the
        // start by 3000 samples.
        state.viewStart = clampStart(state.viewStart - wheel.deltaX * 120.0 * spp);
        state.viewStartSample = std::llround(state.viewStart);
        state.markerLayoutValid = false;
    } else if (wheel.deltaY != 0.0f) {
        const double old = state.visibleSamples;
        // The span shrinks by a factor of 8 per unit of delta, so a third of a unit halves it. It
        // stays between 16 samples and the total; the inner min lowers the floor for content
        // shorter than 16 samples, since std::clamp requires its low bound not to exceed the high
        // one.
        const double nv = std::clamp(old / std::pow(2.0, 3.0 * wheel.deltaY), std::min(16.0, total), total);
        state.visibleSamples = nv;
        zoomTouched = 1;
        // With x = 250 in a 1000 px lane and 20000 under the pointer, zooming to 10000 visible
        // samples gives 20000 - 250 * 10 = 17500. Clamping afterwards can shift the anchor near
        // the ends of the content.
        double start = anchor - x * nv / std::max(1, state.layoutWidth);
        if (nv != old) {
            zoomedToFit = nv == total ? 1 : 0;
            if (zoomedToFit != 0)
                start = 0.0;
        } else {
            zoomedToFit = 0;
        }
        state.viewStart = clampStart(start);
        state.viewStartSample = std::llround(state.viewStart);
        state.markerLayoutValid = false;
        // The zoom factor is total over visible, so 1 shows everything. A wheel step stopped at a
        // limit does not report.
        if (total / nv != zoomBefore && onZoomChanged)
            onZoomChanged(total / nv);
    }
    // Logs the sample under the pointer both before and after the change, so any anchor drift
    // shows up by comparing the two. The values are positional, and their order is part of the
    // event.
    if (onZoomDiagnostic) {
        const double sppAfter = state.samplesPerPixel();
        onZoomDiagnostic(juce::String(diag::formatEvent(0x0806, diag::EventValues{}
                                                                    .addReal(x)
                                                                    .addReal(wheel.deltaX)
                                                                    .addReal(wheel.deltaY)
                                                                    .add(horizontal ? 1 : 0)
                                                                    .addReal(zoomBefore)
                                                                    .addReal(total / state.visibleSamples)
                                                                    .addReal(startBefore)
                                                                    .addReal(state.viewStart)
                                                                    .addReal(anchor)
                                                                    .addReal(x * sppAfter + state.viewStart)
                                                                    .addReal(sppAfter)
                                                                    .add(state.layoutWidth)
                                                                    .add(state.totalSamples))));
    }
    refreshPaintCopies();
    repaint();
    // Fires on each wheel event, even when clamping left the view where it was, unlike the check
    // in mouseDrag.
    if (onViewGesture)
        onViewGesture(total / state.visibleSamples, state.viewStartSample, horizontal);
}

// --- keys ----------------------------------------------------------------------------

void DetailLane::RepeatTimer::timerCallback()
{
    // A tick that returns false, or a missing tick, ends the repeat.
    if (!tick || !tick()) {
        stopTimer();
        return;
    }
    // Restarting with the repeat interval is what turns a long first delay into a fast repeat:
    // armRepeat starts at 300 ms and from then on each tick comes 45 ms later.
    startTimer(std::max(1, repeatIntervalMs));
}

// Called after keyPressed has dispatched the first step, so the timer supplies the steps after it.
// Modifiers are read once here and stay fixed for the whole hold. plainStep drops them because the
// plus and minus keys may need Shift just to be typed.
void DetailLane::armRepeat(const juce::KeyPress& key, Key laneKey, bool plainStep)
{
    repeatKeyCode = key.getKeyCode();
    repeatKey = laneKey;
    repeatCoarse = !plainStep && key.getModifiers().isShiftDown() ? 1 : 0;
    repeatFine = !plainStep && key.getModifiers().isAltDown() ? 1 : 0;
    nudgeRepeat.tick = [this] {
        // The key state is polled on each tick, so the repeat ends even if the release was never
        // reported to this component.
        if (repeatKeyCode == 0 || !keyIsDown(repeatKeyCode) || !hasFocusNow() || !enabledChain()) {
            repeatKeyCode = 0;
            return false;
        }
        // Going through onKey again picks up the current zoom and focus. Both 300 ms and 45 ms are
        // under the 501 ms gap, so a held key normally keeps a single gesture id.
        const LaneAction a = state.onKey(repeatKey, repeatCoarse != 0, repeatFine != 0, millis());
        if (a.kind == LaneAction::none) {
            repeatKeyCode = 0;
            return false;
        }
        dispatch(a);
        repaint();
        return true;
    };
    nudgeRepeat.repeatIntervalMs = 45;
    nudgeRepeat.startTimer(300);
}

bool DetailLane::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const juce::juce_wchar text = key.getTextCharacter();
    // Command is Ctrl and Option is Alt here: the add key takes neither.
    if ((code == 'A' || code == 'a') && !mods.isCtrlDown() && !mods.isAltDown() && !mods.isCommandDown() &&
        !(text >= 1 && text <= 31)) {
        // Returning false leaves the key unconsumed, so it can travel on to other handlers.
        if (!enabledChain() || !state.hitsInteractive || state.viewMode == 2)
            return false;
        // The system's own key repeat arrives here while A is held. It is consumed without adding,
        // which gives one hit per physical press.
        if (addKeyHeld != 0)
            return true;
        addKeyHeld = 1;
        // Polls for the release every 10 ms, as a second way besides keyStateChanged to clear
        // addKeyHeld.
        addKeyRepeat.tick = [this] {
            if (keyIsDown('A') || keyIsDown('a'))
                return true;
            addKeyHeld = 0;
            return false;
        };
        addKeyRepeat.repeatIntervalMs = 10;
        addKeyRepeat.startTimer(10);
        LaneAction a;
        a.kind = LaneAction::addAtPlayhead;
        dispatch(a);
        repaint();
        return true;
    }
    const bool shift = mods.isShiftDown(), alt = mods.isAltDown();
    std::optional<Key> laneKey;
    // The horizontal arrows and the plus and minus keys use the lane's own timer. The velocity
    // arrows are not marked repeatable, so each system repeat simply passes through as another
    // step.
    bool plainStep = false, repeatable = false;
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
        laneKey = code == juce::KeyPress::leftKey ? Key::nudgeEarlier : Key::nudgeLater;
        repeatable = true;
    } else if (code == '-' || text == '-' || text == '_' || code == juce::KeyPress::numberPadSubtract) {
        laneKey = Key::nudgeEarlier;
        plainStep = repeatable = true;
    } else if (code == '+' || text == '+' || code == '=' || text == '=' || code == juce::KeyPress::numberPadAdd) {
        laneKey = Key::nudgeLater;
        plainStep = repeatable = true;
    } else if (code == juce::KeyPress::upKey) {
        laneKey = Key::velocityUp;
    } else if (code == juce::KeyPress::downKey) {
        laneKey = Key::velocityDown;
    } else if (code == '[') {
        laneKey = Key::previousHit;
    } else if (code == ']') {
        laneKey = Key::nextHit;
    } else if (code == 'R' || code == 'r') {
        laneKey = Key::removeKey;
    } else if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
        laneKey = Key::deleteKey;
    } else if (code == juce::KeyPress::escapeKey) {
        laneKey = Key::escape;
    }
    if (!laneKey)
        return false;
    if (repeatable && repeatKeyCode == code)
        return true;  // the lane's own repeat is running
    // Read before onKey, because Escape resets pressedHit there.
    const bool hadPress = state.pressedHit >= 0;
    const LaneAction a = state.onKey(*laneKey, !plainStep && shift, !plainStep && alt, millis());
    // With pointerState at 0 the rest of a cancelled drag has no effect: mouseDrag sees no
    // movement, and mouseUp finds no pressed hit.
    if (*laneKey == Key::escape && hadPress && a.kind != LaneAction::none)
        pointerState = 0;
    if (a.kind == LaneAction::none)
        return false;
    dispatch(a);
    repaint();
    // Armed once a nudge has really gone out; a key that found no focused hit has already returned
    // false above.
    if (repeatable && a.kind == LaneAction::nudgeHit)
        armRepeat(key, *laneKey, plainStep);
    return true;
}

bool DetailLane::keyStateChanged(bool isKeyDown)
{
    // Handles releases alone, and returns false below in both cases so that other listeners still
    // see the change.
    if (!isKeyDown) {
        if (repeatKeyCode != 0 && !keyIsDown(repeatKeyCode)) {
            nudgeRepeat.stopTimer();
            repeatKeyCode = 0;
        }
        if (addKeyHeld != 0 && !keyIsDown('A') && !keyIsDown('a')) {
            addKeyRepeat.stopTimer();
            addKeyHeld = 0;
        }
    }
    return false;
}

// A release that happens while another component has the focus may not reach this one, so the
// repeats end here.
void DetailLane::focusLost(FocusChangeType) { stopRepeats(); }

std::unique_ptr<juce::AccessibilityHandler> DetailLane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// --- the retrigger flash's fade ------------------------------------------------------

void DetailLane::timerCallback()
{
    // While held, the flash stays at its current alpha and the timer keeps running until the hold
    // ends.
    if (state.retriggerHeld)
        return;
    const float before = state.retriggerAlpha;
    float alpha = 0.0f;
    if (state.retriggerFading) {
        // Full strength for the first second, then a linear fade over 400 ms: at 1100 ms alpha is
        // 0.75, and from 1400 ms it is 0 and the clean-up below runs.
        const auto elapsed = static_cast<std::int64_t>(millis() - retriggerShownMs);
        if (elapsed < 1000)
            alpha = 1.0f;
        else if (elapsed < 1400)
            alpha = 1.0f - static_cast<float>(elapsed - 1000) / 400.0f;
        if (alpha > 0.0f) {
            state.retriggerAlpha = alpha;
            // The timer ticks through the full second of constant alpha, so comparing first avoids
            // repainting an unchanged lane.
            if (alpha != before)
                repaint();
            return;
        }
    }
    // The end of the fade clears the flash's state as a whole, including its times. The hook gets
    // the elapsed time, and the last repaint is skipped if nothing was visible.
    state.retriggerAlpha = 0.0f;
    stopTimer();
    state.retriggerHeld = state.retriggerFading = false;
    state.showRetrigger = false;
    state.retriggerTimes.clear();
    state.highlightIntervalMs = 0;
    if (onFadeDiagnostic)
        onFadeDiagnostic(juce::String(
            diag::formatEvent(0x0809, diag::EventValues{}.add(static_cast<std::int64_t>(millis() - retriggerShownMs)))));
    if (before != 0.0f)
        repaint();
}

}  // namespace kv6::ui::edit
