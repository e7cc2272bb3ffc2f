#pragma once
// The LIBRARY page: MATCH shows the similarity map beside the ranked list of the
// followed lane's drum group, BROWSER a second map beside the file browser. Both modes
// share the search row (search field and the MATCH / BROWSER radio) under the header
// row (EDIT ZEM, NEW ZEM, auto preview). The page holds no library data: its two list
// models ask the editor's hooks for the index, the ranking, loads and previews.
// Message thread only.
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/IncludedLibraryBanner.h"
#include "ui/library/browser/FileBrowserPane.h"
#include "ui/library/panes/DetailCard.h"
#include "ui/library/panes/LibraryChips.h"
#include "ui/library/panes/LibSearchBox.h"
#include "ui/library/panes/LibViewRadio.h"
#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/RankedMatchPane.h"
#include "ui/library/panes/SimilarityMapPane.h"
#include "ui/shell/Pages.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Chip.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace kv6::ui::library {

class LibraryPageView final : public shell::LibraryPage {
public:
    // Builds the panes; the page follows lane 1 (snare) until told otherwise. Allocates.
    LibraryPageView();
    ~LibraryPageView() override;

    edit::IndexListModel mainModel, secondModel;
    panes::RankedPane rankedPane{mainModel};
    panes::MapPane mainMap{mainModel}, browseMap{secondModel};
    FileBrowserPane fileBrowser;
    LibSearchBox searchBox;
    LibViewRadio viewRadio;
    SpeakerToggle autoPreview{"Library auto preview", false};
    widgets::K6Button editZem{"EDIT ZEM"}, newZem{"NEW ZEM"};
    // Opens the store over the page (the shell's openStore), beside the view radio.
    widgets::K6Chip storeChip{juce::String::fromUTF8("STORE \xe2\x96\xb8")};
    // One chip per lane at the header's left, in Kit mode only (the shell shows them):
    // a click follows that lane and hands it to laneSync.
    StemChips stemChips;
    // MATCH's drum group above the ranked list, and its favourites-only chip.
    widgets::K6SegmentGroup categoryGroup{{"KICK", "SNARE", "TOMS", "CYMBALS"}, 2, "Library category"};
    std::unique_ptr<widgets::K6Chip> favoritesChip;
    // MATCH's six tag chips of the followed lane's drum type, in the search row: each
    // narrows the ranked list to the kits with its tag (the library's filter bits of the
    // type's slot); shown while the library is attached.
    std::array<std::unique_ptr<widgets::K6Chip>, 6> tagChips;
    // A slot's filter bits changed (the user's chip, or a load that cleared them): the
    // editor stores them under "ui.library.chips." and the type's word.
    std::function<void(int drumType, std::uint32_t bits)> onChipsChanged;
    // Stores the main map's heatmap switch before the shell hears of it (onHeatmapChanged).
    std::function<void(bool on)> storeHeatmap;
    bool compactLayout = false;
    // The note card of a finished share, given by the editor's community wiring; it sits
    // above the header while `liveNoteHasContent` says it holds a note.
    std::unique_ptr<juce::Component> liveNote;
    std::function<bool()> liveNoteHasContent;
    // Adopts the card as a hidden child and lays out again. Message thread.
    void setLiveNote(std::unique_ptr<juce::Component> card, std::function<bool()> hasContent);
    // The included library's download and its controls, above the header while the
    // editor's sync shows it; after a setState that asks for it the page lays out again.
    IncludedLibraryBanner includedBanner;
    // The import runner's progress, in the same banner below it while an import runs;
    // its STOP button calls onStopImport.
    IncludedLibraryBanner importBanner;
    std::function<void()> onStopImport;
    // The page offers the community (its community button shows).
    bool communityShown = false;
    // The Community page, shown in view mode "community" while it is offered; made by the
    // editor's community wiring. `shown` hears each show and hide (the owner starts and
    // stops the page), `search` the search field's text while the page shows.
    std::unique_ptr<juce::Component> communityPane;
    std::function<void(bool shown)> onCommunityPaneShown;
    std::function<void(const juce::String& text)> onCommunitySearch;
    // Adopts the page as a hidden child. Message thread.
    void setCommunityPane(std::unique_ptr<juce::Component> pane);
    // Whether the community page is the one shown now.
    bool communityInFront() const { return communityPaneShown; }

    // Set by the editor; empty hooks do nothing.
    // A browser file clicked or stepped to (preview) and opened with Return (load).
    std::function<void(const juce::File&)> onPreviewFile, onLoadFile;
    // EDIT ZEM and NEW ZEM call these, else the shell's editZem and newZem.
    std::function<void()> onImportRequested, onEditZemPressed, onNewZemPressed;
    // Stores the auto-preview switch before the shell hears of it (onAutoPreviewChanged).
    std::function<void(bool)> storeAutoPreview;
    // A row or file dragged out of the page (a press arms the drag, a click without
    // one then opens the file).
    std::function<void(const logic::ZemDrag&, juce::Component& source)> onDragEntry;
    // The kit a lane holds, ranked against.
    std::function<edit::SamplePane::LoadedZem(int lane)> loadedZemFor;
    // The folder the browser shows, as "ui.library.browsePath" keeps it (empty: the first
    // library folder); every folder change updates it and tells storeBrowsePath, except
    // the page's own placement of the browser, which is no choice of the user's.
    juce::String browsePath;
    std::function<void(const juce::String&)> storeBrowsePath;
    bool placingBrowser = false;
    // The stored page name ("map", "browser") and its store.
    std::function<juce::String()> storedPage;
    std::function<void(const juce::String&)> storePage;
    // The lane the page ranks for (the edit page's selected lane), read at each refresh.
    std::function<int()> laneToFollow;
    // The library folders, the first existing one is the browser's place.
    std::function<std::vector<juce::String>()> libraryFolders;
    // The community side, set by the editor: a community kit on the map auditioned or
    // opened (the followed lane), the map's community layer switched, an installed kit's
    // update started by its path, the pending community action run or its gate asked
    // again, and an agreed terms version noted.
    std::function<void(int lane, const ZemEntry& entry)> auditionMapZem, openMapZem;
    std::function<void(bool on)> onMapCommunityToggled;
    std::function<void(const std::string& path)> updateCommunityZem;
    std::function<void()> actOnPendingCommunity, recheckCommunityGate;
    std::function<void(int version)> noteTermsVersion;

