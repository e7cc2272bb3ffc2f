// The edit page's answers to the threshold and detail lines: live previews that
// re-detect a window around the view, commits that record one step per drag, the
// kit view's engine fields, the lock and the wheel.
#include "ui/edit/panels/PanelCommands.h"
#include "ui/edit/view/EditView.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Least time between two live re-detections, and between two retrigger updates, while a line is
// dragged.
constexpr double kThrottleMs = 70.0;

// A gain of 1 gives 0 dB and 0.1 gives -20 dB. Zero and negative gains go straight to the -96
// floor, as they have no logarithm.
float decibelsOf(float gain) { return gain > 0.0f ? std::clamp(20.0f * std::log10(gain), -96.0f, 0.0f) : -96.0f; }
// The engine field runs the other way from the line: detail 0.25 becomes 75, 0 becomes 100, and 1
// or more becomes 0.
float detailField(float detail) { return std::clamp((1.0f - std::min(1.0f, detail)) * 100.0f, 0.0f, 100.0f); }

// True only for an open drag of this very field on the lane selected now; after a lane change the
// old drag no longer matches.
bool pendingOn(const EditViewModel& model, EngineField field)
{
    const auto& p = model.pendingEngineEdit;
    return p.marked && p.field == field && p.lane == model.selectedLane;
}

}  // namespace

// The value in force before any open drag, in the line's own units; which is 0 for detail,
// anything else for the threshold. The commits read it as their "before", so a live preview must
// not leak into it: previewBase and the pending edit's before stand in for the live values.
float EditView::currentDetectionValue(int which)
{
    if (model.viewMode == 1 || model.viewMode == 2) {
        const DetectionParams p =
            model.detection.previewActive ? model.detection.previewBase : model.backend->audioMap().detection;
        if (which == 0)
            return p.detail;
        return model.viewMode == 2 ? p.liveThreshold : p.mapThreshold;
    }
    const EngineField field = which == 0 ? EngineField::KitDetail : EngineField::KitThreshold;
    const float f = pendingOn(model, field) ? model.pendingEngineEdit.before : model.engineField(field, model.selectedLane);
    // Inverse of detailField and decibelsOf: a field of 75 gives detail 0.25, and -20 dB gives
    // gain 0.1. The -96 floor gives exactly 0 instead of a tiny positive gain.
    if (which == 0)
        return f < 100.0f ? std::clamp(1.0f - std::max(0.0f, f) / 100.0f, 0.0f, 1.0f) : 0.0f;
    return f > -96.0f ? std::pow(10.0f, std::min(0.0f, f) / 20.0f) : 0.0f;
}

// Only one engine drag can be open. One still open, perhaps on another field or lane, is recorded
// first if it changed something, so its undo step is not lost when the slot is reused.
void EditView::beginEngineGesture(EngineField field)
{
    auto& p = model.pendingEngineEdit;
    if (p.marked) {
        const auto open = p;
        p.marked = false;
        if (open.before != open.current) {
            std::unique_ptr<EditCmdBase> command =
                std::make_unique<cmds::EngineCmd>(open.field, open.lane, open.before, open.current, true);
            model.run(command, !model.mergeNext, engineUndoName(open.field));
        }
    }
    p.marked = true;
    p.field = field;
    p.lane = model.selectedLane;
    // Both start equal, so a drag that never moves compares as unchanged and records nothing.
    p.before = p.current = model.engineField(field, model.selectedLane);
}

// The final value is set before the pending edit is looked at. With no drag open on this field and
// lane, no command is made here.
void EditView::commitEngineEdit(EngineField field, float value)
{
    model.setEngineField(field, value);
    if (!pendingOn(model, field))
        return;
    const auto open = model.pendingEngineEdit;
    model.pendingEngineEdit.marked = false;
    if (open.before == open.current)
        return;
    std::unique_ptr<EditCmdBase> command =
        std::make_unique<cmds::EngineCmd>(open.field, open.lane, open.before, open.current, true);
    // mergeNext is set only while a gesture end is committing; otherwise the edit starts a step of
    // its own.
    model.run(command, !model.mergeNext, engineUndoName(field));
}

