// The velocity map's, the envelope panel's and the detection edits' commands and the
// operations that build them.
#include "ui/edit/panels/PanelCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ui::edit {

namespace {

// Clamps the index so a record can be taken without a range check: lane -1 uses the first record.
std::size_t laneAt(std::int32_t lane) { return static_cast<std::size_t>(std::clamp(lane, 0, kEditLanes - 1)); }

// Not-a-number counts as a change.
bool changed(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }

// The log callback is optional; without one the line is dropped.
void log(EditViewModel& model, const std::string& line)
{
    if (model.appendLogLine)
        model.appendLogLine(line);
}

// The stacked layer of a key (any lane, as a stack entry may have moved), or none.
std::optional<LayerRef> findLayer(EditViewModel& model, std::int32_t lane, std::int32_t layer, std::uint64_t key)
{
    // A negative layer is the lane's main kit, which has no key and is found without a search.
    if (layer < 0)
        return LayerRef{lane, -1};
    // Without a key there is nothing to search for, so the given position is taken as it is.
    if (key == 0)
        return LayerRef{lane, layer};
    for (int l = 0; l < kEditLanes; ++l)
        for (const auto& s : model.backend->stackSlots(static_cast<std::uint8_t>(l)))
            if (s.key == key)
                return LayerRef{l, s.slot};
    return std::nullopt;
}

// The shown layer's settings: the selected layer for layer fields, else the lane's.
struct PanelTarget {
    LayerRef ref;
    // Stays 0 for the main kit. For a stacked layer it lets a command find the layer again after a
    // move.
    std::uint64_t key = 0;
    // A copy; changing it does not change the model.
    state::LayerBlock block;
};
// Fields that exist only per lane resolve to the lane even while a stacked slot is selected. The
// block is read from the model's copies, so callers run refreshPanelState first.
PanelTarget shownTarget(EditViewModel& model, bool layerField)
{
    PanelTarget t;
    const auto lane = static_cast<std::int32_t>(laneAt(model.selectedLane));
    t.ref = {lane, -1};
    if (layerField && model.selectedSlot >= 0) {
        t.ref.slot = model.selectedSlot;
        t.key = model.selectedSlotKey;
        t.block = model.slotSettings;
    } else {
        t.block = layerBlockOf(model.panels.lanes[laneAt(lane)]);
    }
    return t;
}

// Fields 14, 15 and 16 in the order attack, hold, release, the order in which writeEnvelope stores
// them.
std::array<float, 3> envelopeOf(const state::LayerBlock& block, std::int32_t channel)
{
    return {layerFieldValue(block, 14, channel), layerFieldValue(block, 15, channel), layerFieldValue(block, 16, channel)};
}

// With layerOption set, the curve of channel 0 stands for the whole layer, so a reset has to go
// there. layerFieldValue applies the same rule when reading.
int resetChannel(const state::LayerBlock& block, std::int32_t selected)
{
    return block.layerOption != 0 ? 0 : std::clamp(selected, 0, 5);
}

}  // namespace

bool isLayerField(std::uint8_t field)
{
    // This mask has to stay equal to the one in setPanelValue. If they differed, a command could
    // read its old value from the layer and write the new one to the lane.
    constexpr std::uint32_t kLayerFields = 0x1E3EF;  // 0-3, 5-9, 13-16
    return field <= 16 && (kLayerFields & (1u << field)) != 0;
}

