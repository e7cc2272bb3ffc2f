#pragma once
// The library panes of the edit page's sample pane: the ranked match list (paged and
// flat, its search field shown) and the similarity map over the pane's match model,
// the browse map over its browse model, the browse search field,
// the file browser over the pane's browse folder, the favourites-only chip, and the
// auto-preview and heatmap switches. The sample pane places and binds them
// (attachLibrary); the set is one reference-counted object so that whoever attaches it
// can keep it alive exactly as long as the pane. Message thread only.
#include "ui/edit/samples/SamplePane.h"
#include "ui/library/browser/FileBrowserPane.h"
#include "ui/library/panes/LibSearchBox.h"
#include "ui/library/panes/LibraryChips.h"
#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/RankedMatchPane.h"
#include "ui/library/panes/SimilarityMapPane.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace kv6::ui::library {

class SamplePaneParts : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SamplePaneParts>;

    // Builds the panes over the pane's own two list models. Allocates.
    explicit SamplePaneParts(edit::SamplePane& pane);
    ~SamplePaneParts() override;

    panes::RankedPane rankedList;
    panes::MapPane matchMap, browseMap;
    LibSearchBox browseSearch;
    FileBrowserPane fileBrowser;
    // The favourites-only chip, a heart (the pane flips the filter and lights it).
    std::unique_ptr<widgets::K6Chip> favourites;
    SpeakerToggle autoPreview{"Auto preview", false};
    HeatmapToggle heatmap{"Sample heatmap", true};

    // What the pane attaches; libraryFolders is the caller's to fill.
    edit::SamplePane::Library parts();

    // Lists the library's model in the ranked list and draws it on the match map (null:
    // the pane's match model's rows again). The model follows the pane's lane, category,
    // favourites switch, view and the map's lasso; the list's and the map's selection and
    // the list's search go back to the match model, and a dot's menu is the menu of its
    // file's row in the list. Not owned; detach before the model goes.
    void attachLibrary(LibraryViewModel* model);

    // Draws the browse map's dots from the pane's map model (null: the browse list
    // model's rows again). The model follows the pane's lane and category; its changes
    // repaint the map. Not owned; the parts let go of it when they go.
    void attachMapModel(LibraryViewModel* model);

    // The list position of the first listed row of a map dot's file (the dot is the
    // library model's visible row), -1 when the list does not show it or lists no library
    // model. Message thread.
    int listedRowOfDot(int visibleIndex) const;

private:
    // Selects the dot's row in the list and opens its menu there (nothing when unlisted).
    void showDotMenu(int visibleIndex, juce::Point<int> screen);
    // The pane's state into the library's model, refreshed when it changed.
    void followMatchModel();
    // A search or favourites switch the model took from its partner (the LIBRARY page's
    // list) into the pane's match model, its field and its heart.
    void followLibraryModel();
    // The library model's selection and search into the match model.
    void tellMatchModel();
    edit::IndexListModel& match;
    std::string followedPath;
    // A lasso is narrowing the match model's rows: its selected index may name another row
    // for a moment.
    bool narrowing = false;
    std::weak_ptr<const bool> libraryAlive, mapModelAlive;
    bool shownMapEnabled = true;
    // The pane's lane and category into the map model, refreshed when they changed.
    void followIntoMapModel();
    // Lets go of the map model (its callback too while it lives).
    void detachMapModel();
};

}  // namespace kv6::ui::library
