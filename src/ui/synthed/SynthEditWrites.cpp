// How the overlay's edits become record writes and undo steps: one "Synth edit" per
// write or per gesture, recipes, the A/B compare and the copy to other lanes.
#include "ui/synthed/SynthEditOverlay.h"

#include "state/SameState.h"

#include <cmath>

namespace kv6::ui::synthed {

// Names the lane's synth parameters to paramUndo before anything is written and marks the step
// open; until closeStep runs, every writeRecord joins this step instead of committing its own.
void SynthEditOverlay::openStep()
{
    gestureActive = true;
    if (paramUndo != nullptr)
        paramUndo->setParameters(laneSynthIds);
}

void SynthEditOverlay::closeStep()
{
    if (paramUndo != nullptr)
        paramUndo->commit("Synth edit", false);
    gestureActive = false;
    triggerAsyncUpdate();
}

// A write outside a gesture opens and closes its own step, while one inside a gesture leaves the
// commit to whoever opened it. Twenty writes during one drag thus end in a single commit.
void SynthEditOverlay::writeRecord()
{
    const bool wasOpen = gestureActive;
    if (!wasOpen)
        openStep();
    record = finiteSynthRecord(record);
    if (deps.setRecord)
        deps.setRecord(lane, record);
    if (paramUndo != nullptr)
        paramUndo->enableEditedSections();
    const juce::String morphOnId = laneParamId(lane, "synth.morphon");
    // The morph switch is read back after the enable pass; if that pass flipped the parameter, the
    // local record would otherwise keep the old value and send it out with the next write.
    if (deps.params != nullptr && deps.params->getParameter(morphOnId) != nullptr)
        record.morphon = paramValue(morphOnId, 0.0f) >= 0.5f ? 1 : 0;
    if (wasOpen)
        return;
    closeStep();
}

void SynthEditOverlay::recordChanged()
{
    // The record goes out even under a hold; holdWrites delays only the redraw.
    writeRecord();
    if (writeHold > 0) {
        heldChange = true;
        return;
    }
    showRecord();
}

// Holds nest, and only the outermost release redraws, once however many changes came in between. A
// release without a matching begin is ignored, because the counter never goes below zero.
void SynthEditOverlay::holdWrites(bool begin)
{
    if (begin) {
        ++writeHold;
        return;
    }
    if (writeHold > 0 && --writeHold == 0 && heldChange) {
        heldChange = false;
        showRecord();
    }
}

void SynthEditOverlay::showRecord()
{
    noteLabel.setText(nearestNoteText(record.freq), juce::dontSendNotification);
    renderTwin();
    for (juce::Component* v : std::initializer_list<juce::Component*>{&waveCycle, &pitchCurve, &noiseShape, &filterShape,
                                                                      &envClick, &velocityCurve, &blendTimeline})
        v->repaint();
    refreshCards();
    syncRecipeChip();
}

void SynthEditOverlay::syncRecipeChip()
{
    juce::String tooltip = juce::String::fromUTF8(
        "Factory recipes by drum family; opens on this lane's family. Applying one is one record write.");
    if (recipeIndex >= 0 && recipeIndex < 24) {
        const auto& recipe = logic::factoryRecipes()[static_cast<std::size_t>(recipeIndex)];
        // The recipe borrows the record's morph fields before the comparison, so a morph change
        // alone never brings up the trailing dot that marks an edited recipe.
        const bool same = state::sameSynthSettings(logic::withMorphOf(recipe.record, record), record);
        recipeChip.setText(juce::String::fromUTF8(recipe.name) + (same ? "" : juce::String::fromUTF8(" \xc2\xb7")),
                           juce::dontSendNotification);
        tooltip << "\n" << juce::String::fromUTF8(recipe.description);
    } else {
        recipeChip.setText("PRESET", juce::dontSendNotification);
    }
    recipeChip.setTooltip(tooltip);
}

void SynthEditOverlay::applyRecipe(int index)
{
    if (index < 0 || index > 23)
        return;
    record = logic::withMorphOf(logic::factoryRecipes()[static_cast<std::size_t>(index)].record, record);
    // Set before recordChanged, whose redraw reads the index for the chip's name and tooltip.
    recipeIndex = index;
    syncControls();
    recordChanged();
    waveRow.repaint();
    repaint();
}

void SynthEditOverlay::switchAb(int slot)
{
    if (slot == abIndex)
        return;
    // The current sound must be stashed before the other slot is loaded over it.
    abSlots[static_cast<std::size_t>(abIndex)] = record;
    abIndex = slot != 0 ? 1 : 0;
    record = abSlots[static_cast<std::size_t>(abIndex)];
    // The slots carry no recipe index, so it is searched for again. An edited recipe that equals
    // no table row gives -1 and comes back as PRESET, not as its name with a dot.
    recipeIndex = logic::matchRecipe(record);
    syncControls();
    recordChanged();
    pad.repaint();
    waveRow.repaint();
    repaint();
}

// Id 100 means all the other lanes and 1 to 6 the single lane id - 1; the edited lane itself is
// skipped either way. Each target keeps its own morph settings.
void SynthEditOverlay::copyToLanes(int id)
{
    const bool all = id == 100;
    if ((all || (id >= 1 && id <= 6)) && deps.getRecord && deps.setRecord) {
        juce::StringArray ids;
        std::vector<int> targets;
        for (int l = 0; l < 6; ++l) {
            if (l == lane || (!all && l != id - 1))
                continue;
            targets.push_back(l);
            // The text after the first dot is kept and given the target's prefix, so
            // kick.synth.freq turns into snare.synth.freq for lane 1.
            for (const auto& own : laneSynthIds)
                ids.add(juce::String(laneParamId(l, own.fromFirstOccurrenceOf(".", false, false).toStdString())));
        }
        if (paramUndo != nullptr)
            paramUndo->setParameters(ids);
        for (int l : targets)
            deps.setRecord(l, logic::withMorphOf(record, deps.getRecord(l)));
        if (paramUndo != nullptr) {
            // The targets keep their enable switches: the step commits what was copied and
            // nothing of the auto-enable pass, which runs only for the edited ids.
            paramUndo->ids.clear();
            paramUndo->commit("Copy synth", false);
        }
    }
    copyChip.setText("COPY TO", juce::dontSendNotification);
}

void SynthEditOverlay::soloClicked()
{
    if (!gestureActive)
        openStep();
    const juce::String id = laneParamId(lane, "synth.solo");
    if (auto* p = deps.params != nullptr ? deps.params->getParameter(id) : nullptr) {
        // The begin and end calls bracket the change so that the host sees one complete automation
        // gesture.
        p->beginChangeGesture();
        p->setValueNotifyingHost(soloButton.getToggleState() ? 1.0f : 0.0f);
        p->endChangeGesture();
    }
    closeStep();
}

void SynthEditOverlay::renderTwin()
{
    ++twinRenders;
    const double rate = deps.sessionSampleRate ? deps.sessionSampleRate() : 0.0;
    const std::uint64_t seed = deps.twinSeed ? deps.twinSeed(lane) : 1;
    renderEngineTwin(twin, record, mixValue(), rate, seed);
    heroScope.caption = twin.caption;
    heroScope.dirty = true;
    heroScope.repaint();
    heroSpectrum.dirty = true;
    heroSpectrum.repaint();
    blendTimeline.envelope = twin.envelopeMs;
    blendTimeline.repaint();
    // Runs after the render because the readout prints the peaks just stored in twin.
    updateBlendReadout();
}

void SynthEditOverlay::updateBlendReadout()
{
    const double x = juce::jlimit(0.0, 100.0, mixValue());
    const std::string dot = " \xc2\xb7 ";
    std::string text = "SAMPLE " + std::to_string(std::lround(100.0 - x)) + " %" + dot + "SYNTH " +
                       std::to_string(std::lround(x)) + " %" + dot + "PEAK " + formatPeakDb(twin.solidPeakDb) +
                       " @ 100 %" + dot + formatPeakDb(twin.ghostPeakDb) + " @ 50 %";
    // These two modes take precedence over the offset's sign, so their note shows even at a
    // positive offset; the other note needs an offset below 0.
    if (blendTimeline.liveInput || blendTimeline.stealthOn)
        text += dot + "OFFSET < 0 acts as 0 here (Live / STEALTH; MIDI-in fires too)";
    else if (record.offset < 0.0f)
        text += dot + "OFFSET < 0 runs on the detection lead \xe2\x80\x94 clamped per hit to what the lead allows";
    blendLabel.setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
}

void SynthEditOverlay::refreshOffsetModes()
{
    bool live = false, stealth = false;
    if (deps.params != nullptr) {
        if (auto* p = deps.params->getParameter("input.mode"))
            live = p->convertFrom0to1(p->getValue()) < 0.5f;
        if (auto* p = deps.params->getParameter(laneParamId(lane, "stealth")))
            stealth = p->convertFrom0to1(p->getValue()) >= 0.5f;
    }
    // The timeline repaints only when a mode flips, but the readout below is rebuilt on each call
    // because it also depends on the mix.
    if (live != blendTimeline.liveInput || stealth != blendTimeline.stealthOn) {
        blendTimeline.liveInput = live;
        blendTimeline.stealthOn = stealth;
        blendTimeline.repaint();
    }
    updateBlendReadout();
}

}  // namespace kv6::ui::synthed
