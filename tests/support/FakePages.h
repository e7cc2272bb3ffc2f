/*
 * Builds page doubles for a shell and gives the test a way to steer and inspect them while the
 * shell owns them. The closures from FakePages::factory create each page on demand, note its raw
 * pointer and hand over ownership. The edit page joins a real EditViewModel to a nested fake
 * backend, so the model's own logic runs on data the test sets. That page writes to three separate
 * logs, its own, the backend's and the poll's, so the order of two calls can be compared only
 * within one log.
 */
#pragma once
// Fake pages for shell tests: each records what the shell asked of it, and its
// answers are plain fields the test sets.
#include "ui/shell/Pages.h"
#include "ui/shell/ParamUndo.h"

#include <array>

#include <string>
#include <vector>

namespace kv6::test {

// A component that takes keys and records them.
class KeyTaker : public juce::Component {
public:
    // The argument decides the answer from the start and overrides the default written at the
    // member.
    explicit KeyTaker(const juce::String& name, bool answer = true) : result(answer)
    {
        setName(name);
        // JUCE gives keyboard focus only to a component that asks for it; without this a focus
        // request would not land here.
        setWantsKeyboardFocus(true);
    }
    // The key is recorded whatever the answer. Returning false tells JUCE the key was not used, so
    // it goes on to the parent component.
    bool keyPressed(const juce::KeyPress& key) override
    {
        keys.push_back(key);
        return result;
    }
    std::vector<juce::KeyPress> keys;
    bool result = true;
};

// Layout, highlights and drop lookup keep real state here, while most commands only leave a text
// entry. Tests compare these entries literally, so a changed wording breaks them.
class FakeEditPage : public ui::shell::EditPage {
public:
    FakeEditPage()
    {
        setName("Fake edit page");
        // The model gets the address of a member, which works because `backend` is declared before
        // `viewModel`: it is built first and destroyed last. Keep that order.
        viewModel.attachBackend(&backend);
        addAndMakeVisible(lane);
        // Added after `lane`, so it lies in front of it where the two overlap.
        addAndMakeVisible(lanes);
        card.setName("Lane card");
        addChildComponent(card);  // drop tests show it
    }
    void resized() override
    {
        // The panel spans x 40 to 1039 and the card starts at x 1100, so a point such as x 1070
        // hits neither. `lane` covers the top 120 of the panel's 400 pixels.
        lanes.setBounds(40, 100, 1000, 400);
        lane.setBounds(40, 100, 1000, 120);
        card.setBounds(1100, 100, 320, 600);
    }

    KeyTaker lane{"Detail lane"};
    juce::Component lanes;
    bool busy = false;
    int lane0 = 0;
    int paneLane = 0;
    juce::String paneName;
    juce::String kitPath;
    bool browserAnswer = true;
    // Indexed without a range check by dragHandleActive and endDragHandle, so handles must be 0 to
    // 3.
    bool handlesActive[4] = {};
    std::vector<std::string> calls;