// Reads one field as a float, whatever its stored type; flags come back as 0 or 1. The channel is
// clamped to 0..5, and fields that belong to the whole block ignore it.
float layerFieldValue(const state::LayerBlock& block, std::uint8_t field, std::int32_t sub)
{
    int channel = std::clamp(sub, 0, 5);
    // With layerOption set, the four curve fields are read from channel 0 whatever channel was
    // asked for.
    if (field >= 13 && field <= 16 && block.layerOption != 0)
        channel = 0;
    const auto& c = block.layers[static_cast<std::size_t>(channel)];
    switch (field) {
        case 0: return c.trimDb;
        case 1: return c.solo != 0 ? 1.0f : 0.0f;
        case 2: return c.mute != 0 ? 1.0f : 0.0f;
        case 3: return block.layerOption != 0 ? 1.0f : 0.0f;
        case 5: return c.levelPercent;
        case 6: return block.dynLo;
        case 7: return block.dynHi;
        case 8: return block.dynInputLo;
        case 9: return block.dynInputHi;
        case 13: return c.velocityCurve;
        case 14: return c.curveA;
        case 15: return c.curveB;
        case 16: return c.curveC;
        default: return 0.0f;
    }
}

float readPanelValue(EditViewModel& model, std::int32_t lane, std::uint8_t field, std::int32_t sub)
{
    // Reads the lane's main kit only; a stacked layer's value comes from layerFieldValue on its
    // own block.
    const auto& rec = model.panels.lanes[laneAt(lane)];
    switch (field) {
        case 4: return rec.laneScale;
        case 10: return rec.envelopeA;
        case 11: return rec.envelopeB;
        case 12: return rec.envelopeC;
        // For this field sub selects one of four zones instead of a channel, and is clamped to
        // 0..3.
        case 17: return rec.zoneArticulation[static_cast<std::size_t>(std::clamp(sub, 0, 3))];
        default:
            return field >= 1 && field <= 16 ? layerFieldValue(layerBlockOf(rec), field, sub) : 0.0f;
    }
}

void panelSetting(EditViewModel& model, std::uint8_t field, std::int32_t sub, float value)
{
    // Brings the model's copies up to date first, as both the comparison and the undo value are
    // taken from them.
    model.refreshPanelState();
    const bool layerField = isLayerField(field);
    const PanelTarget t = shownTarget(model, layerField);
    const float old = t.ref.slot >= 0 ? layerFieldValue(t.block, field, sub) : readPanelValue(model, t.ref.lane, field, sub);
    // Setting the value already shown leaves no history step. Not-a-number passes as a change
    // here, so it is left to the write to deal with.
    if (!changed(old, value))
        return;
    auto command = std::make_unique<cmds::PanelCmd>();
    command->field = field;
    command->row = sub;
    command->target = t.ref;
    // Stored with the position so that undo and redo follow a stacked layer to another slot.
    command->key = t.key;
    command->before = old;
    command->after = value;
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    model.run(owned, true, "Panel setting");
}

void panelSettingAllLanes(EditViewModel& model, std::uint8_t field, std::int32_t sub, float value)
{
    model.refreshPanelState();
    // One command holds the old value of every lane, so a single undo restores them together. Only
    // the lanes' main records take part, whatever slot is selected.
    auto command = std::make_unique<cmds::PanelAllLanesCmd>();
    command->field = field;
    command->sub = sub;
    command->newValue = value;
    bool any = false;
    for (int lane = 0; lane < kEditLanes; ++lane) {
        command->oldValues[static_cast<std::size_t>(lane)] = readPanelValue(model, lane, field, sub);
        // One lane that differs is enough. With five lanes at 1 and one at 0.5, setting 1 still
        // makes a step, and undo gives the sixth lane its 0.5 back.
        any = any || changed(command->oldValues[static_cast<std::size_t>(lane)], value);
    }
    if (!any)
        return;
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    model.run(owned, true, "Panel setting (all lanes)");
}

