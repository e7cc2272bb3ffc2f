#include "ui/edit/cards/ZemCard.h"

#include "ui/edit/cards/DropSpot.h"
#include "ui/edit/lanes/HitBar.h"
#include "ui/edit/lanes/WaveStrip.h"
#include "ui/edit/model/Commands.h"
#include "ui/edit/panels/PanelCommands.h"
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

// --- slider gestures -----------------------------------------------------------------------

std::function<void()> captureSliderGestures(widgets::K6HSlider& slider, std::function<ParamSteps*()> steps,
                                            std::function<juce::StringArray()> ids, const juce::String& name,
                                            std::function<bool()> allLanes, std::function<void()> afterChange,
                                            bool singleLane)
{
    auto armed = std::make_shared<bool>(false);
    auto undo = [steps] { return steps ? steps() : nullptr; };
    auto finish = [armed, undo, name, allLanes, singleLane] {
        const bool was = *armed;
        *armed = false;
        ParamSteps* u = undo();
        if (!was || u == nullptr)
            return;
        if (allLanes && allLanes())
            u->commit(name, true);
        else if (singleLane)
            u->commit(name, false);
    };
    auto relink = [armed, undo, allLanes] {
        ParamSteps* u = undo();
        if (*armed && u != nullptr && allLanes)
            u->linkLanes(allLanes());
    };
    slider.onDragStart = [finish, armed, undo, ids] {
        finish();
        if (ParamSteps* u = undo())
            u->setParameters(ids ? ids() : juce::StringArray{});
        *armed = true;
    };
    auto previous = slider.onValueChange;
    slider.onValueChange = [previous, armed, undo, afterChange, relink] {
        if (previous)
            previous();
        if (!*armed)
            return;
        if (afterChange)
            afterChange();
        if (ParamSteps* u = undo())
            u->followValueChange();
        relink();
    };
    slider.onAllLanesArmedChange = relink;
    slider.onDragEnd = finish;
    return finish;
}

midi::NoteMap validNoteMap(midi::NoteMap map)
{
    const midi::NoteMap defaults;
    const auto byte = [](std::uint8_t& v, std::uint8_t top, std::uint8_t fallback) {
        if (v > top)
            v = fallback;
    };
    byte(map.mode, 3, defaults.mode);
    if (map.switchA != 1)
        map.switchA = defaults.switchA;
    byte(map.opennessCc, 127, defaults.opennessCc);
    byte(map.switchB, 1, defaults.switchB);
    byte(map.switchC, 1, defaults.switchC);
    byte(map.tomsAuto, 1, defaults.tomsAuto);
    byte(map.hatAuto, 1, defaults.hatAuto);
    for (std::size_t i = 0; i < map.laneNotes.size(); ++i) {
        byte(map.laneNotes[i].note, 127, defaults.laneNotes[i].note);
        if (map.laneNotes[i].channel < 1 || map.laneNotes[i].channel > 16)
            map.laneNotes[i].channel = 1;
    }
    for (std::size_t i = 0; i < map.tomNotes.size(); ++i)
        byte(map.tomNotes[i], 127, defaults.tomNotes[i]);
    for (std::size_t i = 0; i < map.hatNotes.size(); ++i)
        byte(map.hatNotes[i], 127, defaults.hatNotes[i]);
    // Splits in [low, high], each above the one before (non-finite values fail every test).
    const auto ordered = [](const auto& splits, float low, float high) {
        float before = low;
        for (std::size_t i = 0; i < splits.size(); ++i) {
            const float f = splits[i];
            if (!(f >= low && f <= high) || (i > 0 && !(f > before)))
                return false;
            before = f;
        }
        return true;
    };
    if (!ordered(map.tomSplitsHz, 70.0f, 320.0f))
        map.tomSplitsHz = defaults.tomSplitsHz;
    if (!ordered(map.hatSplits, 0.0f, 1.0f))
        map.hatSplits = defaults.hatSplits;
    return map;
}

int speedPercentOf(double semitones)
{
    const double v = std::isfinite(semitones) ? std::clamp(semitones, -12.0, 12.0) : 0.0;
    return static_cast<int>(std::floor(std::pow(2.0, v / 12.0) * 100.0 + 0.5));
}

