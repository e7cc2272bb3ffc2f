// The edit page's answers to its panels: the velocity map's and the envelope panel's
// live drags, commits and reset, the visibility watcher of the map, and the one place
// where every panel's hooks are bound.
#include "ui/edit/panels/PanelCommands.h"
#include "ui/edit/view/EditViewIntents.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Value slots of a gesture entry: 4c + k for channel c (curve, attack, hold, release),
// 24..27 the lane's own, 28..31 the four handles.
constexpr int kLaneSlots = 24;
constexpr int kHandleSlots = 28;

// Fills slots 0 to 23 and 28 to 31 of the start values, for example channel 2's hold in slot 4 * 2
// + 2 = 10. Slots 24 to 27 are left to the caller, since only lane entries have values for them.
void fillChannels(PanelGestureEntry& e, const state::LayerBlock& b)
{
    for (int c = 0; c < 6; ++c) {
        const auto& ch = b.layers[static_cast<std::size_t>(c)];
        const std::array<float, 4> v{ch.velocityCurve, ch.curveA, ch.curveB, ch.curveC};
        for (int k = 0; k < 4; ++k)
            e.before[static_cast<std::size_t>(4 * c + k)] = v[static_cast<std::size_t>(k)];
    }
    const std::array<float, 4> handles{static_cast<float>(b.dynLo), static_cast<float>(b.dynHi),
                                       static_cast<float>(b.dynInputLo), static_cast<float>(b.dynInputHi)};
    for (int i = 0; i < 4; ++i)
        e.before[static_cast<std::size_t>(kHandleSlots + i)] = handles[static_cast<std::size_t>(i)];
}

// Sets the value and its changed mark together, so a slot can't get a new value without being
// marked.
void write(PanelGestureEntry& e, int slot, float value)
{
    if (slot < 0 || slot >= 32)
        return;  // no 33rd slot
    e.after[static_cast<std::size_t>(slot)] = value;
    e.changed[static_cast<std::size_t>(slot)] = 1;
}

// For the times, any negative value becomes -1, which stands for unset. Zero is kept for attack
// and hold, while a release of 0 is raised to 1. The default branch is the curve, where a value
// that isn't finite becomes 1.
float envelopeClamp(int type, float v)
{
    switch (type) {
        case 10: case 14: return v < 0.0f ? -1.0f : std::min(v, 1000.0f);
        case 11: case 15: return v < 0.0f ? -1.0f : std::min(v, 10000.0f);
        case 12: case 16: return v < 0.0f ? -1.0f : std::clamp(v, 1.0f, 10000.0f);
        default: return std::isfinite(v) ? std::clamp(v, 0.25f, 4.0f) : 1.0f;
    }
}

}  // namespace

// --- the panel gesture ----------------------------------------------------------------------

void EditView::beginPanelGesture()
{
    // A gesture still open is cancelled before the panel state is refreshed, so that the new start
    // values aren't read from under the old gesture's live ones.
    if (model.panelGesture.active)
        cancelPanelGesture();
    model.refreshPanelState();
    auto& g = model.panelGesture;
    g = {};
    g.active = true;
    // The serial ties the gesture to the records as they are now. liveStep and cancelPanelGesture
    // compare it and drop the entries if the records have changed since.
    g.layerSerial = model.backend->layerSerial();
    g.anchorA = selectedLaneClamped();
    g.anchorB = model.selectedSlot;
    g.extra = std::clamp(model.selectedChannel, 0, 5);
    // Every lane gets an entry, not just the selected one, because each live call says anew
    // whether it means all lanes. Slot -1 marks an entry as the lane's own.
    for (int lane = 0; lane < kEditLanes; ++lane) {
        const auto& rec = model.panels.lanes[static_cast<std::size_t>(lane)];
        PanelGestureEntry e;
        e.ref = {lane, -1};
        fillChannels(e, layerBlockOf(rec));
        const std::array<float, 4> own{rec.laneScale, rec.envelopeA, rec.envelopeB, rec.envelopeC};
        for (int k = 0; k < 4; ++k)
            e.before[static_cast<std::size_t>(kLaneSlots + k)] = own[static_cast<std::size_t>(k)];
        e.after = e.before;
        g.entries.push_back(e);
    }
    // A selected slot adds one more entry, filled from the slot's settings. Its slots 24 to 27
    // aren't filled, as those belong to lanes.
    if (model.selectedSlot >= 0) {
        PanelGestureEntry e;
        e.ref = {g.anchorA, model.selectedSlot};
        e.key = model.selectedSlotKey;
        fillChannels(e, model.slotSettings);
        e.after = e.before;
        g.entries.push_back(e);
    }
}