    // MATCH's drum group chosen (0 kick, 1 snare, 2 toms, 3 cymbals; clamped): the main
    // list shows it; no lane is selected. Message thread.
    void chooseCategory(int index);
    // The favourites-only switch of the MATCH list. Message thread.
    void toggleFavouritesOnly();
    // A stem chip's lane (clamped to 0..5): both lists follow it and laneSync hears it.
    // Message thread.
    void chooseStem(int lane);

    // The library's model the ranked list runs on and the main map draws (the editor's
    // page list model; null: the list model's rows again). It becomes `models[0]`; its
    // refreshes bring the list and the map in line, the map's clicks, lasso and dot menu
    // act on it, and the page's search text and favourites-only switch reach it. Not
    // owned: detach (null) before it goes. Message thread.
    void attachLibrary(LibraryViewModel* model);
    LibraryViewModel* attachedLibrary() const { return rankedPane.library; }
    // Draws the browse map's dots from the page's map model (the editor's, fed without
    // lanes; null: the browse list model's rows again). It becomes `models[1]`; its
    // changes repaint the map. Not owned; the view lets go of it when it goes.
    void attachMapModel(LibraryViewModel* model);
    // The selected row's card (its name, LOAD and the favourite) over the foot of the
    // ranked column in MATCH, on the attached library's model; made and dropped with it.
    std::unique_ptr<DetailCard> detailCard;

    // Points both models at a lane (its drum group and its kit) and lists again.
    void followLane(int lane);
    int followedLane() const { return mainModel.lane; }
    // Pane visibility for the main model's view mode.
    void applyViewMode();
    // The browser's match column from the browse model's ranked rows: each scored file
    // its best percentage; a selected file the ranking did not reach -1 (none shown).
    void rebuildBrowserScores();
    // Points the browser at `browsePath` when it is a folder, else the first library folder.
    void placeBrowser();
    // The drum type whose tags the chips show: the attached library's class, else the
    // followed lane (filter slot 0..5).
    int tagSlot() const;
    // A tag chip's bit flipped in the library's filter bits of the tag slot; the ranked
    // list narrows and onChipsChanged hears the new bits. Message thread.
    void toggleTag(unsigned mask);
    // The main map's heatmap colouring and its switch (no onHeatmapChanged); the category
    // group lights in its group colours while it is off. Message thread.
    void setHeatmap(bool on);

    void refresh() override;
    juce::String pageName() const override;
    bool browserKeyPressed(const juce::KeyPress& key) override;
    void mapRankedStepSelection(int delta) override;
    bool isRankedPane(const juce::Component* component) const override;
    bool setImportProgress(const ImportProgress& state) override;
    void browseFolder(const juce::File& folder, bool remember) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The geometry the layout gives, for the page's tests.
    struct Geometry {
        juce::Rectangle<int> liveNote, banner, importBanner, header, searchRow, mainMap, rankedPane, browseMap, fileBrowser, category;
        juce::Rectangle<int> stems;  // empty outside Kit mode
        juce::Rectangle<int> community;  // the whole content area under the search row
        juce::Rectangle<int> detailCard;  // empty where the ranked column is too low for it
    };
    Geometry layoutFor(int width, int height) const;

private:
    bool isBrowser() const { return mainModel.viewMode == "browser"; }
    bool isCommunity() const { return mainModel.viewMode == "community" && communityPane != nullptr && communityShown; }
    bool communityPaneShown = false;
    edit::IndexListModel& searchModel() { return isBrowser() ? secondModel : mainModel; }
    void searchEdited(const juce::String& text);
    std::string selectedFile;  // the browser's selected file, empty none
    // Labels and states of the tag chips for the tag slot.
    void syncTagChips();
    bool tagChipsShown() const;
    std::weak_ptr<const bool> mapModelAlive;
    // A right click on a main-map dot (its visible index in the attached library): the
    // row is selected unless it is a store row, and the list's menu of it opens.
    void showDotMenu(int visibleIndex, juce::Point<int> screen);
    // The ranked list's close glyph: the map's lasso ends and every row is listed again.
    void clearLasso();
    // The attached library's search text and favourites-only switch (which the sample
    // pane's list shares through the model's partner) into the page's own list model, so
    // the search field and the Favorites chip show what the list lists; true when they
    // changed.
    bool followLibraryFilters();
};

}  // namespace kv6::ui::library