namespace {

// The kit view's drag of the other view modes ends without a step: its live change is
// put back.
void abandonEngineDrag(EditViewModel& model)
{
    auto& p = model.pendingEngineEdit;
    if (!p.marked || (p.field != EngineField::KitThreshold && p.field != EngineField::KitDetail))
        return;
    p.marked = false;
    if (p.current == p.before)
        return;
    // The value goes back both through the engine hook, when there is one, and into the model's
    // own field, so that the two agree.
    if (model.applyEngineField)
        static_cast<void>(model.applyEngineField(p.field, p.lane, p.before));
    model.writeEngineField(static_cast<std::uint8_t>(p.field), p.lane, p.before);
}

}  // namespace

namespace {

// After a commit that recorded something: what the next drag's end compares with to
// join this step (a merge keeps the value from before the first edit).
void noteDetectionEdit(EditViewModel& model, std::uint64_t countBefore, bool threshold, float before)
{
    // An unchanged generation means the commit recorded nothing, so the earlier note stays valid
    // for joining.
    if (model.editGeneration == countBefore)
        return;
    auto& last = model.lastEdit;
    // After a drag from 0.5 to 0.4 the kept value is 0.5. If a second drag to 0.3 merges, it stays
    // 0.5, because the joined step still begins there.
    if (!(model.mergeNext && last.valid)) {
        last.value = before;
        last.valid = true;
    }
    last.kind = threshold ? 1 : 0;
    last.viewMode = model.viewMode;
    last.lane = model.selectedLane;
    last.generation = model.editGeneration;
}

}  // namespace

void EditView::commitDetail(float detail)
{
    // Closes what a drag in another view mode may have left open: a detection preview has no place
    // in the kit view, nor an engine drag in the others.
    if (model.viewMode == 0)
        cancelDetectionPreview();
    else
        abandonEngineDrag(model);
    // Both are taken after that cleanup and before the commit, so noteDetectionEdit sees the old
    // value and can tell whether this commit recorded anything.
    const float before = currentDetectionValue(0);
    const std::uint64_t count = model.editGeneration;
    auto& d = model.detection;
    // Detail cannot be edited in this mode: a preview is put back and no step is recorded.
    if (model.viewMode == 2) {
        cancelDetectionPreview();
        model.hitMapChanged();
    } else if (model.viewMode == 1) {
        const bool previewing = d.previewActive;
        auto command = detectionCommand(model);
        command->after.detail = detail;
        command->after = sanitised(command->after);
        // Compared after sanitising, so a value that is limited back to the stored one counts as
        // no change.
        const bool differs = command->after.detail != command->before.detail;
        recordDetection(model, std::move(command), previewing, differs, "Detection detail");
    } else {
        commitEngineEdit(EngineField::KitDetail, detailField(detail));
    }
    noteDetectionEdit(model, count, false, before);
    // An open preview still needs the analysis held; without one the hold is let go, whether or
    // not a step was recorded.
    if (!d.previewActive)
        releaseAnalysisHold(model);
}

