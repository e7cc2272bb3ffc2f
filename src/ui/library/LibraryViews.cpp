/*
 * Words the favourites menu item by how much of the selection is already favourite, and gives a
 * browser pane and its partner the same location rows.
 */
#include "ui/library/LibraryViews.h"

namespace kv6::ui::library {

juce::String FileBrowserPane::favouritesMenuText(const std::vector<juce::File>& selection)
{
    const int n = static_cast<int>(selection.size());
    // With no counter set, none count as favourites: 2 of 3 reads Add, 3 of 3 Remove, and an empty
    // selection Remove, as 0 < 0 fails.
    const int favourites = favouritesOnly ? n : countFavourites ? countFavourites(selection) : 0;
    return favourites < n ? "Add to favorites" : "Remove from favorites";
}

void setLocationRows(FileBrowserPane& pane, const std::vector<LocationRow>& rows)
{
    pane.locationRows = rows;
    // Row order matters: the first row supplies the home path.
    pane.homePath = rows.empty() ? juce::String() : rows.front().path;
    pane.buildPlaces();
    if (FileBrowserPane* partner = pane.partner) {
        if (partner != &pane)
            partner->locationRows = rows;
        partner->homePath = pane.homePath;
        partner->buildPlaces();
        partner->repaintPane();
    }
    pane.repaintPane();
}

}  // namespace kv6::ui::library
