/*
 * Shows one lane's playback controls and keeps them in step with the plugin parameters, the
 * model's engine fields and the backend's stack slots. setLane() ends what is open on the old
 * lane, rebuilds the blend and tracking attachments and calls attachLanePitch(). That method ties
 * pitch and speed to the lane's parameters or to a stack slot, refreshes the other controls and
 * hands the routing part to attachRouting(). The attaching and syncing flags mark updates made by
 * code, so that the control callbacks don't write them back as edits. Gestures and pending edits
 * have to be closed before anything is bound anew.
 */
#include "ui/edit/ZemCard.h"

#include "ui/edit/Commands.h"
#include "ui/edit/DropSpot.h"
#include "ui/edit/HitBar.h"
#include "ui/edit/WaveStrip.h"
#include "ui/widgets/Clicks.h"
#include "ui/widgets/LaneHints.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

std::int32_t thousandthsOf(double v)
{
    // Non-finite input counts as 0 and the rest is clamped before scaling: 1.2346 gives 1235, and
    // -20 gives -12000.
    const double c = std::isfinite(v) ? std::clamp(v, -12.0, 12.0) : 0.0;
    return static_cast<std::int32_t>(std::lround(c * 1000.0));
}

// Clicks on or off and the transparency, each told only when it changes.
void dim(juce::Component& c, bool dimmed)
{
    c.setInterceptsMouseClicks(!dimmed, !dimmed);
    setTransparency(c, dimmed ? 166 : 0);
}

}  // namespace

// --- pedal ribbon ---------------------------------------------------------------------------

PedalPositionRibbon::PedalPositionRibbon() { setName("Pedal position"); }

void PedalPositionRibbon::cancelDrag()
{
    // The drag state is cleared before the callback runs, so a handler that calls cancelDrag()
    // again finds no drag and isn't called a second time.
    const bool was = draggedCut >= 0;
    draggedCut = -1;
    dragStartCut = 0.0f;
    dragMoved = false;
    if (was && onDragEnded)
        onDragEnded();
    repaint();
}

// Leaves a drag in progress alone. attachRouting() cancels it beforehand when the rungs differ,
// because draggedCut is an index into them.
void PedalPositionRibbon::setContent(RibbonModel m, std::vector<int> candidateList, std::vector<std::string> names)
{
    content = std::move(m);
    candidates = std::move(candidateList);
    candidateNames = std::move(names);
    repaint();
}

// --- card -----------------------------------------------------------------------------------