void EditView::commitThreshold(float gain)
{
    if (model.viewMode == 0)
        cancelDetectionPreview();
    else
        abandonEngineDrag(model);
    auto& d = model.detection;
    const std::uint8_t locks = d.locks();
    const int mode = model.viewMode;
    // Lock bit 0 guards the map threshold, bit 1 the live threshold, and bits 2 to 7 the kit
    // thresholds of lanes 0 to 5; lane 3 tests bit 5, mask 32. A drag that is already open may
    // still finish although the lock is now set.
    const bool refused = mode == 0   ? (locks & (1u << (2 + std::clamp(model.selectedLane, 0, 5)))) != 0 &&
                                         !pendingOn(model, EngineField::KitThreshold)
                         : mode == 2 ? (locks & 2u) != 0 && !d.previewActive
                                     : (locks & 1u) != 0 && !d.previewActive;
    if (!refused) {
        const float before = currentDetectionValue(1);
        const std::uint64_t count = model.editGeneration;
        if (mode == 1 || mode == 2) {
            const bool previewing = d.previewActive;
            auto command = detectionCommand(model);
            (mode == 2 ? command->after.liveThreshold : command->after.mapThreshold) = gain;
            command->after = sanitised(command->after);
            // Both thresholds are compared because sanitising works on the whole set, not just on
            // the field that was dragged.
            const bool differs = command->after.mapThreshold != command->before.mapThreshold ||
                                 command->after.liveThreshold != command->before.liveThreshold;
            recordDetection(model, std::move(command), previewing, differs, "Detection threshold");
        } else {
            commitEngineEdit(EngineField::KitThreshold, decibelsOf(gain));
        }
        noteDetectionEdit(model, count, true, before);
    }
    // Also reached when a lock refused the edit, so the hold does not outlast the gesture.
    if (!d.previewActive)
        releaseAnalysisHold(model);
}

namespace {

// A drag joins only if nothing was edited since (same generation) and it has the same kind, view
// mode and lane. The start value must match exactly: it is carried over unchanged, not computed
// again.
bool joinsLastEdit(const EditViewModel& model, bool threshold, float startValue)
{
    const auto& last = model.lastEdit;
    return last.valid && last.generation == model.editGeneration && (last.kind == 1) == threshold &&
           last.viewMode == model.viewMode && last.lane == model.selectedLane && startValue == last.value;
}

}  // namespace

void EditView::thresholdGestureEnd(float gain, float startGain)
{
    // Set for this one commit and cleared right after, so no later edit merges by accident.
    model.mergeNext = joinsLastEdit(model, true, startGain);
    commitThreshold(gain);
    model.mergeNext = false;
}

void EditView::detailGestureEnd(float detail, float startDetail)
{
    model.mergeNext = joinsLastEdit(model, false, startDetail);
    commitDetail(detail);
    model.mergeNext = false;
}

// Runs for each move of the line and records no step of its own. The window comes first, as the
// preview below decides by it what to detect. Locks stop a new drag but not one already under way.
void EditView::liveThreshold(float gain)
{
    computePreviewWindow();
    auto& d = model.detection;
    const std::uint8_t locks = d.locks();
    const int mode = model.viewMode;
    if (!d.previewActive && ((mode == 2 && (locks & 2u) != 0) || (mode == 1 && (locks & 1u) != 0)))
        return;
    if (mode == 0 && (locks & (1u << (2 + std::clamp(model.selectedLane, 0, 5)))) != 0 &&
        !pendingOn(model, EngineField::KitThreshold))
        return;
    if (mode == 1 || mode == 2) {
        beginDetectionPreview();
        // Starts from the parameters now applied, so only the dragged field changes.
        DetectionParams p = model.backend->audioMap().detection;
        (mode == 2 ? p.liveThreshold : p.mapThreshold) = gain;
        previewDetectionParams(sanitised(p));
        return;
    }
    // Opened by the first move only; reopening would take the live value as the new "before" and
    // split the drag into several steps.
    if (!pendingOn(model, EngineField::KitThreshold))
        beginEngineGesture(EngineField::KitThreshold);
    model.setEngineField(EngineField::KitThreshold, decibelsOf(gain));
}

void EditView::liveDetail(float detail)
{
    computePreviewWindow();
    if (model.viewMode == 2)
        return;
    if (model.viewMode == 1) {
        beginDetectionPreview();
        DetectionParams p = model.backend->audioMap().detection;
        p.detail = detail;
        previewDetectionParams(sanitised(p));
        return;
    }
    if (!pendingOn(model, EngineField::KitDetail))
        beginEngineGesture(EngineField::KitDetail);
    model.setEngineField(EngineField::KitDetail, detailField(detail));
}