void commitEnvelope(EditViewModel& model, float attack, float hold, float release, bool allLanes)
{
    model.refreshPanelState();
    // A negative attack turns all three values into -1, so hold and release are disregarded: -0.2,
    // 5, 9 becomes -1, -1, -1. This happens before the comparison, so repeating such a call makes
    // no second step.
    if (attack < 0.0f)
        attack = hold = release = -1.0f;
    const std::array<float, 3> now{attack, hold, release};
    const auto differs = [&](const std::array<float, 3>& old) {
        return changed(old[0], now[0]) || changed(old[1], now[1]) || changed(old[2], now[2]);
    };
    if (allLanes) {
        auto command = std::make_unique<cmds::EnvelopeAllLanesCmd>();
        command->newAttack = attack;
        command->newHold = hold;
        command->newRelease = release;
        // The channel is fixed when the command is made, so a later change of selection does not
        // redirect undo.
        command->channel = std::clamp(model.selectedChannel, 0, 5);
        bool any = false;
        for (int lane = 0; lane < kEditLanes; ++lane) {
            // Each lane's own values are kept, as the lanes may differ before they are set alike.
            const auto old = envelopeOf(layerBlockOf(model.panels.lanes[laneAt(lane)]), command->channel);
            command->oldValues[static_cast<std::size_t>(lane)] = old;
            any = any || differs(old);
        }
        if (!any)
            return;
        std::unique_ptr<EditCmdBase> owned = std::move(command);
        model.run(owned, true, "Envelope (all lanes)");
        return;
    }
    // The envelope fields belong to a layer, so this picks the selected stacked slot if there is
    // one, else the lane.
    const PanelTarget t = shownTarget(model, true);
    auto command = std::make_unique<cmds::EnvelopeCmd>();
    command->lane = t.ref.lane;
    command->layer = t.ref.slot;
    command->layerKey = t.key;
    command->channel = std::clamp(model.selectedChannel, 0, 5);
    const auto old = envelopeOf(t.block, command->channel);
    // The unfinished command is simply discarded when the values are already in place.
    if (!differs(old))
        return;
    command->oldAttack = old[0];
    command->oldHold = old[1];
    command->oldRelease = old[2];
    command->newAttack = attack;
    command->newHold = hold;
    command->newRelease = release;
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    model.run(owned, true, "Envelope");
}

void resetVelocity(EditViewModel& model, bool allLanes)
{
    model.refreshPanelState();
    auto command = std::make_unique<cmds::VelocityResetCmd>();
    const auto current = static_cast<std::int32_t>(laneAt(model.selectedLane));
    for (int lane = 0; lane < kEditLanes; ++lane) {
        // For a single lane only the clamped selected lane gets through, so the list has at most
        // one entry.
        if (!allLanes && lane != current)
            continue;
        cmds::VelocityResetEntry e;
        e.lane = lane;
        state::LayerBlock block = layerBlockOf(model.panels.lanes[laneAt(lane)]);
        // The stacked slot counts only for a single-lane reset; a reset of all lanes works on the
        // main kits.
        if (!allLanes && model.selectedSlot >= 0) {
            e.layer = model.selectedSlot;
            e.layerKey = model.selectedSlotKey;
            block = model.slotSettings;
        }
        // An entry records six curves although one is reset, because applyVelocityReset stores the
        // complete set in both directions.
        for (int c = 0; c < 6; ++c)
            e.beforeCurves[static_cast<std::size_t>(c)] = block.layers[static_cast<std::size_t>(c)].velocityCurve;
        e.beforeHandles = {block.dynLo, block.dynHi, block.dynInputLo, block.dynInputHi};
        e.afterCurves = e.beforeCurves;
        // Only the selected channel's curve goes to 1, or channel 0's when layerOption is set; the
        // other five keep their values.
        e.afterCurves[static_cast<std::size_t>(resetChannel(block, model.selectedChannel))] = 1.0f;
        // Low and high are set to 0 and 127 for both pairs, in the order dynLo, dynHi, dynInputLo,
        // dynInputHi.
        e.afterHandles = {0, 127, 0, 127};
        // A lane already at these values gets no entry, so undo and redo leave it alone. If no
        // entry remains, no history step is made.
        if (e.afterCurves == e.beforeCurves && e.afterHandles == e.beforeHandles)
            continue;
        command->entries.push_back(e);
    }
    if (command->entries.empty())
        return;
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    model.run(owned, true, "Reset velocity");
}

