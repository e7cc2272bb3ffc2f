// Writes to the six lanes' panel records: single fields with their clamps, the layer
// fields shared with stacked slots, the hi-hat ladder, panel drags, and the commands
// built on them.
#include "ui/edit/model/Commands.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// A lane outside the range lands on the nearest end, so -1 gives lane 0 and the index is never out
// of bounds.
state::EditPanelLane& laneRecord(state::EditPanelState& panels, std::int32_t lane)
{
    return panels.lanes[static_cast<std::size_t>(std::clamp(lane, 0, kEditLanes - 1))];
}

// A value cut to an integer inside [lo, hi]; infinities land on the ends. Not for NaN.
std::int64_t truncated(float v, std::int64_t lo, std::int64_t hi)
{
    // The limits are compared as doubles before the cast, because casting a double that does not
    // fit the integer is undefined. NaN fails both comparisons and would reach that cast, so
    // callers have to refuse it first.
    const double d = std::trunc(static_cast<double>(v));
    return d <= static_cast<double>(lo) ? lo : d >= static_cast<double>(hi) ? hi : static_cast<std::int64_t>(d);
}
// As truncated, but to the nearest integer with halves away from zero: 63.5 gives 64 here and 63
// there.
std::int64_t rounded(float v, std::int64_t lo, std::int64_t hi)
{
    const double d = std::round(static_cast<double>(v));
    return d <= static_cast<double>(lo) ? lo : d >= static_cast<double>(hi) ? hi : static_cast<std::int64_t>(d);
}

// Any negative time becomes exactly -1, the unset mark, so -0.2 and -50 are stored alike. NaN
// would pass through std::min unchanged; both field writers turn it away before this point.
float envAttack(float v) { return v < 0.0f ? -1.0f : std::min(v, 1000.0f); }
float envHold(float v) { return v < 0.0f ? -1.0f : std::min(v, 10000.0f); }
// A set release is at least 1: 0.4 becomes 1, while -0.4 becomes -1 and means unset.
float envRelease(float v) { return v < 0.0f ? -1.0f : v < 1.0f ? 1.0f : std::min(v, 10000.0f); }
float envCurve(float v) { return std::clamp(v, 0.25f, 4.0f); }

// The four envelope values of a channel record, by index 0..3.
float& envelopeValue(state::EditPanelLayer& c, int i)
{
    // Index 0 is the velocity curve and 1 to 3 are attack, hold and release. laneEnvelopeValue
    // uses the same order, which copyLaneEnvelope and the gesture entries rely on.
    switch (i) {
        case 0: return c.velocityCurve;
        case 1: return c.curveA;
        case 2: return c.curveB;
        default: return c.curveC;
    }
}
float& laneEnvelopeValue(state::EditPanelLane& lane, int i)
{
    switch (i) {
        case 0: return lane.laneScale;
        case 1: return lane.envelopeA;
        case 2: return lane.envelopeB;
        default: return lane.envelopeC;
    }
}
// The order matches values 28 to 31 of a gesture entry; changing it here would send recorded bytes
// to the wrong limits.
std::uint8_t& velocityByte(state::LayerBlock& b, int i)
{
    switch (i) {
        case 0: return b.dynLo;
        case 1: return b.dynHi;
        case 2: return b.dynInputLo;
        default: return b.dynInputHi;
    }
}

// NaN counts as different even from another NaN, so a stored NaN does not stop a write.
bool differs(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }

// Channel 0 is the source: its four values replace the lane's own, including anything fields 10 to
// 12 had set.
void copyLaneEnvelope(state::EditPanelLane& lane)
{
    for (int i = 0; i < 4; ++i)
        laneEnvelopeValue(lane, i) = envelopeValue(lane.layers[0], i);
}

}  // namespace