// --- the preview ----------------------------------------------------------------------------

void EditView::beginDetectionPreview()
{
    // The base is taken once per preview. Later moves find it active and keep the values from
    // before the drag, which cancelDetectionPreview needs to restore. The hold has its own flag,
    // so it is requested only once.
    auto& d = model.detection;
    if (!d.previewActive) {
        d.previewBase = model.backend->audioMap().detection;
        d.previewActive = true;
    }
    if (!d.analysisHeld) {
        model.backend->setAnalysisHold(true);
        d.analysisHeld = true;
    }
}

// Chooses the range that live re-detection covers: the view plus a margin of two seconds or one
// view width, whichever is larger. With one second visible from 10 s to 11 s that is 8 s to 13 s.
// Outside view mode 1, or with no visible width, the window is left empty and invalid.
void EditView::computePreviewWindow()
{
    auto& w = model.detection.previewWindow;
    const auto& lane = detailLane.state;
    const double visible = lane.visibleSamples;
    if (model.viewMode != 1 || !(visible > 0.0)) {
        w = {};
        return;
    }
    EditBackend& backend = *model.backend;
    // Keeps a sample rate of 0 from collapsing the margins to nothing.
    const double second = std::max(1.0, static_cast<double>(backend.sampleRate()));
    const double margin = std::max(2.0 * second, visible);
    double start = std::floor(lane.viewStart - margin);
    double end = std::ceil(lane.viewStart + visible + margin);
    // While playing, the range also takes in 2 seconds behind the playhead and 10 ahead, so the
    // hits about to sound follow the drag too.
    if (backend.isPlaying()) {
        auto p = static_cast<double>(backend.playPosition());
        // The deadline is a 32-bit millisecond count, so the signed difference still gives the
        // right order after the count wraps. A deadline of 0 means that no seek is held.
        const bool seeking = seekHeldSample >= 0 && seekHoldDeadline != 0 &&
                             static_cast<std::int32_t>(seekHoldDeadline - static_cast<std::uint32_t>(
                                                                             static_cast<std::int64_t>(clockMs()))) > 0;
        // Until the reported position comes within a quarter of a second of the seek's target, the
        // target is used instead, so the window does not form around the place just left.
        if (seeking && std::abs(p - static_cast<double>(seekHeldSample)) > second / 4.0)
            p = static_cast<double>(seekHeldSample);
        end = std::max(end, p + 10.0 * second);
        start = std::min(start, p - 2.0 * second);
    }
    const Span loop = backend.loopSpan();
    // The loop is included whole, however far it lies from the view; an empty one is ignored.
    if (loop.end > loop.start) {
        start = std::min(start, static_cast<double>(loop.start));
        end = std::max(end, static_cast<double>(loop.end));
    }
    w.start = static_cast<std::int64_t>(std::max(0.0, start));
    // 9.0e18 is just below the largest 64-bit integer, about 9.22e18, so the cast cannot overflow.
    w.end = static_cast<std::int64_t>(std::min(end, 9.0e18));
    w.valid = true;
}