double speedSemitonesOf(double percent)
{
    const double p = std::isfinite(percent) ? std::clamp(percent, 50.0, 200.0) : 100.0;
    return std::clamp(12.0 * std::log2(p / 100.0), -12.0, 12.0);
}

juce::String pitchText(double semitones)
{
    const double v = std::isfinite(semitones) ? semitones : 0.0;
    juce::String text = juce::String::formatted("%.1f", v);
    if (text == "-0.0")
        text = "0.0";
    if (!text.startsWithChar('-') && text != "0.0")
        text = "+" + text;
    return text + " st";
}

// --- card -----------------------------------------------------------------------------------

namespace {

// The value sliders: ⌥ marks an all-lanes drag and nothing else.
void lanesDragOnly(widgets::K6HSlider& slider)
{
    slider.allLanesCapable = true;
    slider.setVelocityModeParameters(1.0, 1, 0.0, false, juce::ModifierKeys::ctrlAltCommandModifiers);
    slider.setDoubleClickReturnValue(slider.isDoubleClickReturnEnabled(), slider.getDoubleClickReturnValue(),
                                     juce::ModifierKeys());
}

}  // namespace

ZemCard::ZemCard(juce::AudioProcessorValueTreeState& parameters, EditViewModel& m, ParamSteps* steps)
    : apvts(parameters), model(m), paramUndo(steps)
{
    setName("Zem card");
    setTitle("Zem card");
    blendSlider.setTooltip(utf8("0% = the untouched track \xC2\xB7 100% = full replacement"));
    pitchSlider.setTooltip(utf8("\xC2\xB1" "12 semitones \xE2\x80\x94 the sample keeps its length. Double-click to "
                                "reset; the triangle reveals SPEED"));
    speedSlider.setTooltip(utf8("How fast the sample plays \xE2\x80\x94 50 % to 200 % of the original speed, the "
                                "pitch unchanged. Double-click to reset"));
    trackingSlider.setTooltip(utf8("How much each hit\xE2\x80\x99s own dynamics shape the sample level: 0% holds at "
                                   "50% level; 100% follows the hit \xE2\x80\x94 double-click to reset"));
    pitchSlider.setDoubleClickReturnValue(true, 0.0);
    speedSlider.setDoubleClickReturnValue(true, 0.0);
    trackingSlider.setDoubleClickReturnValue(true, 100.0);
    speedSlider.unit = "%";
    speedSlider.valueFormatter = [](double v) { return juce::String(speedPercentOf(v)); };
    speedSlider.entryMapping = [](double p) { return speedSemitonesOf(p); };
    for (auto* s : {&blendSlider, &pitchSlider, &speedSlider, &trackingSlider}) {
        lanesDragOnly(*s);
        widgets::appendAllLanesHint(*s);
        addAndMakeVisible(*s);
        s->onValueChange = [this] { repaint(); };
    }
    pitchSlider.onValueChange = [this] { pitchOrSpeedChanged(true); };
    speedSlider.onValueChange = [this] { pitchOrSpeedChanged(false); };

    lockToggle.setName("Lock pitch and speed");
    lockToggle.setTitle("Lock pitch and speed");
    lockToggle.setClickingTogglesState(true);
    lockToggle.setTooltip(utf8("Locked: SPEED follows PITCH \xE2\x80\x94 both move together and the sample changes "
                               "length as it changes pitch, like tape. Unlocked: PITCH leaves the length alone and "
                               "SPEED changes the length without touching the pitch."));
    lockToggle.onClick = [this] { lockClicked(); };
    addChildComponent(lockToggle);
    speedSlider.setVisible(false);

    blendHotspot.bind(&blendSlider, "Blend", [this] { widgets::openSliderValueEntry(blendSlider); });
    pitchHotspot.bind(&pitchSlider, "Pitch", [this] { widgets::openSliderValueEntry(pitchSlider); });
    speedHotspot.bind(&speedSlider, "Speed", [this] { widgets::openSliderValueEntry(speedSlider); });
    trackingHotspot.bind(&trackingSlider, "Dynamic tracking", [this] { widgets::openSliderValueEntry(trackingSlider); });
    for (auto* h : {&blendHotspot, &pitchHotspot, &speedHotspot, &trackingHotspot})
        addAndMakeVisible(*h);
    speedHotspot.setVisible(false);

    articulationSlider.setTooltip("Which of the zem's articulations every hit plays");
    articulationSlider.setRange(1.0, 1.0, 1.0);
    articulationSlider.setDoubleClickReturnValue(true, 1.0, juce::ModifierKeys::altModifier);
    articulationSlider.onValueChange = [this] { articulationChanged(); };
    articulationSlider.onDragStart = [this] {
        endArticulationGesture();
        auto& p = model.pendingEngineEdit;
        p.marked = true;
        p.field = EngineField::ZemSetting;
        p.lane = model.selectedLane;
        p.before = p.current = model.engineField(EngineField::ZemSetting, model.selectedLane);
    };
    articulationSlider.onDragEnd = [this] { endArticulationGesture(); };
    addAndMakeVisible(articulationSlider);

    autoToggle.setName("Auto articulation");
    autoToggle.setTitle("Auto articulation");
    autoToggle.setClickingTogglesState(true);
    autoToggle.onClick = [this] { autoArticulationClicked(); };
    addChildComponent(autoToggle);
    triggerRangesButton.setTitle("Trigger ranges");
    triggerRangesButton.onClick = [this] {
        if (onChooseZem)
            onChooseZem();
    };
    addChildComponent(triggerRangesButton);
    for (std::size_t i = 0; i < routeChips.size(); ++i) {
        routeChips[i] = std::make_unique<widgets::K6DropChip>("Articulation route " + juce::String(static_cast<int>(i) + 1));
        routeChips[i]->onChange = [this, i] { routeChipChosen(static_cast<int>(i)); };
        addChildComponent(*routeChips[i]);
    }
    pedalRibbon.setName("Pedal position ladder");
    pedalRibbon.setTitle("Pedal position ladder");
    pedalRibbon.onCutPress = [this](int cut) { ladderCutPressed(cut); };
    pedalRibbon.onCutMove = [this](int cut, int percent) { ladderCutMoved(cut, percent); };
    pedalRibbon.onCutRelease = [this] { ladderCutReleased(); };
    pedalRibbon.onCutCancel = [this] { revertLadderDrag(); };
    pedalRibbon.onCutReset = [this](int cut) { ladderCutReset(cut); };
    pedalRibbon.onToggleRung = [this](int articulation) { toggleLadderRung(articulation); };
    pedalRibbon.onMoveSection = [this](int from, int to) { moveLadderSection(from, to); };
    pedalRibbon.constrainCut = [this](int cut, int percent) { return constrainLadderCut(cut, percent); };
    addChildComponent(pedalRibbon);

    const auto addToggle = [this](widgets::K6Toggle& t, const char* caption, const char* tip, EngineField field) {
        t.setName(caption);
        t.setTitle(caption);
        t.setTooltip(utf8(tip));
        t.setClickingTogglesState(true);
        t.onClick = [this, &t, field] {
            if (attaching)
                return;
            model.setEngineField(field, t.getToggleState() ? 1.0f : 0.0f);
            attachLanePitch();
        };
        addAndMakeVisible(t);
    };
    addToggle(roundRobinToggle, "Round robin",
              "Truly random selection rather than a repeating pattern; avoids immediate repeats. Formerly Random "
              "Multisample",
              EngineField::RoundRobin);
    addToggle(stealthToggle, "Stealth mode",
              "Replaces only the hits \xE2\x80\x94 the track passes through between them", EngineField::Stealth);
    levelMatch.setTitle("Level match");
    const juce::String levelTip =
        utf8("How each hit's loudness is measured to set the replacement's level \xE2\x80\x94 PEAK: the hit's peak "
             "level (as in Kolvaren 5) \xC2\xB7 RMS: its energy (claps and sustained hits match truer). Also drives "
             "dynamic-group selection and MIDI-out velocity.");
    levelMatch.setHelpText(levelTip);
    levelMatch.getProperties().set("tooltip", levelTip);
    levelMatch.onChange = [this](int index) {
        if (attaching)
            return;
        model.setEngineField(EngineField::DetGauge, index == 1 ? 1.0f : 0.0f);
        attachLanePitch();
    };
    addAndMakeVisible(levelMatch);

    attachValueHotspot(blendSlider, blendHotspot, ".blend", "Blend", false, false);
    attachValueHotspot(pitchSlider, pitchHotspot, ".pitch", "Pitch", true, true);
    attachValueHotspot(speedSlider, speedHotspot, ".speed", "Speed", false, true);
    attachValueHotspot(trackingSlider, trackingHotspot, ".tracking", "Dynamic tracking", false, false);
    // Around the parameter steps: a drag on a stacked kit is one stack step instead.
    for (auto* s : {&pitchSlider, &speedSlider}) {
        auto start = s->onDragStart;
        auto end = s->onDragEnd;
        s->onDragStart = [this, start] {
            if (start)
                start();
            if (selectedRow < 0 || attaching || syncing)
                return;
            stackEditPending = true;
            model.beginStackEdit(selectedRow, 3);
        };
        s->onDragEnd = [this, end] {
            if (end)
                end();
            commitPendingStackEdit();
        };
    }
}