bool applyVelocityReset(EditViewModel& model, std::int32_t lane, std::int32_t layer, std::uint64_t layerKey,
                        const std::array<float, 6>& curves, const std::array<std::int32_t, 4>& handles)
{
    // The layer is looked up before anything is written, so a failed lookup leaves the model and
    // backend as they were.
    const auto ref = findLayer(model, lane, layer, layerKey);
    if (!ref)
        return false;
    model.refreshPanelState();
    // A full copy taken before the change, because writePanels is given the old and the new state
    // together.
    const state::EditPanelState before = model.panels;
    const auto store = [&](state::LayerBlock& b) {
        for (int c = 0; c < 6; ++c)
            b.layers[static_cast<std::size_t>(c)].velocityCurve = curves[static_cast<std::size_t>(c)];
        // Clamped before narrowing to a byte: 300 becomes 255, where a plain cast would give 44.
        b.dynLo = static_cast<std::uint8_t>(std::clamp(handles[0], 0, 255));
        b.dynHi = static_cast<std::uint8_t>(std::clamp(handles[1], 0, 255));
        b.dynInputLo = static_cast<std::uint8_t>(std::clamp(handles[2], 0, 255));
        b.dynInputHi = static_cast<std::uint8_t>(std::clamp(handles[3], 0, 255));
    };
    if (ref->slot < 0) {
        auto& rec = model.panels.lanes[laneAt(ref->lane)];
        state::LayerBlock b = layerBlockOf(rec);
        store(b);
        storeLayerBlock(rec, b);
        // The lane's scale is kept in step with the curve of channel 0.
        rec.laneScale = curves[0];
    } else {
        const auto l = static_cast<std::uint8_t>(laneAt(ref->lane));
        // The block is read afresh from the backend, so settings outside the curves and handles
        // keep their present values.
        state::LayerBlock b = model.backend->layerBlock(l, ref->slot);
        store(b);
        model.backend->setLayerBlock(l, ref->slot, b);
        // The selected slot has a second copy in the model, which has to follow or the panel would
        // show the old curves.
        if (ref->lane == model.selectedLane && ref->slot == model.selectedSlot)
            model.slotSettings = b;
    }
    // The callbacks run once the model holds the new values, in this order: write, report the
    // write, then the general change notice. Either callback may be unset.
    if (model.writePanels)
        model.writePanels(before, model.panels);
    if (model.onPanelsWritten)
        model.onPanelsWritten();
    model.notifyChanged();
    return true;
}

void EditViewModel::commitOutsideReplay(std::function<void()> commit)
{
    // While the history replays a step, the commit is queued instead of run, so it cannot add a
    // step in the middle of the replay. Without a history sink it runs at once, and an empty
    // function is skipped.
    if (historySink != nullptr && historySink->replaying())
        deferredCommits.defer(std::move(commit));
    else if (commit)
        commit();
}

// --- detection ------------------------------------------------------------------------------

namespace {

// Maps 0..1 onto 0.5..2.36, so 0.5 gives 1.43. Values outside the range, and not-a-number, count
// as 0 and give 0.5.
float detailFactor(float detail) { return (detail >= 0.0f && detail <= 1.0f ? detail : 0.0f) * 1.86f + 0.5f; }

}  // namespace

std::int64_t retriggerWindowSamples(EditBackend& backend, float retriggerMs)
{
    // Analysis steps per second as a whole number; the lower limit of 1 keeps a decimation of 0
    // from dividing by zero.
    const std::int64_t perSecond =
        static_cast<std::int64_t>(backend.sampleRate()) / std::max<std::int64_t>(1, backend.analysisDecimation());
    // Not-a-number falls back to 42 ms, and times under 20 ms are raised to 20. At 48000 samples a
    // second and a decimation of 64 there are 750 steps, so 42 ms gives 31.5, cut to 31.
    const float ms = std::isnan(retriggerMs) ? 42.0f : retriggerMs;
    return static_cast<std::int64_t>(std::trunc(std::max(20.0, static_cast<double>(ms)) / 1000.0 * static_cast<double>(perSecond)));
}