ZemCard::ZemCard(juce::AudioProcessorValueTreeState& parameters, EditViewModel& m) : apvts(parameters), model(m)
{
    setName("Zem card");
    for (auto* s : {&blendSlider, &pitchSlider, &speedSlider, &trackingSlider, &articulationSlider})
        addAndMakeVisible(*s);
    blendSlider.setTooltip("Blend of the replacement with the original");
    trackingSlider.setTooltip("How closely the replacement follows the hit's dynamics");
    pitchSlider.setTooltip("Pitch of the lane's zem");
    speedSlider.setTooltip("Playback speed of the lane's zem");
    articulationSlider.setTooltip("The articulation every hit plays");
    pitchHotspot.bind(&pitchSlider, "Pitch", [this] { widgets::openSliderValueEntry(pitchSlider); });
    speedHotspot.bind(&speedSlider, "Speed", [this] { widgets::openSliderValueEntry(speedSlider); });
    addAndMakeVisible(pitchHotspot);
    addChildComponent(speedHotspot);
    lockToggle.setName("Lock pitch and speed");
    roundRobinToggle.setName("Round robin");
    stealthToggle.setName("Stealth mode");
    autoToggle.setName("Auto articulation");
    addChildComponent(speedSlider);
    addChildComponent(lockToggle);
    for (auto* t : {&roundRobinToggle, &stealthToggle})
        addAndMakeVisible(*t);
    addAndMakeVisible(levelMatch);
    addChildComponent(autoToggle);
    addChildComponent(triggerRangesButton);
    triggerRangesButton.onClick = [this] {
        if (onChooseZem)
            onChooseZem();
    };
    for (std::size_t i = 0; i < routeChips.size(); ++i) {
        routeChips[i] = std::make_unique<widgets::K6DropChip>("Route " + juce::String(static_cast<int>(i) + 1));
        routeChips[i]->onChange = [this, i] { routeChipChosen(static_cast<int>(i)); };
        addChildComponent(*routeChips[i]);
    }
    addChildComponent(pedalRibbon);

    // Pitch and speed: live stack edits while a stack slot is bound; the attachments
    // carry them to the lane's parameters otherwise.
    for (auto* s : {&pitchSlider, &speedSlider}) {
        s->onDragStart = [this] {
            // Negative values of boundSlot mean no stack slot: -1 is the lane's parameters and -2
            // is not bound yet. In both cases the drag is left to the attachments, which listen to
            // the sliders separately from these callbacks.
            if (attaching || syncing || boundSlot < 0)
                return;
            model.beginStackEdit(boundSlot, 3);
            // Remembers that an edit is open, so that commitPendingStackEdit() has something to
            // record when the binding changes.
            stackEditPending = true;
        };
        s->onValueChange = [this] { pitchOrSpeedChanged(); };
    }
    lockToggle.onClick = [this] {
        if (attaching || syncing)
            return;
        // A bound slot stores the lock together with pitch and speed, so the whole set is written
        // again. A lane parameter gets one complete gesture, which gives the host a matching begin
        // and end.
        if (boundSlot >= 0)
            pitchOrSpeedChanged();
        else if (pitchLockAttachment != nullptr)
            pitchLockAttachment->setValueAsCompleteGesture(lockToggle.getToggleState() ? 1.0f : 0.0f);
        updateSpeedEnablement();
    };
    roundRobinToggle.onClick = [this] {
        if (!attaching)
            model.setEngineField(EngineField::RoundRobin, roundRobinToggle.getToggleState() ? 1.0f : 0.0f);
    };
    stealthToggle.onClick = [this] {
        if (!attaching)
            model.setEngineField(EngineField::Stealth, stealthToggle.getToggleState() ? 1.0f : 0.0f);
    };
    levelMatch.onChange = [this](int index) {
        if (!attaching)
            model.setEngineField(EngineField::DetGauge, index == 1 ? 1.0f : 0.0f);
    };
    articulationSlider.onValueChange = [this] {
        if (!attaching)
            model.setEngineField(EngineField::ZemSetting, static_cast<float>(articulationSlider.getValue()));
    };
}

ZemCard::~ZemCard()
{
    // The attachments are registered with the sliders and parameters, so they are released while
    // both still exist, whatever the order of the members.
    pitchLockAttachment.reset();
    blendAttachment.reset();
    pitchAttachment.reset();
    speedAttachment.reset();
    trackingAttachment.reset();
}

juce::String ZemCard::laneParameter(const char* suffix) const { return juce::String(laneId(lane)) + suffix; }

void ZemCard::closeSlider(widgets::K6HSlider& slider) { slider.abandonGesture(); }

void ZemCard::commitPendingStackEdit()
{
    if (!stackEditPending)
        return;
    stackEditPending = false;
    // Inside an undo the commit waits until the replay returned; the edit it records is
    // the one open now, whatever begins meanwhile.
    const auto pending = model.pendingStackEdit;
    // Clearing the mark at once keeps a second call from committing the same edit, and lets a new
    // edit begin before the deferred commit has run.
    model.pendingStackEdit.marked = false;
    // Captures the model and a copy of the edit but not the card, so the deferred call doesn't
    // depend on the card's state.
    model.commitOutsideReplay([m = &model, pending] {
        // commitStackEdit() works on the model's pending edit, so the saved one is swapped in for
        // the call. An edit begun in the meantime is put back afterwards if it is still marked.
        const auto later = m->pendingStackEdit;
        m->pendingStackEdit = pending;
        m->commitStackEdit();
        if (later.marked)
            m->pendingStackEdit = later;
    });
}

void ZemCard::applyLaneDragSettings(widgets::K6HSlider& slider)
{
    slider.allLanesCapable = true;
    // The false stops modifier keys from switching the drag to velocity mode, which leaves them
    // free for other uses.
    slider.setVelocityModeParameters(1.0, 1, 0.0, false, juce::ModifierKeys::ctrlAltCommandModifiers);
    // Keeps the double-click reset and its value. The empty modifier set turns off the reset by a
    // single modified click.
    slider.setDoubleClickReturnValue(slider.isDoubleClickReturnEnabled(), slider.getDoubleClickReturnValue(),
                                     juce::ModifierKeys());
    widgets::appendAllLanesHint(slider);
}

