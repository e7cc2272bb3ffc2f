#pragma once
// What the shell needs of its four pages. The pages are built elsewhere; the shell
// only sees these small interfaces, so it can be built and tested before them. Every
// operation runs on the message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kv6::ui::shell {

class ParamUndo;

// The edit page (TRIGGER).
class EditPage : public juce::Component {
public:
    // Blocks changes of the hit selection while set and true. Message thread.
    std::function<bool()> selectionGuard;

    // --- the detail lane: the component that takes the lane keys; null when the page
    // has none. Its own keyPressed answers the key. Message thread.
    virtual juce::Component* detailLane() = 0;

    // --- the page's model. Message thread.
    virtual bool isBusy() const = 0;
    // The selected lane, 0..5. Message thread.
    virtual int selectedLane() const = 0;
    // Moves the hit selection to the next hit, or the previous one. Message thread.
    virtual void selectNextHit(bool previous) = 0;
    // No selected hit, no range, an empty multi-selection; then the two change
    // notifications run at once, or are only marked pending while the model holds
    // them. Message thread.
    virtual void clearSelection() = 0;

    // --- the sample pane. Message thread.
    // The pane's current page name ("browser", ...).
    virtual juce::String samplePanePageName() const = 0;
    // The pane's file browser answers a key.
    virtual bool sampleBrowserKeyPressed(const juce::KeyPress& key) = 0;
    // The pane's ranked list moves its selection by delta.
    virtual void sampleRankedStepSelection(int delta) = 0;
    // The lane the sample pane shows.
    virtual int samplePaneLane() const = 0;
    // The lane's kit path from the pane's lane-kit hook (empty: none).
    virtual juce::String laneKitPath(int lane) = 0;
    // Loads the lane kit's description into the pane.
    virtual void loadKitDescription(int lane) = 0;
    // Loads the kit file itself into the pane.
    virtual void loadKitFile(const juce::File& file) = 0;
    // Tells the pane's lane listener about the lane.
    virtual void notifyLaneListener(int lane) = 0;
    // Brings the pane's library panes in step.
    virtual void syncLibraryPanes() = 0;
    // Switches the pane to another lane.
    virtual void switchSamplePaneLane(int lane) = 0;

    // --- the lane area the Kit-mode notice is centred on; null when none.
    virtual juce::Component* laneArea() = 0;

    // --- the layers panel's four drag handles. Message thread.
    static constexpr int kDragHandles = 4;
    virtual bool dragHandleActive(int handle) const = 0;
    // Runs the handle's end-of-drag callback and marks the drag ended.
    virtual void endDragHandle(int handle) = 0;

    // Ends an active channel-trims drag. Message thread.
    virtual void finishTrimDrag() = 0;

    // The pedal-position ribbon drops its drag state (and tells its change callback
    // when a drag was running), then repaints. Message thread.
    virtual void resetRibbonDrag() = 0;
};

// The mixer page (MIX).
class MixPage : public juce::Component {
public:
    // Run when the page changes its stage setting. Message thread.
    std::function<void(bool)> onStageSettingChanged;

    // The page's parameter recorder; the workspace gives it the shell's undo host.
    // Message thread.
    virtual ParamUndo& paramUndo() = 0;
    // The stage setting from "ui.mix.stagePre". Message thread.
    virtual void setStageSetting(bool pre) = 0;
};

// The MIDI page.
class MidiPage : public juce::Component {
public:
    // Message thread.
    virtual void setLane(int lane) = 0;
    virtual int lane() const = 0;
    virtual void syncFromModel() = 0;
};

// The sample library page (LIBRARY).
class LibraryPage : public juce::Component {
public:
    // Message thread.
    virtual void refresh() = 0;
    // The page's current page name ("browser", "community", ...).
    virtual juce::String pageName() const = 0;
    // The page's file browser answers a key.
    virtual bool browserKeyPressed(const juce::KeyPress& key) = 0;
    // The map's ranked list moves its selection by delta.
    virtual void mapRankedStepSelection(int delta) = 0;
    // True when the component is one of the page's ranked lists.
    virtual bool isRankedPane(const juce::Component* component) const = 0;
};

// The four pages, made in page order by the workspace.
struct PageFactory {
    std::function<std::unique_ptr<EditPage>()> makeEdit;
    std::function<std::unique_ptr<MixPage>()> makeMix;
    std::function<std::unique_ptr<MidiPage>()> makeMidi;
    std::function<std::unique_ptr<LibraryPage>()> makeLibrary;
};

// Empty pages that paint nothing and answer neutrally: not busy, lane 0, no panes.
// Message thread; allocates.
PageFactory standInPages();

}  // namespace kv6::ui::shell