// Takes the cheapest path that shows the parameters: just storing them, applying a new retrigger
// window, or re-detecting the preview window. The last two are throttled.
void EditView::previewDetectionParams(const DetectionParams& params)
{
    EditBackend& backend = *model.backend;
    auto& d = model.detection;
    const DetectionParams stored = backend.audioMap().detection;
    if (sameDetectionFields(params, stored) && (!d.previewActive || sameDetectionFields(params, d.previewBase))) {
        backend.applyDetectionParams(params);
        return;
    }
    // An invalid window always counts as moved, since it cannot show that the last run covered the
    // same range.
    const bool windowMoved = !d.previewWindow.valid || !(d.previewWindow == d.lastWindow);
    // The third case covers scrolling during a drag: the parameters may equal those already
    // stored, yet the last run reached only its own window, so the newly covered part needs them
    // too.
    const bool redetect = !backend.classifierActive() || needsRedetect(model, stored, params) ||
                          (d.previewActive && d.lastRanged() && windowMoved && needsRedetect(model, d.previewBase, params));
    // Comes before the throttles, so the stored parameters follow every move even when detection
    // is skipped.
    backend.applyDetectionParams(params);
    const double now = clockMs();
    if (redetect) {
        const DetectSettings settings = detectSettingsFor(backend, params);
        // Equal settings prove nothing about a different range, so the remembered ones are dropped
        // when the window changes.
        if (!(d.previewWindow == d.lastWindow))
            d.settingsValid = false;
        if (d.settingsValid && sameDetectSettings(settings, d.settings))
            return;
        // With moves at 0, 30 and 80 ms, those at 0 and 80 detect and the one at 30 does not.
        if (d.redetectThrottled && now - d.lastRedetectMs < kThrottleMs)
            return;  // dropped: the commit re-detects what is needed
        d.redetectThrottled = true;
        d.lastRedetectMs = now;
        redetectLanes(model, params, d.previewWindow);
        d.retriggerSamples = retriggerWindowSamples(backend, params.retriggerMs);
        model.hitMapChanged();
        return;
    }
    // Only the retrigger time can matter here. It is compared in samples, so a change too small to
    // alter the sample count does no work.
    const std::int64_t samples = retriggerWindowSamples(backend, params.retriggerMs);
    if (d.retriggerApplied && (samples == d.retriggerSamples || now - d.lastRetriggerMs < kThrottleMs))
        return;
    d.retriggerApplied = true;
    d.lastRetriggerMs = now;
    d.retriggerSamples = samples;
    backend.setDetectionParams(params);
    model.hitMapChanged();
}

// Puts the parameters and hits back to those from before the preview and lets go of the hold; with
// no preview open it does only the latter.
void EditView::cancelDetectionPreview()
{
    auto& d = model.detection;
    if (d.previewActive) {
        d.previewActive = false;
        // Read before the base is restored, as needsRedetect has to compare the previewed values
        // with it.
        const DetectionParams previewed = model.backend->audioMap().detection;
        model.backend->setDetectionParams(d.previewBase);
        if (needsRedetect(model, previewed, d.previewBase)) {
            redetectLanes(model, d.previewBase, {});
        } else if (d.lastRanged()) {
            // Even if the parameters need no new detection, the last run covered only a range, so
            // the lanes are detected again from the base without one.
            redetectLanes(model, d.previewBase, {});
            model.hitMapChanged();
        }
        // The next preview's first retrigger update must not be skipped because of this one's time
        // or sample count.
        d.retriggerApplied = false;
    }
    releaseAnalysisHold(model);
}

// --- lock and wheel -------------------------------------------------------------------------

void EditView::setDetectionLock(bool locked)
{
    // The same bits that commitThreshold and liveThreshold test; the clamp keeps the lane within
    // bits 2 to 7.
    const int bit = model.viewMode == 2 ? 1 : model.viewMode == 1 ? 0 : 2 + std::clamp(model.selectedLane, 0, 5);
    setDetectionLockBit(model, bit, locked);
}

void EditView::forwardWheel(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Brought into the view's coordinates, in which the overview's bounds are given. A hidden
    // overview never takes the wheel, and any point outside it goes to the detail lane.
    const juce::Point<float> at = e.getEventRelativeTo(this).position;
    juce::Component& target = laneOverview.isVisible() && laneOverview.getBounds().toFloat().contains(at)
                                  ? static_cast<juce::Component&>(laneOverview)
                                  : static_cast<juce::Component&>(detailLane);
    // Converted once more, so the target finds the pointer in its own coordinates.
    target.mouseWheelMove(e.getEventRelativeTo(&target), wheel);
}

}  // namespace kv6::ui::edit
