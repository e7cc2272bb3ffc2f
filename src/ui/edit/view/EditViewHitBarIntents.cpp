// The edit page's answers to the hit bar: the retrigger slider's flash over the lane
// and its preview and commit, the alignment choice and the restore of removed hits.
#include "ui/edit/panels/PanelCommands.h"
#include "ui/edit/view/EditView.h"

#include "runtime/DiagLog.h"

#include <algorithm>

namespace kv6::ui::edit {

// The flash and its hit times hold for one backend, feature revision, lane, view mode and sample
// rate. When one of these differs, the timer stops and the flash state is reset, so old windows
// aren't drawn over new hits.
void EditView::checkRetriggerContext()
{
    EditBackend& backend = *model.backend;
    const RetriggerContext now{&backend, backend.featureRevision(), model.selectedLane, model.viewMode,
                               backend.sampleRate()};
    if (now == retriggerContext)
        return;
    retriggerContext = now;
    auto& lane = detailLane.state;
    detailLane.stopTimer();
    lane.showRetrigger = false;
    lane.retriggerAlpha = 0.0f;
    lane.retriggerHeld = lane.retriggerFading = false;
    lane.retriggerTimes.clear();
    // A press or drag on the lane belongs to the context that went.
    detailLane.pointerState = 0;
    lane.pressedHit = -1;
    lane.previewActive = false;
    repaintLane();
}

namespace {

// The hits whose retrigger windows the flash shades: the lane's shown hits that are not
// removed and the suppressed candidates the user did not remove, in display samples.
std::vector<HitKey> retriggerHits(EditViewModel& model, int lane)
{
    std::vector<HitKey> out;
    // A busy model yields an empty list, so the flash has no windows to shade.
    if (model.isBusy && model.isBusy())
        return out;
    model.syncHitMapSerial();
    const auto l = static_cast<std::uint8_t>(lane);
    for (const auto& h : model.hitsOf(lane))
        if (!h.removed)
            out.push_back({l, h.start});
    EditBackend& backend = *model.backend;
    const HitMap& map = backend.hitMap();
    const std::int64_t length = map.length;
    // Thirty milliseconds in samples: 48000 * 30 / 1000 = 1440.
    const std::int64_t near = static_cast<std::int64_t>(backend.sampleRate()) * 30 / 1000;
    const bool enabled = map.laneEnabled[l] != 0;
    for (const auto& s : backend.retriggerSuppressed(l)) {
        if (s.frame < 0 || s.frame >= length)
            continue;
        bool removed = false;
        // Removal events count just while the lane is enabled; on a disabled lane each suppressed
        // candidate within the map's length is kept.
        if (enabled)
            for (const auto& e : map.events) {
                if (e.lane != l || e.frame < 0 || e.frame >= length)
                    continue;
                const auto kind = static_cast<HitEventKind>(e.kind);
                if ((kind == HitEventKind::removeNear && std::abs(e.frame - s.frame) <= near) ||
                    (kind == HitEventKind::removeExact && e.frame == s.frame)) {
                    removed = true;
                    break;
                }
            }
        // Events are matched on the candidate's own frame; the lead-in is added afterwards to turn
        // it into a display position.
        if (!removed)
            out.push_back({l, s.frame + model.hitLeadIn(lane, s.frame)});
    }
    // The two sources arrive one after the other. Since all keys carry the same lane, sorting by
    // frame puts equal keys side by side, as std::unique needs.
    std::sort(out.begin(), out.end(), [](const HitKey& a, const HitKey& b) { return a.frame < b.frame; });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

// A value means the slider is held at that many milliseconds; an empty value means it was let go
// and the fade begins. Letting go when nothing is held starts no new fade.
void EditView::previewRetrigger(std::optional<float> ms)
{
    checkRetriggerContext();
    auto& lane = detailLane.state;
    // The hit times are gathered once, when the hold begins. Later values change the window's
    // width over the same hits.
    if (ms && !lane.retriggerHeld) {
        lane.retriggerTimes = retriggerHits(model, selectedLaneClamped());
        repaintLane();
    }
    const double now = clockMs();
    // Goes through a 64-bit integer because converting a double too large for 32 bits straight to
    // uint32_t is undefined.
    const auto nowMs = static_cast<std::uint32_t>(static_cast<std::int64_t>(now));
    if (ms) {
        int previous = 0;
        float opacity = 0.0f;
        if (lane.retriggerHeld) {
            previous = 1;
            opacity = 1.0f;
        } else if (lane.retriggerFading) {
            // The unsigned difference survives the 32-bit clock's wrap: shown at 0xFFFFFFF0 and
            // now 0x10 gives 32 ms.
            const auto elapsed = static_cast<double>(static_cast<std::int32_t>(nowMs - detailLane.retriggerShownMs));
            if (elapsed < 1000.0) {
                previous = 2;
                opacity = 1.0f;
            } else if (elapsed < 1400.0) {
                previous = 3;
                // Full for the first 1000 ms, then down to zero over 400 ms; at 1200 ms the
                // opacity is 0.5.
                opacity = static_cast<float>(1.0 - (elapsed - 1000.0) / 400.0);
            }
        }
        const bool wasHeld = lane.retriggerHeld;
        detailLane.retriggerWindowMs = *ms;
        lane.showRetrigger = true;
        lane.retriggerHeld = true;
        lane.retriggerFading = false;
        lane.retriggerAlpha = 1.0f;
        detailLane.stopTimer();
        // A drag sends many values, so the start time and the log line belong to the first one
        // alone.
        if (!wasHeld) {
            detailLane.retriggerHeldSinceMs = nowMs;
            if (detailLane.onFadeDiagnostic)
                detailLane.onFadeDiagnostic(juce::String(diag::formatEvent(
                    0x0807, diag::EventValues{}.addReal(*ms).add(previous).addReal(opacity))));
        }
    } else if (lane.retriggerHeld) {
        lane.retriggerHeld = false;
        lane.retriggerFading = true;
        detailLane.retriggerShownMs = nowMs;
        lane.retriggerAlpha = 1.0f;
        detailLane.startTimer(16);
        if (detailLane.onFadeDiagnostic)
            detailLane.onFadeDiagnostic(juce::String(diag::formatEvent(
                0x0808, diag::EventValues{}
                            .addReal(lane.showRetrigger ? detailLane.retriggerWindowMs : 0.0f)
                            .add(static_cast<std::int64_t>(static_cast<std::int32_t>(nowMs - detailLane.retriggerHeldSinceMs)))
                            .add(1000)
                            .add(400))));
    }
    repaintLane();
    computePreviewWindow();
    // Detection is previewed in view mode 1 while a value is held; in other modes the slider just
    // moves the flash.
    if (ms && model.viewMode == 1) {
        beginDetectionPreview();
        DetectionParams p = model.backend->audioMap().detection;
        p.retriggerMs = std::clamp(*ms, 0.0f, 400.0f);
        previewDetectionParams(sanitised(p));
    }
}

void EditView::commitRetrigger(float ms)
{
    auto& d = model.detection;
    if (model.viewMode == 1) {
        // Read before recordDetection runs, because d refers to live model state. The check at the
        // end reads it again and releases the analysis hold once no preview is active.
        const bool previewing = d.previewActive;
        auto command = detectionCommand(model);
        command->after.retriggerMs = std::clamp(ms, 0.0f, 400.0f);
        command->after = sanitised(command->after);
        // Compared after the clamp and sanitising, so a slider value that ends up as the old one
        // counts as no change.
        const bool differs = command->after.retriggerMs != command->before.retriggerMs;
        recordDetection(model, std::move(command), previewing, differs, "Retrigger window");
    } else {
        cancelDetectionPreview();
        model.hitMapChanged();
    }
    if (!d.previewActive)
        releaseAnalysisHold(model);
}

void EditView::chooseAlignMode(bool on)
{
    const float value = on ? 1.0f : 0.0f;
    // The old value goes into the command beside the new one. Choosing the mode already set
    // returns before a command is made.
    const float old = model.engineField(EngineField::AlignMode, model.selectedLane);
    if (old == value)
        return;
    std::unique_ptr<EditCmdBase> command = std::make_unique<cmds::EngineCmd>(EngineField::AlignMode, model.selectedLane, old, value);
    model.run(command, true, on ? "Align to Transient" : "Align to Phase");
}

}  // namespace kv6::ui::edit