void ZemCard::pitchOrSpeedChanged()
{
    if (attaching || syncing || boundSlot < 0)
        return;
    const bool locked = lockToggle.getToggleState();
    const double pitch = std::isfinite(pitchSlider.getValue()) ? std::clamp(pitchSlider.getValue(), -12.0, 12.0) : 0.0;
    double speed = std::isfinite(speedSlider.getValue()) ? std::clamp(speedSlider.getValue(), -12.0, 12.0) : 0.0;
    if (locked) {
        speed = pitch;
        const juce::ScopedValueSetter<bool> guard(syncing, true);
        speedSlider.setValue(speed, juce::dontSendNotification);
    }
    model.editStackValue(boundSlot, 3, packStackWord(1, thousandthsOf(pitch)),
                         packStackWord(thousandthsOf(speed), locked ? 1 : 0));
}

void ZemCard::setLane(int laneIndex)
{
    const int l = std::clamp(laneIndex, 0, kEditLanes - 1);
    // The attachment check lets the first call through even when the requested lane is the one the
    // card already holds; without it nothing would be bound.
    if (l == lane && blendAttachment != nullptr)
        return;
    pedalRibbon.cancelDrag();
    // The sliders let go while their old attachments still exist, so a gesture ends on the lane it
    // began on.
    for (auto* s : {&blendSlider, &pitchSlider, &speedSlider, &trackingSlider, &articulationSlider})
        closeSlider(*s);
    // Runs over a copy, so a callback may change gestureCaptures without invalidating the loop.
    for (const auto& capture : std::vector(gestureCaptures))
        if (capture)
            capture();
    const auto pending = model.pendingEngineEdit;
    model.pendingEngineEdit.marked = false;
    // A gesture that ended on its starting value leaves no undo step.
    if (pending.marked && pending.before != pending.current) {
        const char* name = pending.field == EngineField::KitThreshold ? "Kit threshold"
                           : pending.field == EngineField::KitDetail  ? "Kit detail"
                                                                      : "Zem setting";
        // The command carries the lane stored in the pending edit, so it still applies to the old
        // lane when it runs after the switch below.
        model.commitOutsideReplay([m = &model, pending, name] {
            std::unique_ptr<EditCmdBase> command =
                std::make_unique<cmds::EngineCmd>(pending.field, pending.lane, pending.before, pending.current, true);
            m->run(command, !m->mergeNext, name);
        });
    }
    // Has to come before the rebinding, while the open stack edit still belongs to the bound slot.
    commitPendingStackEdit();
    lane = l;
    // The old attachments go before new ones are made. A new attachment sets its slider to the new
    // lane's value at once, and an old one still listening would write that value into the
    // previous lane's parameter.
    pitchLockAttachment.reset();
    blendAttachment.reset();
    pitchAttachment.reset();
    speedAttachment.reset();
    trackingAttachment.reset();
    // Matches neither a slot (0 and up) nor the parameter binding (-1), so attachLanePitch() is
    // forced to bind again.
    boundSlot = -2;
    if (apvts.getParameter(laneParameter(".blend")) != nullptr)
        blendAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(apvts, laneParameter(".blend"), blendSlider);
    if (apvts.getParameter(laneParameter(".tracking")) != nullptr)
        trackingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            apvts, laneParameter(".tracking"), trackingSlider);
    // Follows the attachments because they set the slider's double-click value from the
    // parameter's default, and with it a modifier-click reset that this call removes.
    applyLaneDragSettings(blendSlider);
    applyLaneDragSettings(trackingSlider);
    if (laneSubState.lane != lane) {
        laneSubState.lane = lane;
        laneSubState.counter = 0;
    }
    attachLanePitch();
}

