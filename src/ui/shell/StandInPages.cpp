// Empty pages for the editor until the page subsystems exist: they paint nothing
// and answer neutrally (no panes); the edit page's selection answers come from its
// own hit-editor model.
#include "runtime/AppDataFolder.h"
#include "runtime/Pending.h"
#include "ui/edit/HitSelection.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ParamUndo.h"

namespace kv6::ui::library {

juce::File userZemFolder()
{
    // The library's import and choosers may later point it elsewhere; until then it
    // is always the data folder's "Zem Files".
    return zemFilesFolder();
}

}  // namespace kv6::ui::library

namespace kv6::ui::shell {

namespace {

class StandInEditPage final : public EditPage {
public:
    StandInEditPage() { setName("Edit page"); }
    juce::Component* detailLane() override { KV6_PENDING("ui/edit"); return nullptr; }
    bool isBusy() const override { return viewModel.isBusy && viewModel.isBusy(); }
    int selectedLane() const override { return viewModel.selectedLane; }
    void selectNextHit(bool previous) override
    {
        if (isBusy())
            return;
        if (const auto hit = edit::stepTarget(viewModel, viewModel.selectedLane, previous ? -1 : 1))
            edit::selectOnly(viewModel, hit->key);
    }
    void clearSelection() override { viewModel.selectHit(std::nullopt); }
    juce::String samplePanePageName() const override { KV6_PENDING("ui/edit"); return {}; }
    bool sampleBrowserKeyPressed(const juce::KeyPress&) override { KV6_PENDING("ui/edit"); return false; }
    void sampleRankedStepSelection(int) override { KV6_PENDING("ui/edit"); }
    int samplePaneLane() const override { KV6_PENDING("ui/edit"); return 0; }
    juce::String laneKitPath(int) override { KV6_PENDING("ui/edit"); return {}; }
    void loadKitDescription(int) override { KV6_PENDING("ui/edit"); }
    void loadKitFile(const juce::File&) override { KV6_PENDING("ui/edit"); }
    void notifyLaneListener(int) override { KV6_PENDING("ui/edit"); }
    void syncLibraryPanes() override { KV6_PENDING("ui/edit"); }
    void switchSamplePaneLane(int) override { KV6_PENDING("ui/edit"); }
    juce::Component* laneArea() override { KV6_PENDING("ui/edit"); return nullptr; }
    // No layers panel and no lane card: no handle drag or ribbon drag ever runs, so
    // there is none to end (the editor's page answers these from its panels).
    bool dragHandleActive(int) const override { return false; }
    void endDragHandle(int) override {}
    void resetRibbonDrag() override {}
    edit::EditViewModel& model() override { return viewModel; }
    void syncViewMode() override { KV6_PENDING("ui/edit"); }
    // Whether the layers panel's trims drag still applies, as the model answers it.
    bool isEditCurrent() const override
    {
        return viewModel.isEditCurrent(trimDrag.context, trimDrag.target, trimDrag.key);
    }
    void refreshFromModel() override { KV6_PENDING("ui/edit"); }
    void repaintLayers() override { KV6_PENDING("ui/edit"); }
    void releasePendingDecode() override { KV6_PENDING("ui/edit"); }
    void stopFollowAnimation() override { KV6_PENDING("ui/edit"); }
    void clearPlayheadMarks() override { KV6_PENDING("ui/edit"); }
    void repaintWaveform() override { KV6_PENDING("ui/edit"); }
    void markFullRefresh() override { KV6_PENDING("ui/edit"); }
    void refreshForProgress() override { KV6_PENDING("ui/edit"); }
    void laneSettingsChanged() override { KV6_PENDING("ui/edit"); }
    void updateStatusText() override { KV6_PENDING("ui/edit"); }
    void resetLaneHoverAndDrag() override { KV6_PENDING("ui/edit"); }
    void pointLaneCard(int) override { KV6_PENDING("ui/edit"); }
    void clearSeekPosition() override { KV6_PENDING("ui/edit"); }
    edit::DropSpot laneAt(juce::Point<int>) override { KV6_PENDING("ui/edit"); return {}; }
    juce::Component* laneCard() override { KV6_PENDING("ui/edit"); return nullptr; }
    int laneAtPoint(juce::Point<int>) override { KV6_PENDING("ui/edit"); return -1; }
    int laneCardContentWidth() const override { KV6_PENDING("ui/edit"); return 0; }
    bool laneCardShowsHeader() const override { KV6_PENDING("ui/edit"); return false; }
    int laneCardScrollOffset() const override { KV6_PENDING("ui/edit"); return 0; }
    void setLaneHighlight(int) override { KV6_PENDING("ui/edit"); }
    void setCardRowHighlight(int) override { KV6_PENDING("ui/edit"); }
    int detailLaneRowLane(int) const override { KV6_PENDING("ui/edit"); return -1; }
    bool detailLaneEnabled() const override { KV6_PENDING("ui/edit"); return false; }

private:
    // The model asks its backend in every answer, also from a const page.
    mutable edit::EditViewModel viewModel;
};

// The editor always makes the real mixer page; this empty one is the bare frame's, which the
// benchmarks measure the pages against. Its undo records nothing (no processor) and it has
// no stages to set.
class StandInMixPage final : public MixPage {
public:
    StandInMixPage() { setName("Mix page"); }
    ParamUndo& paramUndo() override { return undo; }
    void setStageSetting(bool) override {}

private:
    ParamUndo undo{nullptr};
};

class StandInMidiPage final : public MidiPage {
public:
    StandInMidiPage() { setName("MIDI page"); }
    void setLane(int) override { KV6_PENDING("ui/midiview"); }
    int lane() const override { KV6_PENDING("ui/midiview"); return 0; }
    void syncFromModel() override { KV6_PENDING("ui/midiview"); }
    void openTriggerRanges(int) override { KV6_PENDING("ui/midiview"); }
};

class StandInLibraryPage final : public LibraryPage {
public:
    StandInLibraryPage() { setName("Library page"); }
    void refresh() override { KV6_PENDING("ui/library"); }
    juce::String pageName() const override { KV6_PENDING("ui/library"); return {}; }
    bool browserKeyPressed(const juce::KeyPress&) override { KV6_PENDING("ui/library"); return false; }
    void mapRankedStepSelection(int) override { KV6_PENDING("ui/library"); }
    bool isRankedPane(const juce::Component*) const override { KV6_PENDING("ui/library"); return false; }
    bool setImportProgress(const ImportProgress&) override { KV6_PENDING("ui/library"); return false; }
    void browseFolder(const juce::File&, bool) override { KV6_PENDING("ui/library"); }
};

}  // namespace

PageFactory standInPages()
{
    PageFactory f;
    f.makeEdit = [] { return std::unique_ptr<EditPage>(std::make_unique<StandInEditPage>()); };
    f.makeMix = [] { return std::unique_ptr<MixPage>(std::make_unique<StandInMixPage>()); };
    f.makeMidi = [] { return std::unique_ptr<MidiPage>(std::make_unique<StandInMidiPage>()); };
    f.makeLibrary = [] { return std::unique_ptr<LibraryPage>(std::make_unique<StandInLibraryPage>()); };
    return f;
}

}  // namespace kv6::ui::shell