// Takes out the part of a lane record that a stacked slot has too, so one set of clamps serves
// both. Routes, ladder data and the lane's own envelope values are not in the block.
state::LayerBlock layerBlockOf(const state::EditPanelLane& lane)
{
    state::LayerBlock b;
    b.layers = lane.layers;
    b.layerOption = lane.laneOption;
    b.roomMixMode = lane.roomMixMode;
    b.dynLo = lane.dynLo;
    b.dynHi = lane.dynHi;
    b.dynInputLo = lane.dynInputLo;
    b.dynInputHi = lane.dynInputHi;
    return b;
}

// Must mirror layerBlockOf member for member: a member read there but not stored here would lose
// its edit. The rest of the lane record stays untouched.
void storeLayerBlock(state::EditPanelLane& lane, const state::LayerBlock& b)
{
    lane.layers = b.layers;
    lane.laneOption = b.layerOption;
    lane.roomMixMode = b.roomMixMode;
    lane.dynLo = b.dynLo;
    lane.dynHi = b.dynHi;
    lane.dynInputLo = b.dynInputLo;
    lane.dynInputHi = b.dynInputHi;
}

// Changes one field of the block in place, clamped against the block's other current values.
// Returns false, with the block unchanged, for NaN in a numeric field or for a field outside the
// layer set.
bool writeLayerField(state::LayerBlock& s, std::uint8_t field, std::int32_t index, float value)
{
    const bool numeric = field != 1 && field != 2 && field != 3;
    if (numeric && std::isnan(value))
        return false;
    int channel = std::clamp(index, 0, 5);
    // With layerOption on, the curve and envelope fields go to channel 0 whatever the index, so
    // field 16 with index 4 sets channel 0's release. Trim, solo, mute and level still go to their
    // own channel.
    if (field >= 13 && field <= 16 && s.layerOption != 0)
        channel = 0;
    auto& c = s.layers[static_cast<std::size_t>(channel)];
    switch (field) {
        case 0: c.trimDb = std::clamp(value, -40.0f, 6.0f); return true;
        case 1: c.solo = value != 0.0f ? 1 : 0; return true;
        case 2: c.mute = value != 0.0f ? 1 : 0; return true;
        case 3: s.layerOption = value != 0.0f ? 1 : 0; return true;
        case 5: c.levelPercent = value < 0.0f ? 0.0f : std::min(value, 100.0f); return true;
        case 6: {
            // Keeps the low limit at least 4 below the high one: with dynHi 100, a value of 98.7
            // is cut to 98 and then lowered to 96. The sum is signed, so a dynHi of 2 gives -2 and
            // ends at 0 instead of wrapping around.
            std::int64_t v = std::min<std::int64_t>(truncated(value, -1, 255), s.dynHi - 4);
            s.dynLo = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
            return true;
        }
        case 7: {
            // The gap is applied first and the 127 cap last, so the cap wins: with dynLo 125 the
            // gap asks for 129 and 127 is stored.
            const std::int64_t v = std::max<std::int64_t>(truncated(value, -1, 256), s.dynLo + 4);
            s.dynHi = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 127));
            return true;
        }
        case 8: {
            // The input limits keep the same gap of 4 but round where the dyn limits truncate, so
            // 40.6 becomes 41 here and 40 in field 6.
            const std::int64_t v = std::min<std::int64_t>(rounded(value, -1, 255), s.dynInputHi - 4);
            s.dynInputLo = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
            return true;
        }
        case 9: {
            const std::int64_t v = std::max<std::int64_t>(rounded(value, -1, 256), s.dynInputLo + 4);
            s.dynInputHi = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 127));
            return true;
        }
        case 13: c.velocityCurve = envCurve(value); return true;
        case 14: c.curveA = envAttack(value); return true;
        case 15: c.curveB = envHold(value); return true;
        case 16: c.curveC = envRelease(value); return true;
        default: return false;
    }
}

// The common path of single-field and ladder writes: the change edits the refreshed records in
// place, then the writer gets the whole state from before and after. Nothing compares the two, so
// a change that alters nothing is still written and notified.
void EditViewModel::panelWrite(const std::function<void()>& change)
{
    refreshPanelState();
    const state::EditPanelState before = panels;
    change();
    if (writePanels)
        writePanels(before, panels);
    if (onPanelsWritten)
        onPanelsWritten();
    notifyChanged();
}