// Brings the card in line with the model and can be called again for the same lane. Pitch and
// speed are bound anew when the slot differs from boundSlot; the remaining controls are refreshed
// on each call.
void ZemCard::attachLanePitch()
{
    // A ribbon drag is dropped once the lane, slot, view, layer or rungs it began on have changed.
    // The flag is cleared first, so the drag-ended callback already sees the gesture as over.
    if (ribbonGestureActive && !(ribbonGestureKey == ribbonKey())) {
        ribbonGestureActive = false;
        pedalRibbon.cancelDrag();
    }
    // Stays set until the method returns, so range and value updates below don't reach the model
    // as edits.
    const juce::ScopedValueSetter<bool> attachingNow(attaching, true);
    const bool hidden = model.hitEditsLocked();
    // Compared with the last shown state so that onLayoutChanged runs when the lock changes and
    // not on each refresh.
    if (hidden != editLockShown) {
        editLockShown = hidden;
        pitchSlider.setVisible(!hidden);
        pitchHotspot.setVisible(!hidden);
        speedSlider.setVisible(speedRevealed && !hidden);
        lockToggle.setVisible(speedRevealed && !hidden);
        speedHotspot.setVisible(speedRevealed && !hidden);
        levelMatch.setVisible(!hidden);
        stealthToggle.setVisible(!hidden);
        if (onLayoutChanged)
            onLayoutChanged();
    }
    // Engine fields and articulation are read for the model's selected lane, while parameter ids
    // and routing use the card's own lane. setLane() changes just the latter.
    const int selected = std::clamp(model.selectedLane, 0, kEditLanes - 1);
    // Keeps the count within 1 to 16 before it is written back to the model: 0 becomes 1 and 20
    // becomes 16.
    const int n = std::clamp(model.backend->currentArticulation(static_cast<std::uint8_t>(selected)), 1, 16);
    model.laneEngine[static_cast<std::size_t>(selected)].zemSetting = n;
    model.panels.lanes[static_cast<std::size_t>(selected)].articulationCount = static_cast<std::uint8_t>(n);
    zemInfo = model.laneZemInfo();

    const bool stacking = !model.stackingEnabled || model.stackingEnabled();
    // A slot is bound if stacking is allowed, a slot is selected and its pitch is valid. Otherwise
    // -1 sends pitch and speed to the lane's parameters.
    const int slot = stacking && model.selectedSlot >= 0 && model.stackSlotPitch(model.selectedSlot).valid
                         ? model.selectedSlot
                         : -1;
    // An unchanged slot skips the rebinding, so a refresh during a drag doesn't interrupt it. On a
    // change the sliders close and the edit is committed before boundSlot moves, since the slider
    // callbacks write to whatever slot it names.
    if (slot != boundSlot) {
        closeSlider(pitchSlider);
        closeSlider(speedSlider);
        commitPendingStackEdit();
        boundSlot = slot;
        pitchLockAttachment.reset();
        pitchAttachment.reset();
        speedAttachment.reset();
        if (slot >= 0) {
            for (auto* s : {&pitchSlider, &speedSlider}) {
                // No attachment sets the range for a stack slot, so it is given here, equal to the
                // limits pitchOrSpeedChanged() clamps to.
                s->setRange(-12.0, 12.0, 0.0);
                s->allLanesCapable = false;
            }
        } else {
            if (apvts.getParameter(laneParameter(".pitch")) != nullptr)
                pitchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                    apvts, laneParameter(".pitch"), pitchSlider);
            if (apvts.getParameter(laneParameter(".speed")) != nullptr)
                speedAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                    apvts, laneParameter(".speed"), speedSlider);
            if (auto* lock = apvts.getParameter(laneParameter(".pitchlock"))) {
                pitchLockAttachment = std::make_unique<juce::ParameterAttachment>(
                    *lock, [this](float v) { pitchLockListener(v); }, nullptr);
                // A ParameterAttachment doesn't report the current value when constructed; without
                // this call the toggle would keep the previous binding's state.
                pitchLockAttachment->sendInitialUpdate();
            }
            applyLaneDragSettings(pitchSlider);
            applyLaneDragSettings(speedSlider);
        }
    }
    // Runs even when the slot is unchanged, which picks up values altered elsewhere.
    if (boundSlot >= 0)
        syncStackSlotPitch();

    const auto& engine = model.laneEngine[static_cast<std::size_t>(selected)];
    roundRobinToggle.setToggleState(engine.roundRobin, juce::dontSendNotification);
    stealthToggle.setToggleState(engine.stealth, juce::dontSendNotification);
    const int segment = engine.detGauge ? 1 : 0;
    if (levelMatch.segmentCount > 0 && segment < levelMatch.segmentCount && segment != levelMatch.selected) {
        levelMatch.selected = segment;
        levelMatch.repaint();
    }
    // The range comes before the value, which would otherwise be limited by the previous kit's
    // range. With no samples both the upper end and the value fall back to 1, and the slider stays
    // off below two samples.
    articulationSlider.setRange(1.0, std::max(zemInfo.sampleCount, 1), 1.0);
    articulationSlider.setValue(std::max(zemInfo.activeSample, 1), juce::dontSendNotification);
    articulationSlider.setEnabled(zemInfo.sampleCount >= 2 && !zemInfo.missing);
    setTooltip(zemInfo.missing ? "Load a zem from the library" : "");

    attachRouting();

    const bool noKit = zemInfo.missing;
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &blendSlider, &pitchSlider, &speedSlider, &lockToggle, &trackingSlider, &articulationSlider,
             &roundRobinToggle, &stealthToggle, &autoToggle, &triggerRangesButton, &levelMatch})
        dim(*c, noKit);
    // Must follow dim(), which turns the speed slider's clicks back on for a loaded kit even if
    // the lock is set or the slider isn't revealed.
    updateSpeedEnablement();
    // The layout skips hidden controls, so it runs after the visibility changes above.
    resized();
    repaint();
}

