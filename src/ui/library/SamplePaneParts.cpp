#include "ui/library/SamplePaneParts.h"

namespace kv6::ui::library {

SamplePaneParts::SamplePaneParts(edit::SamplePane& pane)
    : rankedList(*pane.matchModel), matchMap(*pane.matchModel), browseMap(*pane.browseModel),
      favourites(makeFavoritesButton())
{
    favourites->isGlyph = true;
    favourites->iconKind = 4;  // the heart
    favourites->cornerStyle = 1;
    // A browse dot shows its file in the browser; it loads nothing.
    browseMap.loadsOnClick = false;
    rankedList.paged = true;
    rankedList.flat = true;
    rankedList.topPad = 0;
    rankedList.dragOut.startDrag = [this](const logic::ZemDrag& drag, juce::Component* source) {
        if (rankedList.onDragEntry && source != nullptr)
            rankedList.onDragEntry(drag, *source);
    };
    rankedList.onUserChange = [this] {
        if (rankedList.onChanged)
            rankedList.onChanged();
    };
    browseSearch.setPlaceholder("Search this folder");
    fileBrowser.compact = true;
    fileBrowser.bare = true;
}

SamplePaneParts::~SamplePaneParts() = default;

edit::SamplePane::Library SamplePaneParts::parts()
{
    edit::SamplePane::Library l;
    l.rankedList = &rankedList;
    l.matchMap = &matchMap;
    l.browseMap = &browseMap;
    l.searchBox = &browseSearch;
    l.fileBrowser = &fileBrowser;
    l.favourites = favourites.get();
    l.autoPreview = &autoPreview;
    l.heatmap = &heatmap;
    return l;
}

}  // namespace kv6::ui::library