void EditView::cancelPanelGesture()
{
    auto& g = model.panelGesture;
    if (!g.active)
        return;
    const bool same = model.backend->layerSerial() == g.layerSerial;
    // The entries are moved out and the gesture is closed before anything is applied, so the model
    // no longer has an open gesture by then.
    const auto entries = std::move(g.entries);
    g = {};
    if (same)
        model.applyPanelGesture(entries, false);
}

namespace {

// Whether a live call may go on: a gesture is open and the records did not change
// under it (then it is dropped unapplied). Every live value starts from the start values.
bool liveStep(EditViewModel& model)
{
    auto& g = model.panelGesture;
    if (!g.active)
        return false;
    if (model.backend->layerSerial() != g.layerSerial) {
        g = {};
        return false;
    }
    // Live values replace each other instead of adding up, so a drag from one lane to all lanes
    // and back leaves no trace in the others. The changed marks stay set, and a slot touched
    // earlier is therefore still handed on, now with its start value.
    for (auto& e : g.entries)
        e.after = e.before;
    return true;
}

// Tells whether the entry's block uses one channel for everything, in which case edits go to
// channel 0 instead of the selected one. Lane entries look at the lane's record, the slot entry at
// the selected slot's settings.
bool singleChannel(EditViewModel& model, const PanelGestureEntry& e)
{
    const state::LayerBlock b = e.ref.slot < 0 ? layerBlockOf(model.panels.lanes[static_cast<std::size_t>(
                                                     std::clamp(e.ref.lane, 0, kEditLanes - 1))])
                                               : model.slotSettings;
    return b.layerOption != 0;
}

}  // namespace

// Writes one value into the entries it applies to. Types 6 to 9 are the handles, 10 to 12 the
// lane's times, and 13 to 16 a channel's curve and times.
void EditView::setGestureValue(int type, bool allLanes, float value)
{
    auto& g = model.panelGesture;
    const bool layerType = (type >= 6 && type <= 9) || (type >= 13 && type <= 16);
    for (auto& e : g.entries) {
        // All lanes means the lane entries only, never the slot's. Otherwise layer types go to the
        // selected slot and the rest to the lane: with lane 3 and slot 2 selected, type 14 changes
        // entry {3, 2} but type 10 changes {3, -1}.
        const bool target = allLanes ? e.ref.slot < 0
                                     : e.ref.lane == g.anchorA && e.ref.slot == (layerType ? g.anchorB : -1);
        if (!target)
            continue;
        if (type >= 6 && type <= 9) {
            // The limits come from the values at the start of the gesture, not from earlier live
            // steps. Each handle keeps 4 away from its partner: with the upper one at 100,
            // dragging the lower to 110 gives 96.
            const auto& b = e.before;
            float v = 0.0f;
            if (!std::isfinite(value))
                continue;
            switch (type) {
                case 6: v = std::trunc(std::clamp(value, 0.0f, b[kHandleSlots + 1] - 4.0f)); break;
                case 7: v = std::trunc(std::clamp(value, b[kHandleSlots] + 4.0f, 127.0f)); break;
                // Here the value is rounded, and the outer limit is applied last, so 0 and 127 win
                // over the distance of 4.
                case 8: v = std::max(0.0f, std::min(static_cast<float>(std::lround(value)), b[kHandleSlots + 3] - 4.0f)); break;
                default: v = std::min(127.0f, std::max(static_cast<float>(std::lround(value)), b[kHandleSlots + 2] + 4.0f)); break;
            }
            write(e, kHandleSlots + (type - 6), v);
            continue;
        }
        const float v = envelopeClamp(type, value);
        const int k = type == 10 || type == 14 ? 1 : type == 11 || type == 15 ? 2 : type == 12 || type == 16 ? 3 : 0;
        // The lane's times always go to channel 0. Channel types use the channel selected when the
        // gesture began, so type 15 on channel 2 lands in slot 2 + 4 * 2 = 10.
        const int c = type >= 13 && type <= 16 && !singleChannel(model, e) ? g.extra : 0;
        write(e, k + 4 * c, v);
        // A lane's own values mirror its channel 0, so both have to be written: type 14 on channel
        // 0 sets slots 1 and 25.
        if (c == 0 && e.ref.slot < 0)
            write(e, kLaneSlots + k, v);
    }
}