    juce::Component* detailLane() override { return &lane; }
    bool isBusy() const override { return busy; }
    int selectedLane() const override { return lane0; }
    void selectNextHit(bool previous) override { calls.push_back(previous ? "previousHit" : "nextHit"); }
    void clearSelection() override { calls.push_back("clearSelection"); }
    juce::String samplePanePageName() const override { return paneName; }
    // The entry is written before the answer, so a refused key shows up in `calls` too.
    bool sampleBrowserKeyPressed(const juce::KeyPress&) override
    {
        calls.push_back("sampleBrowserKey");
        return browserAnswer;
    }
    void sampleRankedStepSelection(int delta) override { calls.push_back("sampleRanked " + std::to_string(delta)); }
    int samplePaneLane() const override { return paneLane; }
    juce::String laneKitPath(int lane) override
    {
        calls.push_back("laneKit " + std::to_string(lane));
        return kitPath;
    }
    void loadKitDescription(int lane) override { calls.push_back("loadDescription " + std::to_string(lane)); }
    void loadKitFile(const juce::File&) override { calls.push_back("loadFile"); }
    void notifyLaneListener(int lane) override { calls.push_back("laneListener " + std::to_string(lane)); }
    void syncLibraryPanes() override { calls.push_back("syncLibraryPanes"); }
    void switchSamplePaneLane(int lane) override { calls.push_back("switchLane " + std::to_string(lane)); }
    juce::Component* laneArea() override { return &lanes; }
    bool dragHandleActive(int handle) const override { return handlesActive[handle]; }
    // Clearing the flag makes dragHandleActive answer false for this handle from now on, as after
    // a real release; the other handles keep their state.
    void endDragHandle(int handle) override
    {
        handlesActive[handle] = false;
        calls.push_back("endHandle " + std::to_string(handle));
    }
    void resetRibbonDrag() override { calls.push_back("resetRibbonDrag"); }
    void returnToStart() override { calls.push_back("returnToStart"); }
    void announceZoom() override { calls.push_back("announceZoom"); }

    // The model over a backend whose answers are plain fields.
    struct Backend : ui::edit::EditBackend {
        // By default clearing and reanalysing succeed, while there is no committed map and a swap
        // fails. A test sets only what differs.
        bool live = false, captureEmpty = false, clearOk = true, committed = false, reanalyseOk = true,
             swapOk = false;
        ui::edit::RedetectLoss loss;
        ui::edit::HitMap map;
        std::vector<std::int64_t> removed;
        int decimation = 2;
        std::vector<std::string> calls;
        // Holds the settings of the latest redetect only; the log entry carries just the lane and
        // the range.
        ui::edit::DetectSettings lastSettings;
        // One handle answers for every lane and layer, so a test cannot tell lanes apart by it.
        const void* handle = nullptr;
        std::uint64_t serial = 0;
        bool isLiveCapture() override { return live; }
        bool isCaptureEmpty() override { return captureEmpty; }
        bool clearCapture() override
        {
            calls.push_back("clearCapture");
            return clearOk;
        }
        bool hasCommittedMap() override { return committed; }
        bool reanalyseKitMap() override
        {
            calls.push_back("reanalyse");
            return reanalyseOk;
        }
        // The entry tells which kind of loss was asked for, but both kinds get the same `loss`.
        ui::edit::RedetectLoss redetectLoss(bool kitOnly) override
        {
            calls.push_back(kitOnly ? "loss map" : "loss live");
            return loss;
        }
        bool swapStoredMap() override { return swapOk; }
        void redetect(std::uint8_t lane, std::int64_t start, std::int64_t end, const ui::edit::DetectSettings& s) override
        {
            // std::to_string promotes the 8-bit lane to int, so it prints as a number and not as a
            // character: lane 3 from 0 to 4800 gives "detect 3 0 4800".
            calls.push_back("detect " + std::to_string(lane) + " " + std::to_string(start) + " " + std::to_string(end));
            lastSettings = s;
        }
        std::uint32_t sampleRate() override { return 48000; }
        std::int32_t analysisDecimation() override { return decimation; }
        // Returned by reference, so a test's edits to `map` show at once, but no serial moves with
        // them.
        const ui::edit::HitMap& hitMap() override { return map; }
        std::vector<std::int64_t> laneSuppressedFrames(std::uint8_t) override { return removed; }
        const void* layerHandle(std::uint8_t, std::int32_t) override { return handle; }
        std::uint64_t layerSerial() override { return serial; }
        // The answers of hitMapSerial, contentRevision and analysisRevision, in that order.
        // Nothing here advances them: a test that changes the map or content must raise the
        // matching entry itself if the change is to be noticed by number.
        std::array<std::uint64_t, 3> identity{};
        std::uint64_t hitMapSerial() override { return identity[0]; }
        std::int64_t contentRevision() override { return static_cast<std::int64_t>(identity[1]); }
        std::int64_t analysisRevision() override { return static_cast<std::int64_t>(identity[2]); }
        std::int64_t playhead = -1;
        std::int64_t playPosition() override { return playhead; }
        // The lane's kit as every lane reports it.
        ui::edit::ZemCaption caption;
        std::vector<std::string> sampleNames;
        int activeSample = 1;
        ui::edit::ZemCaption laneZemCaption(std::uint8_t) override { return caption; }
        std::vector<std::string> articulationNames(std::uint8_t) override { return sampleNames; }
        std::int32_t currentArticulation(std::uint8_t) override { return activeSample; }
        // Both flags on give "kitState on mode0"; both off give "kitState off".
        void setViewMode(bool kitView, bool kitBank) override
        {
            calls.push_back(std::string("kitState ") + (kitView ? "on" : "off") + (kitBank ? " mode0" : ""));
        }
    };
    Backend backend;
    ui::edit::EditViewModel viewModel;
    bool editCurrent = true;
    int viewModeSyncs = 0, refreshes = 0;
    ui::edit::EditViewModel& model() override { return viewModel; }
    void syncViewMode() override { ++viewModeSyncs; }
    bool isEditCurrent() const override { return editCurrent; }
    void refreshFromModel() override { ++refreshes; }
    void repaintLayers() override { calls.push_back("repaintLayers"); }