void EditViewModel::setPanelField(std::int32_t lane, std::uint8_t field, std::int32_t index, float value)
{
    // Not a number has no clamp: refused before anything reaches the processor (the
    // flags take it as on, as their rule says).
    if (std::isnan(value) && field != 1 && field != 2 && field != 3)
        return;
    panelWrite([&] {
        auto& rec = laneRecord(panels, lane);
        switch (field) {
            case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 9:
            case 13: case 14: case 15: case 16: {
                // Goes through the block so that a lane gets the same clamps as a stacked slot.
                // The lane's own envelope values are then brought in line with channel 0.
                state::LayerBlock b = layerBlockOf(rec);
                writeLayerField(b, field, index, value);
                storeLayerBlock(rec, b);
                copyLaneEnvelope(rec);
                break;
            }
            // Sets the lane's curve and channel 0's together, so the two agree. Fields 10 to 12
            // below set the lane's value alone, and it lasts until the next layer field write
            // copies channel 0 over it.
            case 4: rec.laneScale = rec.layers[0].velocityCurve = envCurve(value); break;
            case 10: rec.envelopeA = envAttack(value); break;
            case 11: rec.envelopeB = envHold(value); break;
            case 12: rec.envelopeC = envRelease(value); break;
            case 17: {
                // The range reaches one past the last valid route, so 17 and above can be told
                // apart and become 0 instead of sticking at 16: 16.9 gives 16, 17 gives 0.
                const std::int64_t v = truncated(value, 0, 17);
                rec.zoneArticulation[static_cast<std::size_t>(std::clamp(index, 0, 3))] =
                    v >= 1 && v <= 16 ? static_cast<std::uint8_t>(v) : 0;
                break;
            }
            case 18: {
                // Cuts run from 1 to 99 and 0 means none. Rounding comes first, so 99.4 is kept as
                // 99 while 99.5 becomes 100 and is stored as 0.
                const std::int64_t v = rounded(value, 0, 100);
                rec.ladderCuts[static_cast<std::size_t>(std::clamp(index, 0, 14))] =
                    v >= 1 && v <= 99 ? static_cast<std::uint8_t>(v) : 0;
                // The rule sees the row with the new cut already in it and may replace all 15
                // cuts. Without a rule the cut stands as written.
                if (laneRules.layerCurveOrder)
                    rec.ladderCuts = laneRules.layerCurveOrder(rec.zoneArticulation, rec.ladderWord, rec.ladderCuts,
                                                               rec.ladderOrder);
                break;
            }
            case 19: rec.ladderWord = static_cast<std::uint16_t>(truncated(value, 0, 65535)); break;
            default: break;  // the write still goes out
        }
    });
}

void EditViewModel::applyHatLadderState(std::int32_t lane, std::uint16_t allowedMask,
                                        const std::array<std::uint8_t, 15>& splits,
                                        const std::array<std::uint8_t, 16>& samples)
{
    panelWrite([&] {
        auto& rec = laneRecord(panels, lane);
        rec.ladderWord = allowedMask;
        // 100 and above is stored as 0, the same mark for no cut that field 18 uses.
        for (std::size_t i = 0; i < splits.size(); ++i)
            rec.ladderCuts[i] = splits[i] >= 100 ? 0 : splits[i];
        rec.ladderOrder = laneRules.validLayerSlots ? laneRules.validLayerSlots(samples) : samples;
    });
}

void EditViewModel::applyHatLadderCuts(std::int32_t lane, const std::array<std::uint8_t, 15>& cuts)
{
    // Stores the cuts exactly as given, with no range check and no curve-order rule, so an undo
    // puts back the very bytes it recorded.
    panelWrite([&] { laneRecord(panels, std::clamp(lane, 0, kEditLanes - 1)).ladderCuts = cuts; });
}