void ZemCard::attachValueHotspot(widgets::K6HSlider& slider, widgets::ValueTextHotspot&, const char* suffix,
                                 const juce::String& caption, bool pitchLike, bool stackAware)
{
    auto ids = [this, suffix, pitchLike, stackAware] {
        if (stackAware && selectedRow >= 0)
            return juce::StringArray{};
        juce::StringArray list{laneParameter(suffix)};
        if (pitchLike && lockToggle.getToggleState())
            list.add(laneParameter(".speed"));
        return list;
    };
    auto allLanes = [this, &slider, stackAware] {
        if (stackAware && selectedRow >= 0)
            return false;
        return slider.allLanesCapable && slider.allLanesArmed();
    };
    std::function<void()> after;
    if (pitchLike)
        after = [this] { speedFollowsPitch(); };
    gestureCaptures.push_back(captureSliderGestures(
        slider, [this] { return paramUndo; }, ids, caption, allLanes, after, true));
}

ZemCard::~ZemCard()
{
    // Nothing is written back on the way out: the ribbon only forgets its drag.
    ribbonGestureActive = false;
    pedalRibbon.onCutCancel = nullptr;
    pedalRibbon.cancelDrag();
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
    model.pendingStackEdit.marked = false;
    model.commitOutsideReplay([m = &model, pending] {
        const auto later = m->pendingStackEdit;
        m->pendingStackEdit = pending;
        m->commitStackEdit();
        if (later.marked)
            m->pendingStackEdit = later;
    });
}