    // What the editor's poll asked, in order, and the answers it reads.
    std::vector<std::string> pollCalls;
    // Shared by the overrides below, so that a test can check the sequence of one poll without
    // entries from other commands in between.
    void poll(const std::string& what) { pollCalls.push_back(what); }
    void releasePendingDecode() override { poll("releaseDecode"); }
    void stopFollowAnimation() override { poll("stopFollow"); }
    void clearPlayheadMarks() override { poll("clearMarks"); }
    void repaintWaveform() override { poll("repaintWaveform"); }
    void markFullRefresh() override { poll("fullRefresh"); }
    void refreshForProgress() override { poll("progressRefresh"); }
    void laneSettingsChanged() override { poll("laneSettingsChanged"); }
    // The message is copied into the entry at the time of the call, so a later change of
    // processingMessage leaves earlier entries as they were.
    void updateStatusText() override { poll("status " + processingMessage.toStdString()); }
    void resetLaneHoverAndDrag() override { poll("resetHoverDrag"); }
    void pointLaneCard(int lane) override { poll("laneCard " + std::to_string(lane)); }
    void clearSeekPosition() override { poll("clearSeek"); }

    // Drops: the lane card (hidden until a test shows it) with its row answer and
    // layout facts; the panel is `lanes`, with its six row lanes; the highlights
    // the editor set.
    juce::Component card;
    // When set, it replaces the shared ladder rule completely; the width, header and scroll fields
    // then play no part in laneAtPoint.
    std::function<int(juce::Point<int>)> cardRows;
    // A content width of 0 means the card's own width, which is 320 after resized().
    int cardContentWidth = 0, cardScroll = 0;
    bool cardHeader = false;
    std::array<int, 6> rowLanes{0, 1, 2, 3, 4, 5};
    bool panelEnabled = true;
    // -1 is the starting value of both, so a first call with -1 counts as no change.
    int laneHighlight = -1, rowHighlight = -1;
    int laneHighlightChanges = 0, rowHighlightChanges = 0;
    // Gathers the page's current facts afresh on each call and leaves the decision to the editor's
    // own dropSpotAt, so drop tests exercise the real rule.
    ui::edit::DropSpot laneAt(juce::Point<int> p) override
    {
        ui::edit::DropSpotParts parts;
        parts.view = this;
        // isVisible() reads the card's own flag and not its parents', so this works without a
        // window on screen. A hidden card is passed as null.
        parts.laneCard = card.isVisible() ? &card : nullptr;
        // Routed through laneAtPoint so that a test's `cardRows` also governs drops.
        parts.cardRowAt = [this](juce::Point<int> q) { return laneAtPoint(q); };
        parts.detailPanel = &lanes;
        parts.rowLanes = rowLanes;
        parts.panelEnabled = panelEnabled;
        parts.selectedLane = viewModel.selectedLane;
        parts.viewMode = viewModel.viewMode;
        return ui::edit::dropSpotAt(parts, p);
    }
    juce::Component* laneCard() override { return card.isVisible() ? &card : nullptr; }
    // Without its own rows the fake card lays its ladder rows out by the shared rule.
    int laneAtPoint(juce::Point<int> q) override
    {
        if (cardRows)
            return cardRows(q);
        return ui::edit::ladderRowAt(viewModel.selectedLane, q, cardContentWidth > 0 ? cardContentWidth : card.getWidth(),
                                     cardHeader, cardScroll);
    }
    int laneCardContentWidth() const override { return cardContentWidth; }
    bool laneCardShowsHeader() const override { return cardHeader; }
    int laneCardScrollOffset() const override { return cardScroll; }
    // Only real changes are counted: from -1, the calls 2, 2, -1 give two changes. This lets a
    // test catch needless repaints as well as a wrong final value.
    void setLaneHighlight(int l) override
    {
        if (l != laneHighlight)
            ++laneHighlightChanges;
        laneHighlight = l;
    }
    void setCardRowHighlight(int r) override
    {
        if (r != rowHighlight)
            ++rowHighlightChanges;
        rowHighlight = r;
    }
    // Rows outside 0 to 5 answer -1 instead of reading past the array.
    int detailLaneRowLane(int row) const override { return row >= 0 && row < 6 ? rowLanes[static_cast<std::size_t>(row)] : -1; }
    bool detailLaneEnabled() const override { return panelEnabled; }
};

class FakeMixPage : public ui::shell::MixPage {
public:
    // The state may be left out, and FakePages does so: pages from its factory build `undo` on a
    // null state. A test that needs parameters has to construct this page itself.
    explicit FakeMixPage(juce::AudioProcessorValueTreeState* state = nullptr) : undo(state) { setName("Fake mix page"); }
    ui::shell::ParamUndo undo;
    int stageCalls = 0;
    bool stage = false;
    ui::shell::ParamUndo& paramUndo() override { return undo; }
    // Counts every call, including one that sets the value already held.
    void setStageSetting(bool pre) override
    {
        ++stageCalls;
        stage = pre;
    }
};

class FakeMidiPage : public ui::shell::MidiPage {
public:
    FakeMidiPage() { setName("Fake MIDI page"); }
    int lane_ = -1;
    int syncs = 0;
    void setLane(int l) override { lane_ = l; }
    int lane() const override { return lane_; }
    void syncFromModel() override { ++syncs; }
    std::vector<int> triggerRanges;
    void openTriggerRanges(int l) override { triggerRanges.push_back(l); }
    std::vector<bool> rollReturns;  // each return to the start, whether the scroll hook was told
    void returnToStart(bool notifyScroll) override { rollReturns.push_back(notifyScroll); }
    // The quantize dialogs asked for: the value each opened on and its answer hook.
    bool makesDialogs = true;
    std::vector<int> dialogValues;
    // Empty until the first dialog is made, and calling an empty std::function throws. Each new
    // dialog replaces the hook of the one before.
    std::function<void(std::optional<ui::midiview::logic::QuantizeDiv>)> lastAnswer;
    std::unique_ptr<juce::Component> makeQuantizeDialog(
        ui::midiview::logic::QuantizeDiv initial,
        std::function<void(std::optional<ui::midiview::logic::QuantizeDiv>)> onResult) override
    {
        // A refusal returns before anything is recorded, so `dialogValues` and `lastAnswer` still
        // describe the previous dialog.
        if (!makesDialogs)
            return nullptr;
        dialogValues.push_back(static_cast<int>(initial));
        lastAnswer = std::move(onResult);
        // A bare component that never answers by itself; the test plays the user by calling
        // `lastAnswer`.
        auto dialog = std::make_unique<juce::Component>("Quantize options");
        dialog->setSize(380, 168);
        return dialog;
    }
    // Not owned: the page keeps only the address, so the model must outlive any use of it through
    // this pointer.
    ui::edit::EditViewModel* attachedModel = nullptr;
    void attachModel(ui::edit::EditViewModel& model) override { attachedModel = &model; }
};

class FakeLibraryPage : public ui::shell::LibraryPage {
public:
    FakeLibraryPage()
    {
        setName("Fake library page");
        addAndMakeVisible(ranked);
    }
    KeyTaker ranked{"Ranked pane"};
    juce::String name;
    bool browserAnswer = true;
    int refreshes = 0;
    std::vector<std::string> calls;
    void refresh() override { ++refreshes; }
    juce::String pageName() const override { return name; }
    bool browserKeyPressed(const juce::KeyPress&) override
    {
        calls.push_back("browserKey");
        return browserAnswer;
    }
    void mapRankedStepSelection(int delta) override { calls.push_back("mapRanked " + std::to_string(delta)); }
    // Compares addresses, so null and even a child of `ranked` answer false.
    bool isRankedPane(const juce::Component* c) const override { return c == &ranked; }

