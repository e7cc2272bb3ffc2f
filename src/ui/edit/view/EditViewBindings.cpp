// The edit page's small bindings: the lane card's hooks, the re-detect and alignment
// buttons, the stem buttons as parameter steps and the velocity field's Escape.
#include "ui/edit/view/EditView.h"

#include "ui/edit/view/ViewTexts.h"

namespace kv6::ui::edit {

// The optional hooks are tested when an event fires rather than here, so they may be installed or
// replaced after this has run.
void EditView::wireBindings()
{
    ZemCard& card = *zemCard;
    card.onNoteMapChanged = [this](const midi::NoteMap& map) { setNoteMap(map); };
    // With no query installed the card gets a default LastTrigger, so it needs no case of its own
    // for a missing hook.
    card.lastTriggerHook = [this] {
        return lastTriggerQuery ? lastTriggerQuery(model.selectedLane) : ZemCard::LastTrigger{};
    };
    card.logHook = [this](const std::string& line) {
        if (logLineHook)
            logLineHook(juce::String::fromUTF8(line.c_str()));
    };
    card.onLayoutChanged = [this] {
        resized();
        repaint();
    };
    card.paramUndo = &hookParamSteps;
    // Read from the store at each call, so the card follows whatever setSettings last installed;
    // with no store the answer is false and a change is simply not remembered.
    card.isSpeedRevealed = [this] { return settings != nullptr && settings->getBoolValue("ui.edit.speedRevealed", false); };
    card.onSpeedRevealedChanged = [this](bool revealed) {
        if (settings != nullptr)
            settings->setValue("ui.edit.speedRevealed", revealed);
    };
    card.onOpenTriggerRanges = [this] {
        if (openTriggerRangesHook)
            openTriggerRangesHook(model.selectedLane);
    };
    SamplePane& pane = *samplePane;
    // A lane whose zem is missing has nothing to edit, so the click is ignored even when the hook
    // is there.
    pane.onEditZem = [this] {
        if (openKitEditorHook && !model.laneZemInfo().missing)
            openKitEditorHook();
    };
    pane.onMapDisclosureChanged = [this] {
        if (!wideLayout)
            return;
        resized();
        repaint();
    };
    redetectButton->onClick = [this] {
        if (redetectHook)
            redetectHook();
    };
    showAlignmentButton->onClick = [this] {
        if (showAlignmentHook)
            showAlignmentHook();
    };
    muteStemButton.onClick = [this] { toggleStem(false); };
    soloStemButton.onClick = [this] { toggleStem(true); };
    // Escape drops the pending velocity before the chip is refreshed, so the chip no longer sees
    // it. The text is set without a notification, as restoring the field must not come back as a
    // new edit.
    velocityField.onEscapeKey = [this] {
        velocityTarget.pending = 0;
        updateSampleChip();
        // The field shows the hit's velocity again even while it keeps the focus.
        if (model.selection)
            if (const LaneHit* hit = model.findHit(*model.selection))
                velocityField.setText(juce::String::fromUTF8(velocityText(hit->velocity).c_str()),
                                      juce::dontSendNotification);
    };
}

// Keeps the raw pointer, so the store has to stay alive until another one, or null, is set. The
// pointer is assigned first because isSpeedRevealed reads it; the page is laid out again only if
// the stored flag differs from what the card shows.
void EditView::setSettings(juce::PropertySet* store)
{
    settings = store;
    samplePane->setSettings(store);
    ZemCard& card = *zemCard;
    const bool revealed = card.isSpeedRevealed && card.isSpeedRevealed();
    if (revealed != card.speedRevealed) {
        card.setSpeedRevealed(revealed);
        resized();
        repaint();
    }
}

void EditView::HookParamSteps::setParameters(const juce::StringArray& ids)
{
    if (view.beginParameterStep)
        view.beginParameterStep(ids);
}

// The linked hook wins when both are installed. The plain one takes only a name, so allLanes is
// lost on that path.
void EditView::HookParamSteps::commit(const juce::String& name, bool allLanes)
{
    if (view.commitLinkedParameterStep)
        view.commitLinkedParameterStep(name, allLanes);
    else if (view.commitParameterStep)
        view.commitParameterStep(name);
}

void EditView::HookParamSteps::followValueChange()
{
    if (view.followParameterStep)
        view.followParameterStep();
}

void EditView::HookParamSteps::linkLanes(bool allLanes)
{
    if (view.linkParameterLanes)
        view.linkParameterLanes(allLanes);
}

void EditView::setNoteMap(const midi::NoteMap& map)
{
    midi::NoteMapState record;
    // The setter takes a whole record, so the current one is fetched and only its map replaced;
    // its other fields survive the change.
    if (noteMapHook) {
        record = noteMapHook();
    } else {
        record.oneTrack = false;
        record.tailWord = 4;
        record.entries.clear();
    }
    record.map = map;
    if (noteMapSetter)
        noteMapSetter(record);
    if (onNoteMapChanged)
        onNoteMapChanged();
    // Runs even without a setter, so the page shows what is really in force.
    refreshSafely();
}

// Works in view mode 0 only, and does nothing when the lane has no such parameter.
void EditView::toggleStem(bool solo)
{
    if (model.viewMode != 0)
        return;
    const juce::String id = juce::String(laneId(selectedLaneClamped())) + (solo ? ".solo" : ".mute");
    auto* p = apvts.getParameter(id);
    if (p == nullptr)
        return;
    // The step opens before the value moves and is committed after the gesture has ended, so the
    // change lies wholly inside it.
    if (beginParameterStep)
        beginParameterStep(juce::StringArray(id));
    p->beginChangeGesture();
    // The value is normalised and flips at the middle: 0.5 or more counts as on and becomes 0,
    // anything lower becomes 1.
    p->setValueNotifyingHost(p->getValue() >= 0.5f ? 0.0f : 1.0f);
    p->endChangeGesture();
    if (commitParameterStep)
        commitParameterStep(solo ? "Solo stem" : "Mute stem");
    updateStemButtons();
}

}  // namespace kv6::ui::edit