void ZemCard::applyLaneDragSettings(widgets::K6HSlider& slider)
{
    // An attachment turns the ⌥-click reset back on.
    lanesDragOnly(slider);
}

void ZemCard::pitchOrSpeedChanged(bool pitchMoved)
{
    if (attaching || syncing || selectedRow < 0) {
        repaint();
        return;
    }
    const StackSlotPitch slot = model.stackSlotPitch(selectedRow);
    if (!slot.valid)
        return;
    const auto clamped = [](double v) { return std::isfinite(v) ? std::clamp(v, -12.0, 12.0) : 0.0; };
    double pitch = slot.pitch, speed = slot.speed;
    if (pitchMoved) {
        pitch = clamped(pitchSlider.getValue());
        speed = slot.locked ? pitch : slot.speed;
    } else {
        speed = slot.locked ? slot.pitch : clamped(speedSlider.getValue());
    }
    model.editStackValue(selectedRow, 3, packStackWord(1, thousandthsOf(pitch)),
                         packStackWord(thousandthsOf(speed), slot.locked ? 1 : 0));
    repaint();
}

void ZemCard::speedFollowsPitch()
{
    if (speedFollowing)
        return;
    if (selectedRow >= 0) {
        syncStackSlotPitch();
        return;
    }
    if (!lockToggle.getToggleState())
        return;
    const juce::ScopedValueSetter<bool> guard(speedFollowing, true);
    speedSlider.setValue(pitchSlider.getValue(), juce::sendNotificationSync);
}

