#pragma once
// The edit page the workspace shows: the hit editor's EditView behind the shell's
// EditPage interface. The shell knows only the interface; this adapter forwards what
// the page answers to the view, and keeps the interface's plain fields (kit state,
// seek hook, processing message, lane settings) in step with it. Message thread only.
#include "ui/edit/view/EditView.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ParamUndo.h"
#include "ui/viz/K6VizService.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kv6 {

class EditPageAdapter final : public ui::shell::EditPage {
public:
    // Builds the view over the parameters and refreshes it once. Allocates.
    explicit EditPageAdapter(juce::AudioProcessorValueTreeState& parameters);
    ~EditPageAdapter() override;

    ui::edit::EditView view;

    juce::Component* detailLane() override { return &view.detailLane; }
    bool isBusy() const override;
    int selectedLane() const override { return view.model.selectedLane; }
    void selectNextHit(bool previous) override;
    void clearSelection() override;
    juce::String samplePanePageName() const override;
    bool sampleBrowserKeyPressed(const juce::KeyPress& key) override;
    void sampleRankedStepSelection(int delta) override;
    int samplePaneLane() const override;
    juce::String laneKitPath(int lane) override;
    void loadKitDescription(int lane) override;
    void loadKitFile(const juce::File& file) override;
    void notifyLaneListener(int lane) override;
    void syncLibraryPanes() override;
    void switchSamplePaneLane(int lane) override;
    // The detail lane: the waveform area the Kit-mode notice is centred on.
    juce::Component* laneArea() override { return &view.detailLane; }
    bool dragHandleActive(int handle) const override;
    void endDragHandle(int handle) override;
    void resetRibbonDrag() override;
    ui::edit::EditViewModel& model() override { return view.model; }
    void syncViewMode() override;
    bool watchWhileResting() override { return view.watchWhileResting(); }
    bool isEditCurrent() const override;
    void refreshFromModel() override;
    void repaintLayers() override;
    void releasePendingDecode() override;
    void stopFollowAnimation() override;
    void clearPlayheadMarks() override;
    void repaintWaveform() override;
    void markFullRefresh() override;
    void refreshForProgress() override;
    void laneSettingsChanged() override;
    void updateStatusText() override;
    void resetLaneHoverAndDrag() override;
    void pointLaneCard(int lane) override;
    void clearSeekPosition() override;
    void returnToStart() override { view.returnToStart(); }
    void announceZoom() override { view.announceZoom(); }
    // File drops: the lane card is the view's card and its rows the ladder rows; the
    // lane rows are the overview's six rows, in the lanes its rows show.
    ui::edit::DropSpot laneAt(juce::Point<int> p) override;
    juce::Component* laneCard() override;
    int laneAtPoint(juce::Point<int> cardPoint) override;
    int laneCardContentWidth() const override { return 0; }
    bool laneCardShowsHeader() const override { return false; }
    int laneCardScrollOffset() const override { return 0; }
    void setLaneHighlight(int lane) override;
    void setCardRowHighlight(int row) override;
    int detailLaneRowLane(int row) const override;
    bool detailLaneEnabled() const override { return view.laneOverview.isEnabled(); }
    int laneHighlight = -1, cardRowHighlight = -1;

    void resized() override;

    // The shell's frame service and undo host, once the shell exists: the view ticks
    // from the service, and its parameter steps (stem mute and solo) are recorded as one
    // undo step each. Message thread; allocates.
    void attachShellServices(ui::viz::K6VizService& frames, ui::shell::UndoHost& undoHost);

protected:
    void seekHookChanged() override;

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::unique_ptr<ui::shell::ParamUndo> parameterSteps;
    // The interface's fields into the view before it refreshes.
    void syncFields();
};

// The edit page the editor gives the workspace. Message thread; allocates.
std::unique_ptr<ui::shell::EditPage> makeEditPage(juce::AudioProcessorValueTreeState& parameters);

}  // namespace kv6