// Sets up the automatic toggle, route chips and pedal ribbon from the note map. Lanes 2 and 3 can
// be routed: 2 reads the hatAuto switch and 3 reads tomsAuto. If readNoteMap is unset, a default
// note map is used.
void ZemCard::attachRouting()
{
    noteMap = readNoteMap ? readNoteMap() : midi::NoteMapState{};
    const bool routing = !model.stackingEnabled || model.stackingEnabled();
    const bool eligible = routing && (lane == 2 || lane == 3);
    routeMode = routeModeOf(lane, routing, noteMap, !zemInfo.missing);
    const bool autoOn = routing && (lane == 2 ? noteMap.map.hatAuto != 0 : lane == 3 ? noteMap.map.tomsAuto != 0 : false);
    autoToggle.setVisible(eligible);
    autoToggle.setToggleState(autoOn, juce::dontSendNotification);
    autoToggle.setTooltip(lane == 2 ? utf8("AUTO: every hit is classified from the audio (closed \xC2\xB7 half \xC2\xB7 open) "
                                           "and plays the rung its pedal position lands in \xE2\x80\x94 off: every hit "
                                           "plays the articulation chosen below")
                                    : utf8("AUTO: every hit is classified from the audio (floor \xC2\xB7 low \xC2\xB7 mid "
                                           "\xC2\xB7 high) and routed below \xE2\x80\x94 off: every hit plays the "
                                           "articulation chosen below"));
    triggerRangesButton.setVisible(eligible);
    triggerRangesButton.setTooltip(lane == 2 ? "Trigger ranges: set where hits split into closed, half and open"
                                             : "Trigger ranges: set where hits split into floor, low, mid and high");
    triggerRangesButton.setName(lane == 2 ? "Hi-hat trigger ranges" : "Tom trigger ranges");
    // Compares the enumerator's number, so reordering RouteMode changes when this slider shows.
    articulationSlider.setVisible(static_cast<int>(routeMode) < 2);
    const int chips = routeChipCount(routeMode);
    const auto art = model.laneArticulation(lane);
    int inUse = 0;
    for (bool f : art.inUse)
        inUse += f ? 1 : 0;
    autoToggle.setEnabled(model.laneHasArticulations(lane));
    // Replaces the general tip set above when fewer than two articulations are in use. Whether the
    // toggle is enabled is decided separately by laneHasArticulations().
    if (eligible && inUse < 2 && !zemInfo.missing)
        autoToggle.setTooltip("AUTO follows the detected articulation for STACK and MIDI; this zem has one articulation");
    for (int r = 0; r < 4; ++r) {
        auto& chip = *routeChips[static_cast<std::size_t>(r)];
        chip.setVisible(r < chips);
        if (r >= chips)
            continue;
        const RouteChipModel m = model.routeChipModel(lane, r, routeMode, noteMap.map.hatSplits, zemInfo.kitName,
                                                      zemInfo.activeSample);
        std::vector<std::string> encoded;
        // Builds a fingerprint of the menu from id, separator and text, for example "5|Open" with
        // a separator before the item and "5:Open" without. The chip is refilled only when the
        // fingerprint differs from the cached one.
        for (const auto& item : m.items)
            encoded.push_back(std::to_string(item.id) + (item.separatorBefore ? "|" : ":") + item.text);
        auto& cache = chipItemCache[static_cast<std::size_t>(r)];
        if (encoded != cache) {
            cache = encoded;
            chip.clear(juce::dontSendNotification);
            for (const auto& item : m.items) {
                if (item.separatorBefore)
                    chip.addSeparator();
                // An entry with id 0 or no text adds no item, though its separator is kept.
                if (item.id != 0 && !item.text.empty())
                    chip.addItem(utf8(item.text.c_str()), item.id);
            }
        }
        // Outside the cache check, because the selection can change while the items stay the same.
        // The silent update keeps routeChipChosen() from running.
        chip.setSelectedId(m.selected, juce::dontSendNotification);
        chip.setEnabled(true);
        chip.setName(juce::String(routeChipLabel(routeMode, r)).toLowerCase() + " articulation route");
        chip.setTooltip(utf8(m.tooltip.c_str()));
    }
    if (routeMode != RouteMode::hatAuto) {
        pedalRibbon.cancelDrag();
        pedalRibbon.setVisible(false);
        return;
    }
    pedalRibbon.setVisible(true);
    RibbonModel ribbon = model.ribbonModel(lane);
    std::vector<int> candidates = model.rungCandidates(lane);
    std::vector<std::string> names;
    // Candidates count from 1, so candidate 1 takes names[0]. One out of range gets an empty name,
    // which keeps both lists the same length.
    for (int c : candidates)
        names.push_back(c >= 1 && c <= static_cast<int>(art.names.size()) ? art.names[static_cast<std::size_t>(c - 1)]
                                                                          : std::string());
    // Checked before setContent(), which replaces the old rungs and moves the new ones away. A
    // drag cannot go on if its cut index no longer fits the list.
    if (ribbon.rungs != pedalRibbon.content.rungs || pedalRibbon.draggedCut >= static_cast<int>(ribbon.rungs.size()))
        pedalRibbon.cancelDrag();
    pedalRibbon.setContent(std::move(ribbon), std::move(candidates), std::move(names));
}