bool sameDetectionFields(const DetectionParams& a, const DetectionParams& b)
{
    // Compares the stored bits, so the same not-a-number counts as equal to itself, while 0 and -0
    // count as different.
    return std::memcmp(&a.mapThreshold, &b.mapThreshold, sizeof(float)) == 0 &&
           std::memcmp(&a.detail, &b.detail, sizeof(float)) == 0 &&
           std::memcmp(&a.retriggerMs, &b.retriggerMs, sizeof(float)) == 0;
}

bool sameDetectSettings(const DetectSettings& a, const DetectSettings& b)
{
    // Compares by value, unlike sameDetectionFields, so settings holding not-a-number differ even
    // from themselves. A field added to DetectSettings has to be added here, or a change to it
    // would go unnoticed.
    return a.threshold == b.threshold && a.detailFactor == b.detailFactor && a.retriggerMs == b.retriggerMs &&
           a.sampleRate == b.sampleRate && a.adaptive == b.adaptive && a.decimation == b.decimation &&
           a.trackOnsetMax == b.trackOnsetMax && a.useStoredMarks == b.useStoredMarks &&
           a.softOnsets == b.softOnsets && a.recheckRetriggers == b.recheckRetriggers &&
           a.acceptFlaggedRejects == b.acceptFlaggedRejects && a.usePreOnset == b.usePreOnset &&
           a.useFlagB == b.useFlagB;
}

DetectSettings detectSettingsFor(EditBackend& backend, const DetectionParams& params)
{
    // Uses the cleaned-up parameters, so the settings come out the same whether or not the caller
    // has sanitised them.
    const DetectionParams p = sanitised(params);
    DetectSettings s;
    s.threshold = p.mapThreshold;
    s.detailFactor = detailFactor(p.detail);
    s.retriggerMs = p.retriggerMs;
    // Capped before the unsigned rate is converted to a signed 32-bit value.
    s.sampleRate = static_cast<std::int32_t>(std::min<std::uint32_t>(backend.sampleRate(), 2147483647u));
    s.adaptive = 1;
    // A decimation of at least 1, the same floor retriggerWindowSamples uses for its division.
    s.decimation = std::max(1, backend.analysisDecimation());
    s.trackOnsetMax = 1;
    s.useStoredMarks = backend.useStoredMarks() ? 1 : 0;
    s.softOnsets = backend.softOnsets() ? 1 : 0;
    s.recheckRetriggers = backend.classifierActive() ? 1 : 0;
    s.acceptFlaggedRejects = backend.acceptFlaggedRejects() ? 1 : 0;
    s.usePreOnset = backend.usePreOnset() ? 1 : 0;
    s.useFlagB = backend.useFlagB() ? 1 : 0;
    return s;
}

bool needsRedetect(EditViewModel& model, const DetectionParams& before, const DetectionParams& after)
{
    // Identical fields need no detection, which also ends the check before the backend is asked
    // anything.
    if (sameDetectionFields(before, after))
        return false;
    EditBackend& backend = *model.backend;
    // Without an active classifier any difference calls for a new detection.
    if (!backend.classifierActive())
        return true;
    const DetectionParams a = sanitised(before), b = sanitised(after);
    // Detail is compared by its factor, so two values that map to the same factor, such as -1 and
    // 0, do not force a detection.
    if (a.mapThreshold != b.mapThreshold || detailFactor(before.detail) != detailFactor(after.detail))
        return true;
    // Only the retrigger time is left to differ here. A longer window needs no new detection, and
    // neither does a change too small to move the window by one analysis step.
    if (retriggerWindowSamples(backend, after.retriggerMs) >= retriggerWindowSamples(backend, before.retriggerMs))
        return false;
    // A shorter window calls for detection only while some hits are not settled.
    return !backend.allHitsSettled();
}

