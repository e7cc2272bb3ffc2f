#pragma once
// What the editor's library hooks reach of the library page and the sample pane: the
// library view's reference kit, the ranked pane's row lookup and query, the map pane's
// community controls, and the feeds' sources (the file browser is its own pane). The
// views themselves come with the library page; these are the members the hooks read
// and call. Every member is used on the message thread.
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

class FileBrowserPane;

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