void ZemCard::routeChipChosen(int chip)
{
    if (attaching || syncing)
        return;
    const int id = routeChips[static_cast<std::size_t>(chip)]->getSelectedId();
    // Acts on the two command entries; picking another id changes nothing here.
    if (id != kChipChooseZem && id != kChipUseLaneZem)
        return;
    const auto l = static_cast<std::uint8_t>(std::clamp(lane, 0, 5));
    if (id == kChipChooseZem)
        model.backend->openRowZemChooser(l, chip);
    else
        model.backend->resetRowZem(l, chip);
    // Reads the chips back from the model, so the chip returns to showing the route and not the
    // command just picked.
    attachRouting();
}

void ZemCard::pitchLockListener(float value)
{
    // The parameter is a float, with 0.5 and above meaning locked. Setting the toggle silently
    // avoids sending the value back to its own parameter.
    lockToggle.setToggleState(value >= 0.5f, juce::dontSendNotification);
    updateSpeedEnablement();
    repaint();
}

void ZemCard::updateSpeedEnablement()
{
    const bool locked = lockToggle.getToggleState();
    const bool loaded = !zemInfo.missing;
    // Speed can be edited when it is unlocked, a kit is loaded and the row is revealed. The fading
    // below ignores the reveal state, as a hidden slider isn't drawn.
    const bool on = !locked && loaded && speedRevealed;
    speedSlider.setEnabled(on);
    speedSlider.setInterceptsMouseClicks(on, on);
    setTransparency(speedSlider, !loaded || locked ? 166 : 0);
}

void ZemCard::syncStackSlotPitch()
{
    const StackSlotPitch p = model.stackSlotPitch(boundSlot);
    if (!p.valid)
        return;
    {
        const juce::ScopedValueSetter<bool> guard(syncing, true);
        // While an edit is open the sliders hold the user's newest values, so the pitch isn't
        // overwritten. A locked speed is still updated, because it follows the pitch.
        if (stackEditPending) {
            if (p.locked)
                speedSlider.setValue(p.speed, juce::dontSendNotification);
        } else {
            pitchSlider.setValue(p.pitch, juce::dontSendNotification);
            speedSlider.setValue(p.speed, juce::dontSendNotification);
        }
        lockToggle.setToggleState(p.locked, juce::dontSendNotification);
    }
    updateSpeedEnablement();
}