void redetectLanes(EditViewModel& model, const DetectionParams& params, const DetectionWindow& window)
{
    EditBackend& backend = *model.backend;
    auto& d = model.detection;
    // The settings and window are kept in the model; lastRanged lets later commands tell that the
    // latest detection covered only a part.
    d.settings = detectSettingsFor(backend, params);
    d.settingsValid = true;
    d.lastWindow = window;
    const HitMap& stored = backend.audioMap();
    const std::int64_t timeline = model.timelineLength();
    for (std::uint8_t lane = 0; lane < kEditLanes; ++lane) {
        const auto frames = backend.laneFrames(lane);
        // Lanes without frames, or disabled in the stored map, keep what they have.
        if (frames.empty() || stored.laneEnabled[lane] == 0)
            continue;
        // The range ends at the recorded frames or the timeline, whichever is shorter. 100 frames
        // of 512 samples on a timeline of 40000 end at 40000, not 51200.
        std::int64_t limit = std::min(static_cast<std::int64_t>(frames.size()) * model.recordSamples(), timeline);
        std::int64_t start = 0;
        // A valid window can only narrow the range: its end is capped by the limit above and a
        // negative start is raised to 0.
        if (window.valid) {
            limit = std::min(limit, window.end);
            start = std::max<std::int64_t>(0, window.start);
        }
        // A window that begins behind the lane's last frame leaves an empty range, and the lane is
        // skipped.
        if (limit > start)
            backend.redetect(lane, start, limit, d.settings);
    }
}

void releaseAnalysisHold(EditViewModel& model)
{
    auto& d = model.detection;
    // The hold stays while a preview is active. The flag makes a repeated call harmless, as the
    // backend is released only if the hold was taken.
    if (d.analysisHeld && !d.previewActive) {
        d.analysisHeld = false;
        model.backend->setAnalysisHold(false);
    }
}

void setDetectionLockBit(EditViewModel& model, int bit, bool locked)
{
    auto& d = model.detection;
    const std::uint8_t before = d.locks();
    // Bits outside 0..7 are clamped to fit the byte. With locks 1, locking bit 2 gives 5, and
    // unlocking bit 0 then gives 4.
    const auto mask = static_cast<std::uint8_t>(1u << std::clamp(bit, 0, 7));
    const auto after = static_cast<std::uint8_t>(locked ? before | mask : before & ~mask);
    // An unchanged mask is neither written nor announced.
    if (after == before)
        return;
    d.lockMask = after;
    if (d.writeLocks)
        d.writeLocks(after);
    model.notifyChanged();
}

std::unique_ptr<cmds::DetectionCmd> detectionCommand(EditViewModel& model)
{
    auto& d = model.detection;
    auto command = std::make_unique<cmds::DetectionCmd>();
    // During a preview the backend may already hold trial values, so undo has to go back to the
    // values from before the preview.
    command->before = d.previewActive ? d.previewBase : model.backend->audioMap().detection;
    // Ends the preview. A caller that needs the wasPreviewing argument of recordDetection must
    // read previewActive before this call.
    d.previewActive = false;
    // Both sides start equal; the caller then changes only the fields it edits.
    command->after = command->before;
    return command;
}

void recordDetection(EditViewModel& model, std::unique_ptr<cmds::DetectionCmd> command, bool wasPreviewing,
                     bool differs, const char* name)
{
    // A real difference goes into the history, and performing the command brings the backend and
    // the hits up to date.
    if (differs) {
        std::unique_ptr<EditCmdBase> owned = std::move(command);
        model.run(owned, !model.mergeNext, name);
        return;
    }
    // Nothing differs in the end, but a preview may have left trial values in the backend, so the
    // starting parameters are put back without a history step.
    if (wasPreviewing) {
        model.backend->setDetectionParams(command->before);
        model.detection.retriggerApplied = false;
        model.hitMapChanged();
    }
    // If the latest detection covered only a window, the lanes are detected again with an empty
    // window argument, so the hits do not stay a mixture of two settings.
    if (model.detection.lastRanged()) {
        redetectLanes(model, command->before, {});
        model.hitMapChanged();
    }
}