void ZemCard::lockClicked()
{
    if (attaching || syncing)
        return;
    const bool on = lockToggle.getToggleState();
    if (selectedRow >= 0) {
        const StackSlotPitch slot = model.stackSlotPitch(selectedRow);
        if (slot.valid)
            model.editStackValue(selectedRow, 3, packStackWord(1, thousandthsOf(slot.pitch)),
                                 packStackWord(thousandthsOf(on ? slot.pitch : slot.speed), on ? 1 : 0));
        syncStackSlotPitch();
        repaint();
        return;
    }
    if (paramUndo != nullptr)
        paramUndo->setParameters({laneParameter(".pitchlock"), laneParameter(".speed")});
    if (auto* p = apvts.getParameter(laneParameter(".pitchlock"))) {
        p->beginChangeGesture();
        p->setValueNotifyingHost(on ? 1.0f : 0.0f);
        p->endChangeGesture();
    }
    speedFollowsPitch();
    if (paramUndo != nullptr)
        paramUndo->commit("Lock pitch and speed", false);
    updateSpeedState();
    repaint();
}

void ZemCard::autoArticulationClicked()
{
    if (attaching)
        return;
    if (!getNoteMap || !onNoteMapChanged) {
        attachLanePitch();
        return;
    }
    midi::NoteMap map = validNoteMap(getNoteMap());
    const std::uint8_t on = autoToggle.getToggleState() ? 1 : 0;
    if (lane == 3) {
        map.tomsAuto = on;
        map.mode = 3;
    } else if (lane == 2) {
        map.hatAuto = on;
        map.mode = 3;
    }
    onNoteMapChanged(map);
    attachLanePitch();
}

void ZemCard::articulationChanged()
{
    if (attaching) {
        repaint();
        return;
    }
    if (!zemInfo.missing) {
        const int index = static_cast<int>(std::lround(articulationSlider.getValue()));
        if (index != currentArticulation) {
            model.setEngineField(EngineField::ZemSetting, static_cast<float>(index));
            currentArticulation = index;
            articulationLabel = index >= 1 && index <= static_cast<int>(zemInfo.sampleNames.size())
                                    ? utf8(zemInfo.sampleNames[static_cast<std::size_t>(index - 1)].c_str())
                                    : utf8("\xE2\x80\x94");
        }
    }
    repaint();
}

void ZemCard::endArticulationGesture()
{
    const auto pending = model.pendingEngineEdit;
    model.pendingEngineEdit.marked = false;
    if (!pending.marked || pending.before == pending.current)
        return;
    model.commitOutsideReplay([m = &model, pending] {
        std::unique_ptr<EditCmdBase> command =
            std::make_unique<cmds::EngineCmd>(pending.field, pending.lane, pending.before, pending.current, true);
        m->run(command, !m->mergeNext, engineUndoName(pending.field));
    });
}

void ZemCard::setLane(int laneIndex)
{
    const int l = std::clamp(laneIndex, 0, kEditLanes - 1);
    if (l == lane && blendAttachment != nullptr)
        return;
    pedalRibbon.cancelDrag();
    for (auto* s : {&blendSlider, &pitchSlider, &speedSlider, &trackingSlider, &articulationSlider})
        closeSlider(*s);
    for (const auto& capture : std::vector(gestureCaptures))
        if (capture)
            capture();
    endArticulationGesture();
    commitPendingStackEdit();
    lane = l;
    pitchLockAttachment.reset();
    blendAttachment.reset();
    pitchAttachment.reset();
    speedAttachment.reset();
    trackingAttachment.reset();
    selectedRow = -2;
    if (apvts.getParameter(laneParameter(".blend")) != nullptr)
        blendAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(apvts, laneParameter(".blend"), blendSlider);
    if (apvts.getParameter(laneParameter(".tracking")) != nullptr)
        trackingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            apvts, laneParameter(".tracking"), trackingSlider);
    applyLaneDragSettings(blendSlider);
    applyLaneDragSettings(trackingSlider);
    if (laneSubState.lane != lane) {
        laneSubState.lane = lane;
        laneSubState.counter = 0;
    }
    attachLanePitch();
}