    // The import-progress display and the browser's folder, as the editor set them.
    ImportProgress progress;
    int progressChanges = 0, layouts = 0;
    std::vector<std::string> browsed;
    bool setImportProgress(const ImportProgress& state) override
    {
        // An equal state returns false and leaves `progressChanges` alone, so the caller can tell
        // whether anything needs a new layout or repaint.
        if (state == progress)
            return false;
        progress = state;
        ++progressChanges;
        return true;
    }
    void resized() override { ++layouts; }
    void browseFolder(const juce::File& folder, bool remember) override
    {
        // The flag is folded into the entry: the bare path when off, the path followed by "
        // remember" when on.
        browsed.push_back(folder.getFullPathName().toStdString() + (remember ? " remember" : ""));
    }
};

// The fakes of one shell, reachable after the shell took ownership.
struct FakePages {
    // Null until the matching maker runs. The shell owns the page, so the pointer dangles once the
    // shell destroys it, and a second run of the maker redirects it to the newer page.
    FakeEditPage* edit = nullptr;
    FakeMixPage* mix = nullptr;
    FakeMidiPage* midi = nullptr;
    FakeLibraryPage* library = nullptr;

    // The closures capture `this`, so the FakePages object must stay in place and live for as long
    // as the factory may be called. Use one per shell, or the pointers will follow whichever shell
    // built its pages last.
    ui::shell::PageFactory factory()
    {
        ui::shell::PageFactory f;
        f.makeEdit = [this] {
            auto p = std::make_unique<FakeEditPage>();
            // Taken before the move below, after which `p` is empty and would yield null. The
            // other makers follow the same order.
            edit = p.get();
            return std::unique_ptr<ui::shell::EditPage>(std::move(p));
        };
        f.makeMix = [this] {
            auto p = std::make_unique<FakeMixPage>();
            mix = p.get();
            return std::unique_ptr<ui::shell::MixPage>(std::move(p));
        };
        f.makeMidi = [this] {
            auto p = std::make_unique<FakeMidiPage>();
            midi = p.get();
            return std::unique_ptr<ui::shell::MidiPage>(std::move(p));
        };
        f.makeLibrary = [this] {
            auto p = std::make_unique<FakeLibraryPage>();
            library = p.get();
            return std::unique_ptr<ui::shell::LibraryPage>(std::move(p));
        };
        return f;
    }
};

}  // namespace kv6::test