// Writes one side of a recorded gesture, only where an entry's changed flag is set. Of the 32
// values, 0 to 23 are four envelope values for each of six channels, 24 to 27 the lane's own four,
// and 28 to 31 the velocity limits. Index 14 is thus channel 3 (14 / 4), value 2 (14 % 4), its
// hold.
void EditViewModel::applyPanelGesture(const std::vector<PanelGestureEntry>& entries, bool useAfter)
{
    refreshPanelState();
    const state::EditPanelState before = panels;
    // Every way out from here must reach endBatch once, which is why the catch block ends the
    // batch before it rethrows.
    beginBatch();
    try {
        bool anything = false;
        for (const auto& entry : entries) {
            if (std::none_of(entry.changed.begin(), entry.changed.end(), [](std::uint8_t c) { return c != 0; }))
                continue;
            LayerRef ref = entry.ref;
            // A stacked slot may have moved since the gesture, so it is looked up by key across
            // all lanes and the recorded position is replaced. With key 0 the recorded lane and
            // slot are used as they are.
            if (ref.slot >= 0 && entry.key != 0) {
                bool found = false;
                for (int l = 0; l < kEditLanes && !found; ++l)
                    for (const auto& s : backend->stackSlots(static_cast<std::uint8_t>(l)))
                        if (s.key == entry.key) {
                            ref = {l, s.slot};
                            found = true;
                            break;
                        }
                if (!found)
                    continue;  // the slot is gone
            }
            const bool main = ref.slot < 0;
            auto& rec = laneRecord(panels, ref.lane);
            state::LayerBlock settings =
                main ? layerBlockOf(rec) : backend->layerBlock(static_cast<std::uint8_t>(ref.lane), ref.slot);
            // channelChanged covers what lives in the settings block; changed also covers the
            // lane's own values, which are written straight into the record.
            bool channelChanged = false, changed = false;
            for (int i = 0; i < 32; ++i) {
                if (entry.changed[static_cast<std::size_t>(i)] == 0)
                    continue;
                const float v = useAfter ? entry.after[static_cast<std::size_t>(i)] : entry.before[static_cast<std::size_t>(i)];
                if (i < 24) {
                    float& cur = envelopeValue(settings.layers[static_cast<std::size_t>(i / 4)], i % 4);
                    if (differs(v, cur)) {
                        cur = v;
                        channelChanged = changed = true;
                    }
                } else if (i < 28) {
                    // Only a lane record has these four values; a stacked slot's block has no
                    // place for them.
                    if (!main)
                        continue;
                    float& cur = laneEnvelopeValue(rec, i - 24);
                    if (differs(v, cur)) {
                        cur = v;
                        changed = true;
                    }
                } else {
                    // NaN cannot become a byte, so that value is left as it is. Other values are
                    // cut to 0 to 255 without the gap of 4, since they restore a recorded state.
                    if (std::isnan(v))
                        continue;
                    const auto b = static_cast<std::uint8_t>(truncated(v, 0, 255));
                    std::uint8_t& cur = velocityByte(settings, i - 28);
                    if (b != cur) {
                        cur = b;
                        channelChanged = changed = true;
                    }
                }
            }
            if (main) {
                if (channelChanged) {
                    // Keeps the lane's own curve and envelope values.
                    rec.layers = settings.layers;
                    // Copied singly because storeLayerBlock would also write layerOption and
                    // roomMixMode, which a gesture does not change.
                    rec.dynLo = settings.dynLo;
                    rec.dynHi = settings.dynHi;
                    rec.dynInputLo = settings.dynInputLo;
                    rec.dynInputHi = settings.dynInputHi;
                }
            } else if (changed) {
                // Stacked slots are written to the backend at once, not through writePanels. The
                // model's copy of the selected slot has to follow, or the panel would go on
                // showing the old values.
                backend->setLayerBlock(static_cast<std::uint8_t>(ref.lane), ref.slot, settings);
                if (ref.lane == selectedLane && ref.slot == selectedSlot)
                    slotSettings = settings;
            }
            anything = anything || changed;
        }
        // Also reached when only stacked slots changed; the two panel states are then equal, but
        // the listeners still hear of the edit.
        if (anything) {
            if (writePanels)
                writePanels(before, panels);
            if (onPanelsWritten)
                onPanelsWritten();
            notifyChanged();
        }
    } catch (...) {
        endBatch();
        throw;
    }
    endBatch();
}