// Captures what a ribbon gesture refers to. attachLanePitch() compares it with the stored key to
// tell whether the drag still applies to what is shown.
ZemCard::RibbonKey ZemCard::ribbonKey() const
{
    RibbonKey k;
    k.lane = model.selectedLane;
    k.slot = model.selectedSlot;
    k.viewMode = model.viewMode;
    k.identity = model.backend->layerHandle(static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, 5)), -1);
    k.serial = model.backend->layerSerial();
    k.rungs = pedalRibbon.content.rungs;
    return k;
}

void ZemCard::resized()
{
    // One control a row: the card's own layout comes with its construction.
    auto area = getLocalBounds().reduced(10, 8);
    // Takes h px from the top and leaves the lowest 4 as a gap, so row(26) gives a 22 px control.
    const auto row = [&area](int h) { return area.removeFromTop(h).withTrimmedBottom(4); };
    blendSlider.setBounds(row(26));
    auto pitch = row(26);
    // In a card 300 px wide the area is 280: the pitch slider gets 232 and its hotspot the
    // remaining 48. The speed row also gives 40 to the lock, which leaves 192 for its slider.
    pitchSlider.setBounds(pitch.removeFromLeft(pitch.getWidth() - 48));
    pitchHotspot.setBounds(pitch);
    if (speedSlider.isVisible()) {
        auto speed = row(26);
        lockToggle.setBounds(speed.removeFromRight(40));
        speedHotspot.setBounds(speed.removeFromRight(48));
        speedSlider.setBounds(speed);
    }
    trackingSlider.setBounds(row(26));
    if (articulationSlider.isVisible())
        articulationSlider.setBounds(row(26));
    auto toggles = row(28);
    roundRobinToggle.setBounds(toggles.removeFromLeft(toggles.getWidth() / 2));
    stealthToggle.setBounds(toggles);
    levelMatch.setBounds(row(30));
    if (autoToggle.isVisible()) {
        auto a = row(28);
        triggerRangesButton.setBounds(a.removeFromRight(28));
        autoToggle.setBounds(a.removeFromLeft(60));
    }
    for (auto& chip : routeChips)
        if (chip->isVisible())
            chip->setBounds(row(30));
    if (pedalRibbon.isVisible())
        pedalRibbon.setBounds(row(40));
}

void ZemCard::paint(juce::Graphics& g)
{
    widgets::paintRoundedBox(g, bgPanel, border, getLocalBounds().toFloat(), 12.0f);
}

void ZemCard::paintOverChildren(juce::Graphics& g)
{
    const int W = getWidth();
    // A drop on the whole card takes precedence over the highlight of a single row.
    if (dropOnCard) {
        paintAccentBox(g, juce::Rectangle<int>(1, 1, W - 2, getHeight() - 2).toFloat(), 10.0f);
        return;
    }
    const bool rows = routeMode == RouteMode::hatAuto || routeMode == RouteMode::tomAuto;
    const int top = ladderRowTop(lane, dropRow, false, 0);
    // A negative top means there is no row to mark. The width check keeps the box, which is W - 20
    // wide, more than 8 px across.
    if (rows && top >= 0 && W > 28)
        paintAccentBox(g, juce::Rectangle<int>(10, top + 1, W - 20, 18).toFloat(), 9.0f);
}

void ZemCard::mouseUp(const juce::MouseEvent& e)
{
    // The dimmed controls of a lane without a kit let their clicks through to the card.
    if (zemInfo.missing && e.getNumberOfClicks() == 1 && widgets::releasedAsClick(e) && onChooseZem)
        onChooseZem();
}

void ZemCard::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Double-clicks that come from child controls are ignored. Without a kit the single click in
    // mouseUp() has already opened the chooser, so this path requires a loaded one.
    if (e.eventComponent == this && !zemInfo.missing && onChooseZem)
        onChooseZem();
}

void ZemCard::setPedalPosition(float value, float level)
{
    auto& r = pedalRibbon;
    // Compares with the last values taken over, not the last ones received. Skipped steps aren't
    // stored, so a slow drift adds up until it passes the tolerance and the ribbon is repainted.
    if (std::fabs(value - r.triggeredValue) <= 0.0001f && std::fabs(level - r.glowLevel) <= 0.001f)
        return;
    r.triggeredValue = value;
    r.glowLevel = level;
    r.repaint();
}

}  // namespace kv6::ui::edit
