#pragma once
// What the editor's library hooks reach of the library page and the sample pane: the
// library view's reference kit, the ranked pane's row lookup and query, the file
// browser's places and favourites hooks, the map pane's community controls, and the
// feeds' sources. The views themselves come with the library page; these are the
// members the hooks read and call. Every member is used on the message thread.
#include "analysis/physical/ScoringResults.h"
#include "format/Bytes.h"
#include "library/core/Favorites.h"
#include "library/core/IndexSnapshot.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ZemEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::library {

class LibraryViewModel;

// The kit the library ranks against: a lane's loaded kit.
struct ReferenceKit {
    int lane = 0;
    std::string path;
    int articulations = 0;
    bool hasArticulations = false;
    std::string text, secondText;
    std::optional<fmt::Hash16> digest;
    bool operator==(const ReferenceKit&) const = default;
};

// The ranked list pane.
class RankedPane {
public:
    virtual ~RankedPane() = default;
    struct Lookup {
        bool found = false;
        int group = 0;
    };
    // The view model's row of a kit: found, and the row's lane field.
    virtual Lookup lookupRow(int lane, const std::string& path, int articulations, bool hasArticulations,
                             const std::optional<fmt::Hash16>& digest) = 0;
    // Applies a query to the ranked list; nothing when unchanged.
    virtual void setQuery(const std::string& path, int articulations, bool hasArticulations,
                          const std::optional<fmt::Hash16>& digest, int flag) = 0;
};

// One library place of a file browser.
struct LocationRow {
    juce::String label, path;
    bool available = true;
    bool operator==(const LocationRow&) const = default;
};

class FileBrowserPane {
public:
    virtual ~FileBrowserPane() = default;
    std::vector<LocationRow> locationRows;
    juce::String homePath;
    FileBrowserPane* partner = nullptr;
    bool favouritesOnly = false;
    // The favourites hooks the editor installs.
    std::function<int(const std::vector<juce::File>&)> countFavourites;
    std::function<void(const std::vector<juce::File>&)> addFavourites, removeFavourites;
    std::function<std::vector<juce::File>()> listFavourites;
    std::function<void(const juce::String&)> onFolderChanged;

    virtual void refreshList() = 0;
    virtual void buildPlaces() = 0;
    virtual void repaintPane() = 0;
    // Shows and selects the file.
    virtual void revealFile(const juce::String& path) = 0;
    // The offered context-menu action for a selection of n files: "Add to favorites"
    // while fewer than all of them are favourites, else "Remove from favorites".
    juce::String favouritesMenuText(const std::vector<juce::File>& selection);
};

// Replaces the pane's places and home path, rebuilds them, and carries them to its
// partner pane. Message thread.
void setLocationRows(FileBrowserPane& pane, const std::vector<LocationRow>& rows);

class MapPane {
public:
    virtual ~MapPane() = default;
    // Forgets the hover, the selection and the hover name, and repaints.
    virtual void forgetHover() = 0;
    virtual void syncCommunityControls() = 0;
    virtual void setCommunityButtonShown(bool shown) = 0;
};

// The library page's view: its reference kit and listing filter.
class LibraryView {
public:
    virtual ~LibraryView() = default;
    LibraryViewModel* model = nullptr;
    RankedPane* rankedPane = nullptr;
    FileBrowserPane* browser = nullptr;
    std::optional<ReferenceKit> currentReference, previousReference, laneReference;
    bool previousReferenceSet = false;
    std::string searchText;
    bool alternateQuery = false;
    bool referenceChanged = false;
    bool rowsNeedLayout = false;
    // The listing filter and the paths its source lists.
    bool listingFilter = false;
    std::function<std::vector<std::string>()> listingPaths;
    // The change listener, or a pending mark while notifications are held.
    bool holdNotifications = false;
    bool notificationPending = false;
    std::function<void()> onChange;
    void notifyChange()
    {
        if (holdNotifications)
            notificationPending = true;
        else if (onChange)
            onChange();
    }
    virtual void refresh() = 0;
    virtual void syncCommunityFromSettings() = 0;
};

// The providers a library feed reads; an unset member is a source not available.
struct FeedSources {
    std::function<lib::IndexSnapshot()> snapshot;
    std::function<bool()> scoringStarted;
    std::function<void()> unused2;
    std::function<lib::FavEntry(const fmt::Hash16&)> favourite;
    std::function<std::shared_ptr<const std::vector<fmt::Hash16>>()> favouriteIds;
    std::function<std::string(int lane)> lanePath;
    std::function<std::uint64_t(int lane)> laneArticulations;
    std::function<void()> unused7;
    std::function<std::shared_ptr<const lib::Bpsr6>()> scoring;
    std::function<std::shared_ptr<const lib::Psr6>(int lane)> laneScores;
    std::function<void()> unused10;
    std::function<std::vector<ZemEntry>(int lane)> communityEntries;
};

}  // namespace kv6::ui::library