void ZemCard::attachLanePitch()
{
    if (ribbonGestureActive && !(ribbonGestureKey == ribbonKey())) {
        ribbonGestureActive = false;
        pedalRibbon.cancelDrag();
    }
    const juce::ScopedValueSetter<bool> attachingNow(attaching, true);
    const bool hidden = model.hitEditsLocked();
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
    const int selected = std::clamp(model.selectedLane, 0, kEditLanes - 1);
    const int n = std::clamp(model.backend->currentArticulation(static_cast<std::uint8_t>(selected)), 1, 16);
    model.laneEngine[static_cast<std::size_t>(selected)].zemSetting = n;
    model.panels.lanes[static_cast<std::size_t>(selected)].articulationCount = static_cast<std::uint8_t>(n);
    zemInfo = model.laneZemInfo();

    const bool stacking = !model.stackingEnabled || model.stackingEnabled();
    const int slot = stacking && model.selectedSlot >= 0 && model.stackSlotPitch(model.selectedSlot).valid
                         ? model.selectedSlot
                         : -1;
    if (slot != selectedRow) {
        closeSlider(pitchSlider);
        closeSlider(speedSlider);
        commitPendingStackEdit();
        selectedRow = slot;
        pitchLockAttachment.reset();
        pitchAttachment.reset();
        speedAttachment.reset();
        if (slot >= 0) {
            for (auto* s : {&pitchSlider, &speedSlider}) {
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
                pitchLockAttachment->sendInitialUpdate();
            }
            applyLaneDragSettings(pitchSlider);
            applyLaneDragSettings(speedSlider);
        }
    }
    if (selectedRow >= 0)
        syncStackSlotPitch();

    const auto& engine = model.laneEngine[static_cast<std::size_t>(selected)];
    roundRobinToggle.setToggleState(engine.roundRobin, juce::dontSendNotification);
    stealthToggle.setToggleState(engine.stealth, juce::dontSendNotification);
    const int segment = engine.detGauge ? 1 : 0;
    if (levelMatch.segmentCount > 0 && segment < levelMatch.segmentCount && segment != levelMatch.selected) {
        levelMatch.selected = segment;
        levelMatch.repaint();
    }
    articulationSlider.setRange(1.0, std::max(zemInfo.sampleCount, 1), 1.0);
    articulationSlider.setValue(std::max(zemInfo.activeSample, 1), juce::dontSendNotification);
    currentArticulation = zemInfo.missing ? 0 : zemInfo.activeSample;
    articulationLabel = utf8(zemInfo.activeSampleName.c_str());
    articulationSlider.setEnabled(zemInfo.sampleCount >= 2 && !zemInfo.missing);
    setTooltip(zemInfo.missing ? "Load a zem from the library" : "");
    // The shell's tip window shows name tips only: without it the hint is never seen.
    getProperties().set("kv6NameTip", getTooltip());

    attachRouting();

    const bool noKit = zemInfo.missing;
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &blendSlider, &pitchSlider, &speedSlider, &lockToggle, &trackingSlider, &articulationSlider,
             &roundRobinToggle, &stealthToggle, &autoToggle, &triggerRangesButton, &levelMatch})
        dim(*c, noKit);
    updateSpeedEnablement();
    resized();
    repaint();
}