void EditView::liveRange(bool upper, int value, bool allLanes)
{
    if (!liveStep(model))
        return;
    setGestureValue(upper ? 7 : 6, allLanes, static_cast<float>(value));
    model.applyPanelGesture(model.panelGesture.entries, true);
}

void EditView::liveSpread(bool upper, int value, bool allLanes)
{
    if (!liveStep(model))
        return;
    setGestureValue(upper ? 9 : 8, allLanes, static_cast<float>(value));
    model.applyPanelGesture(model.panelGesture.entries, true);
}

void EditView::liveCurve(double curve, bool allLanes)
{
    // The value is checked before liveStep, which resets every entry. A curve that isn't finite
    // thus leaves the last live values in place.
    if (!model.panelGesture.active || !std::isfinite(curve) || !liveStep(model))
        return;
    const auto value = static_cast<float>(std::clamp(curve, 0.25, 4.0));
    auto& g = model.panelGesture;
    for (auto& e : g.entries) {
        const bool target = allLanes ? e.ref.slot < 0 : e.ref.lane == g.anchorA && e.ref.slot == g.anchorB;
        if (!target)
            continue;
        // The curve is the first of a channel's four slots, so channel 3 uses slot 12.
        const int slot = singleChannel(model, e) ? 0 : 4 * g.extra;
        write(e, slot, value);
        if (slot == 0 && e.ref.slot < 0)
            write(e, kLaneSlots, value);
    }
    model.applyPanelGesture(g.entries, true);
}

void EditView::liveEnvelope(float attack, float hold, float release, bool allLanes)
{
    if (!model.panelGesture.active || !std::isfinite(attack) || !std::isfinite(hold) || !std::isfinite(release) ||
        !liveStep(model))
        return;
    model.panelGesture.isEnvelope = true;
    // A negative attack clears the whole envelope, whatever hold and release say.
    if (attack < 0.0f)
        attack = hold = release = -1.0f;
    // The shown channel of every lane, as the commit writes it: a clear leaves every
    // lane's panel unset.
    setGestureValue(14, allLanes, attack);
    setGestureValue(15, allLanes, hold);
    setGestureValue(16, allLanes, release);
    // Applied once after all three writes, so the model never gets an envelope with only some of
    // its new times.
    model.applyPanelGesture(model.panelGesture.entries, true);
}

// --- the velocity map's watcher -------------------------------------------------------------

void EditView::VelocityVisibilityWatcher::stopWatch()
{
    // Runs from JUCE's component callbacks and uses the backend unchecked, so the backend must be
    // set by the time the map's visibility can change, and the page must outlive the watcher.
    view.model.backend->setMonitorTarget(255, -1);
    auto& map = view.velocityMap;
    map.flashTime = 0.0;
    map.flashVelocity = 0.0f;
    map.flashStartLevel = 0.0f;
    map.flashValid = false;
    map.repaint();
    view.velocityUpdateMs = -1.0;
}

// --- the bindings ---------------------------------------------------------------------------