namespace cmds {

namespace {

void writeEnvelope(EditViewModel& model, const LayerRef& ref, std::uint64_t key, std::int32_t channel, float a, float h,
                   float r)
{
    // Three separate writes, each resolving the key anew, so the order of the arguments matters
    // but not the slot the layer sits in.
    model.setPanelValue(ref, key, 14, channel, a);
    model.setPanelValue(ref, key, 15, channel, h);
    model.setPanelValue(ref, key, 16, channel, r);
}

// A stacked layer an envelope step was made on that has since gone: nothing to write,
// and the step stays in the history (a failing step would clear all of it).
bool layerGone(EditViewModel& model, std::int32_t lane, std::int32_t layer, std::uint64_t key, const char* what)
{
    if (findLayer(model, lane, layer, key))
        return false;
    std::string line = what;
    line += ": the layer is gone; nothing changed";
    log(model, line);
    return true;
}

}  // namespace

bool EnvelopeCmd::perform(EditViewModel& model)
{
    // A missing layer is logged and skipped, yet the step still counts and reports success.
    if (!layerGone(model, lane, layer, layerKey, "Envelope"))
        writeEnvelope(model, {lane, layer}, layerKey, channel, newAttack, newHold, newRelease);
    ++model.performCount;
    return true;
}

bool EnvelopeCmd::undo(EditViewModel& model)
{
    if (!layerGone(model, lane, layer, layerKey, "Envelope"))
        writeEnvelope(model, {lane, layer}, layerKey, channel, oldAttack, oldHold, oldRelease);
    model.selectHit(selectionStamp);
    return true;
}

std::unique_ptr<EditCmdBase> EnvelopeCmd::coalesce(const EditCmdBase& later) const
{
    const auto* next = dynamic_cast<const EnvelopeCmd*>(&later);
    // Lane and layer have to match as well as the key: a main kit has key 0 in every lane, so the
    // key alone would merge edits of different lanes.
    if (next == nullptr || next->lane != lane || next->layer != layer || next->layerKey != layerKey ||
        next->channel != channel)
        return nullptr;
    auto merged = std::make_unique<EnvelopeCmd>(*next);
    // The later command supplies the new values, this one the old: attack 2 to 4 followed by 4 to
    // 9 becomes 2 to 9.
    merged->oldAttack = oldAttack;
    merged->oldHold = oldHold;
    merged->oldRelease = oldRelease;
    merged->selectionStamp = selectionStamp;
    merged->addedKey = addedKey;
    return merged;
}

bool EnvelopeAllLanesCmd::perform(EditViewModel& model)
{
    // Slot -1 and key 0 address the lanes' main kits, the same records commitEnvelope took the old
    // values from.
    for (int lane = 0; lane < kEditLanes; ++lane)
        writeEnvelope(model, {lane, -1}, 0, channel, newAttack, newHold, newRelease);
    ++model.performCount;
    return true;
}

bool EnvelopeAllLanesCmd::undo(EditViewModel& model)
{
    for (int lane = 0; lane < kEditLanes; ++lane) {
        const auto& v = oldValues[static_cast<std::size_t>(lane)];
        writeEnvelope(model, {lane, -1}, 0, channel, v[0], v[1], v[2]);
    }
    model.selectHit(selectionStamp);
    return true;
}

std::unique_ptr<EditCmdBase> EnvelopeAllLanesCmd::coalesce(const EditCmdBase& later) const
{
    const auto* next = dynamic_cast<const EnvelopeAllLanesCmd*>(&later);
    if (next == nullptr || next->channel != channel)
        return nullptr;
    // Starts from this command, so the old values of the lanes and the saved selection carry over
    // and only the new values need copying.
    auto merged = std::make_unique<EnvelopeAllLanesCmd>(*this);
    merged->newAttack = next->newAttack;
    merged->newHold = next->newHold;
    merged->newRelease = next->newRelease;
    return merged;
}

bool PanelAllLanesCmd::perform(EditViewModel& model)
{
    // Writes to the lane records directly, without the layer routing of setPanelValue, which
    // matches where the old values were read.
    for (int lane = 0; lane < kEditLanes; ++lane)
        model.setPanelField(lane, field, sub, newValue);
    ++model.performCount;
    return true;
}

bool PanelAllLanesCmd::undo(EditViewModel& model)
{
    for (int lane = 0; lane < kEditLanes; ++lane)
        model.setPanelField(lane, field, sub, oldValues[static_cast<std::size_t>(lane)]);
    model.selectHit(selectionStamp);
    return true;
}

std::unique_ptr<EditCmdBase> PanelAllLanesCmd::coalesce(const EditCmdBase& later) const
{
    const auto* next = dynamic_cast<const PanelAllLanesCmd*>(&later);
    if (next == nullptr || next->field != field || next->sub != sub)
        return nullptr;
    // Copies the later command for its new value, then takes the old values and selection from
    // this one, so undo goes back to before the first change.
    auto merged = std::make_unique<PanelAllLanesCmd>(*next);
    merged->oldValues = oldValues;
    merged->selectionStamp = selectionStamp;
    return merged;
}

bool VelocityResetCmd::perform(EditViewModel& model)
{
    // Entries stand alone: if one layer is gone, that is logged and the others are still reset.
    for (const auto& e : entries)
        if (!applyVelocityReset(model, e.lane, e.layer, e.layerKey, e.afterCurves, e.afterHandles))
            log(model, "Reset velocity: the layer is gone; nothing changed");
    ++model.performCount;
    return true;
}

bool VelocityResetCmd::undo(EditViewModel& model)
{
    // Restores the six curves and four handles recorded for the layer, not just the channel that
    // was reset.
    for (const auto& e : entries)
        if (!applyVelocityReset(model, e.lane, e.layer, e.layerKey, e.beforeCurves, e.beforeHandles))
            log(model, "Reset velocity: the layer is gone; nothing changed");
    model.selectHit(selectionStamp);
    return true;
}

bool DetectionCmd::perform(EditViewModel& model)
{
    EditBackend& backend = *model.backend;
    auto& d = model.detection;
    // Read before the next line overwrites it. The stored parameters can differ from before when a
    // preview has changed them.
    const DetectionParams stored = backend.audioMap().detection;
    backend.setDetectionParams(after);
    // The second test covers a command whose before and after agree while the backend held
    // something else; comparing only the command's two sides would miss that detection.
    if (needsRedetect(model, before, after) || (sameDetectionFields(before, after) && needsRedetect(model, stored, after))) {
        redetectLanes(model, after, {});
    } else if (d.lastRanged()) {
        // The parameters alone call for no detection, but the hits come from a windowed one, so
        // the lanes are detected in full.
        redetectLanes(model, after, {});
        model.hitMapChanged();
    }
    d.retriggerApplied = false;
    model.hitMapChanged();
    ++model.performCount;
    return true;
}

bool DetectionCmd::undo(EditViewModel& model)
{
    auto& d = model.detection;
    model.backend->setDetectionParams(before);
    // The check runs in the reverse direction and may turn out differently: lengthening the
    // retrigger time needs no detection with the classifier active, while undoing it shortens the
    // window and may need one.
    if (needsRedetect(model, after, before))
        redetectLanes(model, before, {});
    d.retriggerApplied = false;
    model.hitMapChanged();
    model.selectHit(selectionStamp);
    return true;
}

std::unique_ptr<EditCmdBase> DetectionCmd::coalesce(const EditCmdBase& later) const
{
    const auto* next = dynamic_cast<const DetectionCmd*>(&later);
    if (next == nullptr)
        return nullptr;
    // Any two detection steps can merge, since they act on the one set of parameters. The first
    // step's before and the later step's after remain.
    auto merged = std::make_unique<DetectionCmd>(*this);
    merged->after = next->after;
    return merged;
}

}  // namespace cmds

}  // namespace kv6::ui::edit