void ZemCard::attachRouting()
{
    noteMap = getNoteMap ? validNoteMap(getNoteMap()) : midi::NoteMap{};
    const bool routing = !model.stackingEnabled || model.stackingEnabled();
    const bool eligible = routing && (lane == 2 || lane == 3);
    routeMode = routeModeOf(lane, routing, midi::NoteMapState{noteMap}, !zemInfo.missing);
    const bool autoOn = routing && (lane == 2 ? noteMap.hatAuto != 0 : lane == 3 ? noteMap.tomsAuto != 0 : false);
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
    articulationSlider.setVisible(static_cast<int>(routeMode) < 2);
    const int chips = routeChipCount(routeMode);
    const auto art = model.laneArticulation(lane);
    int inUse = 0;
    for (bool f : art.inUse)
        inUse += f ? 1 : 0;
    autoToggle.setEnabled(model.laneHasArticulations(lane));
    if (eligible && inUse < 2 && !zemInfo.missing)
        autoToggle.setTooltip("AUTO follows the detected articulation for STACK and MIDI; this zem has one articulation");
    for (int r = 0; r < 4; ++r) {
        auto& chip = *routeChips[static_cast<std::size_t>(r)];
        chip.setVisible(r < chips);
        if (r >= chips)
            continue;
        const RouteChipModel m = model.routeChipModel(lane, r, routeMode, noteMap.hatSplits, zemInfo.kitName,
                                                      zemInfo.activeSample);
        std::vector<std::string> encoded;
        for (const auto& item : m.items)
            encoded.push_back(std::to_string(item.id) + (item.separatorBefore ? "|" : ":") + item.text);
        auto& cache = chipItemCache[static_cast<std::size_t>(r)];
        if (encoded != cache) {
            cache = encoded;
            chip.clear(juce::dontSendNotification);
            for (const auto& item : m.items) {
                if (item.separatorBefore)
                    chip.addSeparator();
                if (item.id != 0 && !item.text.empty())
                    chip.addItem(utf8(item.text.c_str()), item.id);
            }
        }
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
    for (int c : candidates)
        names.push_back(c >= 1 && c <= static_cast<int>(art.names.size()) ? art.names[static_cast<std::size_t>(c - 1)]
                                                                          : std::string());
    if (ribbon.rungs != pedalRibbon.content.rungs || pedalRibbon.draggedCut >= static_cast<int>(ribbon.rungs.size()))
        pedalRibbon.cancelDrag();
    pedalRibbon.setContent(std::move(ribbon), std::move(candidates), std::move(names));
}

void ZemCard::routeChipChosen(int chip)
{
    if (attaching || syncing)
        return;
    const int id = routeChips[static_cast<std::size_t>(chip)]->getSelectedId();
    if (id <= 0)
        return;
    if (id >= 2 && id <= 17) {
        // The card is not refreshed here: the chip already shows the pick.
        panelSetting(model, 17, chip, static_cast<float>(id - 1));
        return;
    }
    if (id != kChipChooseZem && id != kChipUseLaneZem)
        return;
    const int rows = lane == 2 ? 3 : lane == 3 ? 4 : 0;
    if (!model.laneHasArticulations(lane) || chip >= rows)
        return;
    const auto l = static_cast<std::uint8_t>(std::clamp(lane, 0, 5));
    if (id == kChipChooseZem)
        model.backend->openRowZemChooser(l, chip);
    else
        model.backend->resetRowZem(l, chip);
    attachLanePitch();
}

void ZemCard::pitchLockListener(float value)
{
    lockToggle.setToggleState(value >= 0.5f, juce::dontSendNotification);
    updateSpeedEnablement();
    repaint();
}

void ZemCard::updateSpeedEnablement()
{
    const bool locked = lockToggle.getToggleState();
    const bool loaded = !zemInfo.missing;
    const bool on = !locked && loaded && speedRevealed;
    speedSlider.setEnabled(on);
    speedSlider.setInterceptsMouseClicks(on, on);
    setTransparency(speedSlider, !loaded || locked ? 166 : 0);
}

void ZemCard::syncStackSlotPitch()
{
    const StackSlotPitch p = model.stackSlotPitch(selectedRow);
    if (!p.valid)
        return;
    {
        const juce::ScopedValueSetter<bool> guard(syncing, true);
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

ZemCard::RibbonKey ZemCard::ribbonKey() const
{
    RibbonKey k;
    k.lane = model.selectedLane;
    k.slot = model.selectedSlot;
    k.viewMode = model.viewMode;
    k.identity = model.backend->layerHandle(static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, 5)), -1);
    k.serial = model.backend->layerSerial();
    k.rungs = model.ribbonModel(lane).rungs;
    return k;
}

void ZemCard::setPedalPosition(float value, float level)
{
    auto& r = pedalRibbon;
    if (std::fabs(value - r.triggeredValue) <= 0.0001f && std::fabs(level - r.glowLevel) <= 0.001f)
        return;
    r.triggeredValue = value;
    r.glowLevel = level;
    r.repaint();
}

}  // namespace kv6::ui::edit