void EditView::wireIntents()
{
    wireHitIntents();
    // One clock for the page: the lane's own flash fade and repeats read it too.
    detailLane.millis = [this] { return static_cast<std::uint32_t>(static_cast<std::int64_t>(clockMs())); };

    // The live hooks have an effect only between gesture begin and end, since liveStep turns them
    // away otherwise. The commit hooks go to the panel commands instead of through the gesture's
    // entries.
    auto& map = velocityMap;
    map.onCurveLive = [this](double curve, bool all) { liveCurve(curve, all); };
    map.onRangeLive = [this](bool upper, int value, bool all) { liveRange(upper, value, all); };
    map.onSpreadLive = [this](bool upper, int value, bool all) { liveSpread(upper, value, all); };
    map.onCurveCommit = [this](double curve, bool all) {
        const auto v = static_cast<float>(curve);
        // The curve is stored for the selected channel, while range and spread belong to the whole
        // block and pass channel 0. The field numbers are the types setGestureValue uses, so a
        // commit and its live drag mean the same value.
        const int channel = std::clamp(model.selectedChannel, 0, 5);
        all ? panelSettingAllLanes(model, 13, channel, v) : panelSetting(model, 13, channel, v);
    };
    map.onRangeCommit = [this](bool upper, int value, bool all) {
        const auto field = static_cast<std::uint8_t>(upper ? 7 : 6);
        all ? panelSettingAllLanes(model, field, 0, static_cast<float>(value))
            : panelSetting(model, field, 0, static_cast<float>(value));
    };
    map.onSpreadCommit = [this](bool upper, int value, bool all) {
        const auto field = static_cast<std::uint8_t>(upper ? 9 : 8);
        all ? panelSettingAllLanes(model, field, 0, static_cast<float>(value))
            : panelSetting(model, field, 0, static_cast<float>(value));
    };
    map.onReset = [this](bool all) { resetVelocity(model, all); };

    auto& env = envelopePanel;
    env.onGestureBegin = [this] { beginPanelGesture(); };
    env.onGestureEnd = [this] { model.commitPanelGesture(); };
    env.onGestureCancel = [this] { cancelPanelGesture(); };
    // One panel gesture for both panels: the velocity map starts, ends and cancels it
    // through the envelope panel's handlers.
    map.onGestureBegin = env.onGestureBegin;
    // These assignments copy the handlers, so they must come after the envelope panel's own are
    // set; replacing one of those later would not reach the map.
    map.onGestureEnd = env.onGestureEnd;
    map.onGestureCancel = env.onGestureCancel;
    env.onLive = [this](float a, float h, float r, bool all) { liveEnvelope(a, h, r, all); };
    env.onCommit = [this](float a, float h, float r, bool all) { commitEnvelope(model, a, h, r, all); };

    auto& lines = thresholdOverlay;
    lines.onThresholdEdit = [this](float gain) { commitThreshold(gain); };
    lines.onDetailEdit = [this](float detail) { commitDetail(detail); };
    lines.onThresholdGestureEnd = [this](float gain, float start) { thresholdGestureEnd(gain, start); };
    lines.onDetailGestureEnd = [this](float detail, float start) { detailGestureEnd(detail, start); };
    lines.onKitThresholdEdit = [this](float gain) { liveThreshold(gain); };
    lines.onKitDetailEdit = [this](float detail) { liveDetail(detail); };
    lines.onLockChanged = [this](bool locked) { setDetectionLock(locked); };
    lines.onWheel = [this](const juce::MouseEvent& e, const juce::MouseWheelDetails& w) { forwardWheel(e, w); };

    hitBar.onRetriggerPreview = [this](std::optional<float> ms) { previewRetrigger(ms); };
    hitBar.onRetriggerCommit = [this](float ms) { commitRetrigger(ms); };
    hitBar.onAlignModeChosen = [this](bool on) { chooseAlignMode(on); };
    hitBar.onRestoreRemoved = [this] { restoreRemoved(); };

    laneOverview.onLaneChosen = [this](int lane) { chooseLane(lane); };
}

}  // namespace kv6::ui::edit
