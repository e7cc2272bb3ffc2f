#include "ui/editor/hooks/EditPageAdapter.h"

#include "ui/library/SamplePaneParts.h"

#include <algorithm>

namespace kv6 {

EditPageAdapter::EditPageAdapter(juce::AudioProcessorValueTreeState& parameters)
    : view(parameters), parameters(parameters)
{
    setName("Edit page");
    addAndMakeVisible(view);
    redetectButton = view.redetectButton.get();
    alignmentButton = view.showAlignmentButton.get();
    view.redetectButton->onClick = [this] {
        if (onRedetect)
            onRedetect();
    };
    view.showAlignmentButton->onClick = [this] {
        if (onToggleAlignment)
            onToggleAlignment();
    };
    // One trims drag: the panel runs it, the page (and the shell through it) finishes it.
    view.layersPanel->trimDrag = &trimDrag;
    view.layersPanel->onTrimDragEnd = [this] { finishTrimDrag(); };
    view.onRefreshed = [this] {
        stackSlots = view.stackPanel->shownSlots;
        stackEditedId = view.stackPanel->editedStackId;
        if (onEditChange)
            onEditChange();
    };
}

EditPageAdapter::~EditPageAdapter()
{
    view.onRefreshed = nullptr;
    view.layersPanel->onTrimDragEnd = nullptr;
    view.layersPanel->trimDrag = &view.layersPanel->ownTrimDrag;
}

void EditPageAdapter::resized() { view.setBounds(getLocalBounds()); }

bool EditPageAdapter::isBusy() const { return view.model.isBusy && view.model.isBusy(); }

void EditPageAdapter::selectNextHit(bool previous) { view.stepHit(previous ? -1 : 1); }

void EditPageAdapter::clearSelection() { view.clearHitSelection(); }

juce::String EditPageAdapter::samplePanePageName() const { return view.samplePane->pageName(); }

namespace {

// The library's panes the editor attached to the sample pane (held by its properties);
// null before the wiring.
ui::library::SamplePaneParts* attachedPanes(ui::edit::SamplePane& pane)
{
    return dynamic_cast<ui::library::SamplePaneParts*>(pane.getProperties()["kv6LibraryPanes"].getObject());
}

}  // namespace

bool EditPageAdapter::sampleBrowserKeyPressed(const juce::KeyPress& key)
{
    auto* panes = attachedPanes(*view.samplePane);
    return panes != nullptr && panes->fileBrowser.keyPressed(key);
}

void EditPageAdapter::sampleRankedStepSelection(int delta)
{
    if (auto* panes = attachedPanes(*view.samplePane))
        panes->rankedList.stepSelection(delta);
}

int EditPageAdapter::samplePaneLane() const { return view.samplePane->laneShown; }

juce::String EditPageAdapter::laneKitPath(int lane)
{
    ui::edit::SamplePane& pane = *view.samplePane;
    if (!pane.loadedZemFor)
        return {};
    return juce::String::fromUTF8(pane.loadedZemFor(std::clamp(lane, 0, 5)).path.c_str());
}

// The pane's lists rank against the kit the lane holds now (a load while another
// page showed left them on the old one).
void EditPageAdapter::loadKitDescription(int lane)
{
    ui::edit::SamplePane& pane = *view.samplePane;
    if (!pane.loadedZemFor)
        return;
    const ui::edit::SamplePane::LoadedZem loaded = pane.loadedZemFor(std::clamp(lane, 0, 5));
    for (ui::edit::SamplePane::ListModel* m : {pane.library.matchModel, pane.library.browseModel})
        if (m != nullptr && m->lane == lane)
            m->showLane(lane, loaded);
}

void EditPageAdapter::loadKitFile(const juce::File& file)
{
    ui::edit::SamplePane& pane = *view.samplePane;
    for (ui::edit::SamplePane::ListModel* m : {pane.library.matchModel, pane.library.browseModel})
        if (m != nullptr)
            m->query = file.getFullPathName().toStdString();
}

void EditPageAdapter::notifyLaneListener(int lane)
{
    if (view.samplePane->onLaneChanged)
        view.samplePane->onLaneChanged(lane);
}

void EditPageAdapter::syncLibraryPanes() { view.samplePane->sync(); }

void EditPageAdapter::switchSamplePaneLane(int lane) { view.samplePane->showLane(lane); }

// The four handles are the layers panel's row ribbons; a handle's drag is its row's
// level gesture.
bool EditPageAdapter::dragHandleActive(int handle) const
{
    if (handle < 0 || handle >= kDragHandles)
        return false;
    return view.layersPanel->rows[static_cast<std::size_t>(handle)].drag.active;
}

// The row's own drag end: one "Panel setting" step when the level moved and the lane,
// slot and mode are those of the drag's start, the start level put back when they
// changed. The ribbon's press ends with it, so the moves and the release still to come
// from that press reach nothing.
void EditPageAdapter::endDragHandle(int handle)
{
    if (handle < 0 || handle >= kDragHandles)
        return;
    auto& panel = *view.layersPanel;
    auto& row = panel.rows[static_cast<std::size_t>(handle)];
    if (!row.drag.active)
        return;
    row.level->dragEnd = -1;
    row.level->repaint();
    panel.levelDragEnded(handle);
}

// The pedal-position ribbon's cut drag is cancelled: the card puts the cuts from before
// the drag back (when nothing else changed the ladder) and records nothing.
void EditPageAdapter::resetRibbonDrag() { view.zemCard->pedalRibbon.cancelDrag(); }

void EditPageAdapter::syncFields()
{
    auto& m = view.model;
    if (kitState != m.kitMode)
        m.setKitMode(kitState);
    auto& lane = view.detailLane.state;
    const bool interactive = m.hitEditsLocked() ? false : !m.kitMode;
    if (interactive != lane.hitsInteractive) {
        lane.hitsInteractive = interactive;
        if (!interactive) {
            lane.clearHitSelection();
            lane.hoverHit = false;
        }
        view.detailLane.repaint();
    }
    if (static_cast<bool>(seekHook) != static_cast<bool>(view.seekHook))
        view.seekHook = seekHook;
}

void EditPageAdapter::syncViewMode()
{
    syncFields();
    view.resized();
    view.refreshSafely();
}

bool EditPageAdapter::isEditCurrent() const
{
    // The model asks its backend, which answers through non-const calls.
    auto& m = const_cast<ui::edit::EditViewModel&>(view.model);
    return m.isEditCurrent(trimDrag.context, trimDrag.target, trimDrag.key);
}

void EditPageAdapter::refreshFromModel()
{
    syncFields();
    view.refreshSafely();
}

void EditPageAdapter::repaintLayers() { view.layersPanel->repaint(); }

// The page's one pending piece of background work is a similar-hit scan: its job and
// its progress box go (nothing changed), since the hits it judged are the other bank's
// once Kit mode is on.
void EditPageAdapter::releasePendingDecode()
{
    if (view.similarScan != nullptr || view.similarScanProgress != nullptr)
        view.stopSimilarScan();
}

void EditPageAdapter::stopFollowAnimation() { view.stopFollowAnimation(); }

void EditPageAdapter::clearPlayheadMarks() { view.clearPlayheadMarks(); }

void EditPageAdapter::attachShellServices(ui::viz::K6VizService& frames, ui::shell::UndoHost& undoHost)
{
    parameterSteps = std::make_unique<ui::shell::ParamUndo>(&parameters);
    parameterSteps->host = &undoHost;
    view.beginParameterStep = [this](const juce::StringArray& ids) { parameterSteps->setParameters(ids); };
    view.commitParameterStep = [this](const juce::String& name) { parameterSteps->commit(name, false); };
    // A card drag that turns all-lanes (the modifier) takes every lane's value into its step.
    view.followParameterStep = [this] { parameterSteps->enableEditedSections(); };
    view.linkParameterLanes = [this](bool link) {
        parameterSteps->applyLaneLink(link);
        parameterSteps->syncKeyedMirror(link);
    };
    view.commitLinkedParameterStep = [this](const juce::String& name, bool link) { parameterSteps->commit(name, link); };
    view.setFrameService(&frames);
}

void EditPageAdapter::repaintWaveform()
{
    syncFields();
    view.detailLane.repaint();
}

void EditPageAdapter::markFullRefresh()
{
    view.snapshotValid = false;
    syncFields();
    // The poll's marks come from the session (an analysis commit, new lane settings):
    // nothing else would refresh the page for them.
    view.model.hitMapChanged();
}

void EditPageAdapter::refreshForProgress()
{
    syncFields();
    view.dataProgress = true;
    const struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{view.dataProgress};
    view.refreshSafely();
}

void EditPageAdapter::laneSettingsChanged()
{
    view.model.panels = laneSettings;
    view.zemCard->attachLanePitch();
    view.stackPanel->refreshFromModel();
    view.resized();
    view.repaint();
}

void EditPageAdapter::updateStatusText()
{
    view.processingMessage = processingMessage;
    view.updateStatusText();
}

void EditPageAdapter::resetLaneHoverAndDrag()
{
    auto& lane = view.detailLane.state;
    lane.hoverHit = false;
    lane.previewActive = false;
    lane.pressedHit = -1;
}

void EditPageAdapter::pointLaneCard(int lane) { view.zemCard->setLane(lane); }

ui::edit::DropSpot EditPageAdapter::laneAt(juce::Point<int> p)
{
    // The view answers from its lane card and its overview's six lane rows.
    return view.laneAt(view.getLocalPoint(this, p));
}

juce::Component* EditPageAdapter::laneCard()
{
    auto* card = view.zemCard.get();
    return card != nullptr && card->isVisible() ? card : nullptr;
}

int EditPageAdapter::laneAtPoint(juce::Point<int> cardPoint)
{
    auto* card = view.zemCard.get();
    if (card == nullptr)
        return -1;
    // The card lays its slot rows out itself (the notice line and the panels' gaps move them).
    return card->slotRowAt(cardPoint);
}

void EditPageAdapter::setLaneHighlight(int lane)
{
    laneHighlight = lane;
    const auto* card = view.zemCard.get();
    view.setDropHighlight(card != nullptr ? card->dropRow : -1, card != nullptr && card->dropOnCard, lane);
}

void EditPageAdapter::setCardRowHighlight(int row)
{
    cardRowHighlight = row;
    view.setDropHighlight(row, false, view.laneOverview.dropTargetLane);
}

int EditPageAdapter::detailLaneRowLane(int row) const
{
    if (row < 0 || row >= ui::edit::kEditLanes)
        return -1;
    return view.laneOverview.state.rows[static_cast<std::size_t>(row)].lane;
}

void EditPageAdapter::clearSeekPosition()
{
    view.seekHoldDeadline = 0;
    view.seekHeldSample = -1;
    view.seekHook = seekHook;
    auto& lane = view.detailLane.state;
    if (lane.auditionOnClick) {
        lane.auditionOnClick = false;
        view.detailLane.repaint();
    }
}

void EditPageAdapter::seekHookChanged()
{
    view.seekHook = seekHook;
    auto& lane = view.detailLane.state;
    if (lane.auditionOnClick != seekEnabled) {
        lane.auditionOnClick = seekEnabled;
        view.detailLane.repaint();
    }
}

std::unique_ptr<ui::shell::EditPage> makeEditPage(juce::AudioProcessorValueTreeState& parameters)
{
    return std::make_unique<EditPageAdapter>(parameters);
}

}  // namespace kv6