void EditViewModel::commitPanelGesture()
{
    if (!panelGesture.active)
        return;
    // If the layer serial no longer matches the gesture's, no entry is taken over and the gesture
    // closes without an undo step.
    const bool sameLayers = backend->layerSerial() == panelGesture.layerSerial;
    auto command = std::make_unique<cmds::PanelGestureCmd>();
    // The drag has already written its values, so the first perform must not write them again.
    command->appliedLive = true;
    command->isEnvelope = panelGesture.isEnvelope;
    if (sameLayers)
        for (const auto& entry : panelGesture.entries) {
            PanelGestureEntry copy = entry;
            bool kept = false;
            for (std::size_t i = 0; i < copy.changed.size(); ++i) {
                // Narrows the flags to values that ended up different: one dragged from 3 to 5 and
                // back to 3 is dropped, and an entry with no flag left is not recorded.
                copy.changed[i] = copy.changed[i] != 0 && copy.after[i] != copy.before[i] ? 1 : 0;
                kept = kept || copy.changed[i] != 0;
            }
            if (kept)
                command->entries.push_back(copy);
        }
    // Cleared before run, and also when nothing is recorded, so a further commit finds no active
    // gesture and returns at once.
    panelGesture = PanelGesture{};
    if (command->entries.empty())
        return;
    // Taken before the move, which leaves command null; the local string also keeps the pointer
    // passed to run valid.
    const std::string name = command->name();
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    run(owned, true, name.c_str());
}

namespace cmds {

bool PanelGestureCmd::perform(EditViewModel& model)
{
    if (!appliedLive)
        model.applyPanelGesture(entries, true);
    // Cleared after the first perform, so a redo after an undo does write the values.
    appliedLive = false;
    ++model.performCount;
    return true;
}

bool PanelGestureCmd::undo(EditViewModel& model)
{
    model.applyPanelGesture(entries, false);
    // The selection is restored after the values are back.
    model.selectHit(selectionStamp);
    return true;
}

bool HatLadderCmd::perform(EditViewModel& model)
{
    // Both directions use the same call, so the recorded splits and samples pass through the same
    // checks on undo as on perform.
    model.applyHatLadderState(lane, maskAfter, splitsAfter, samplesAfter);
    ++model.performCount;
    return true;
}

bool HatLadderCmd::undo(EditViewModel& model)
{
    model.applyHatLadderState(lane, maskBefore, splitsBefore, samplesBefore);
    model.selectHit(selectionStamp);
    return true;
}

bool HatBoundsGestureCmd::perform(EditViewModel& model)
{
    // The first perform after a live drag only clears the flag; later ones write the cuts.
    if (appliedLive)
        appliedLive = false;
    else
        model.applyHatLadderCuts(lane, cutsAfter);
    ++model.performCount;
    return true;
}

bool HatBoundsGestureCmd::undo(EditViewModel& model)
{
    model.applyHatLadderCuts(lane, cutsBefore);
    model.selectHit(selectionStamp);
    return true;
}

bool TomAutoRoutesCmd::perform(EditViewModel& model)
{
    // Each route is a panel write of its own, with its own refresh and notification, and passes
    // the field 17 check that stores anything outside 1 to 16 as 0.
    for (int i = 0; i < 4; ++i)
        model.setPanelField(lane, 17, i, routesAfter[static_cast<std::size_t>(i)]);
    ++model.performCount;
    return true;
}

bool TomAutoRoutesCmd::undo(EditViewModel& model)
{
    for (int i = 0; i < 4; ++i)
        model.setPanelField(lane, 17, i, routesBefore[static_cast<std::size_t>(i)]);
    model.selectHit(selectionStamp);
    return true;
}

}  // namespace cmds

}  // namespace kv6::ui::edit
