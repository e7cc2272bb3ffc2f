// Empty pages for the bare frame, which the benchmarks measure the shell against:
// they paint nothing and answer neutrally (no panes).
#include "runtime/AppDataFolder.h"
#include "ui/edit/model/HitSelection.h"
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

// The bare frame's edit page, which the benchmarks measure the shell against (the editor
// always makes the real page): it shows nothing and holds no lanes, so it has no sample
// pane, lane card, overview rows or timeline to answer for. Its selection answers come
// from its own hit-editor model.
class NullEditPage final : public EditPage {
public:
    NullEditPage() { setName("Edit page"); }
    juce::Component* detailLane() override { return nullptr; }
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
    juce::String samplePanePageName() const override { return {}; }
    bool sampleBrowserKeyPressed(const juce::KeyPress&) override { return false; }
    void sampleRankedStepSelection(int) override {}
    int samplePaneLane() const override { return 0; }
    juce::String laneKitPath(int) override { return {}; }
    void loadKitDescription(int) override {}
    void loadKitFile(const juce::File&) override {}
    void notifyLaneListener(int) override {}
    void syncLibraryPanes() override {}
    void switchSamplePaneLane(int) override {}
    juce::Component* laneArea() override { return nullptr; }
    // No layers panel and no lane card: no handle drag or ribbon drag ever runs.
    bool dragHandleActive(int) const override { return false; }
    void endDragHandle(int) override {}
    void resetRibbonDrag() override {}
    edit::EditViewModel& model() override { return viewModel; }
    void syncViewMode() override {}
    // Whether the trims drag still applies, as the model answers it.
    bool isEditCurrent() const override
    {
        return viewModel.isEditCurrent(trimDrag.context, trimDrag.target, trimDrag.key);
    }
    void refreshFromModel() override {}
    void repaintLayers() override {}
    void releasePendingDecode() override {}
    void stopFollowAnimation() override {}
    void clearPlayheadMarks() override {}
    void repaintWaveform() override {}
    void markFullRefresh() override {}
    void refreshForProgress() override {}
    void laneSettingsChanged() override {}
    void updateStatusText() override {}
    void resetLaneHoverAndDrag() override {}
    void pointLaneCard(int) override {}
    void clearSeekPosition() override {}
    void returnToStart() override {}
    void announceZoom() override {}
    edit::DropSpot laneAt(juce::Point<int>) override { return {}; }
    juce::Component* laneCard() override { return nullptr; }
    int laneAtPoint(juce::Point<int>) override { return -1; }
    int laneCardContentWidth() const override { return 0; }
    bool laneCardShowsHeader() const override { return false; }
    int laneCardScrollOffset() const override { return 0; }
    void setLaneHighlight(int) override {}
    void setCardRowHighlight(int) override {}
    int detailLaneRowLane(int) const override { return -1; }
    bool detailLaneEnabled() const override { return false; }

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

// The bare frame's MIDI page (the editor always makes the real one): it keeps the lane it is
// shown for and has no note table or trigger ranges to sync or open.
class StandInMidiPage final : public MidiPage {
public:
    StandInMidiPage() { setName("MIDI page"); }
    void setLane(int l) override { shownLane = l; }
    int lane() const override { return shownLane; }
    void syncFromModel() override {}
    void openTriggerRanges(int) override {}

private:
    int shownLane = 0;
};

// The bare frame's library page (the editor always makes the real one): it lists no
// library, has no browser or ranked list, and shows no import progress.
class StandInLibraryPage final : public LibraryPage {
public:
    StandInLibraryPage() { setName("Library page"); }
    void refresh() override {}
    juce::String pageName() const override { return "map"; }
    bool browserKeyPressed(const juce::KeyPress&) override { return false; }
    void mapRankedStepSelection(int) override {}
    bool isRankedPane(const juce::Component*) const override { return false; }
    bool setImportProgress(const ImportProgress&) override { return false; }
    void browseFolder(const juce::File&, bool) override {}
};

}  // namespace

PageFactory standInPages()
{
    PageFactory f;
    f.makeEdit = [] { return std::unique_ptr<EditPage>(std::make_unique<NullEditPage>()); };
    f.makeMix = [] { return std::unique_ptr<MixPage>(std::make_unique<StandInMixPage>()); };
    f.makeMidi = [] { return std::unique_ptr<MidiPage>(std::make_unique<StandInMidiPage>()); };
    f.makeLibrary = [] { return std::unique_ptr<LibraryPage>(std::make_unique<StandInLibraryPage>()); };
    return f;
}

}  // namespace kv6::ui::shell
