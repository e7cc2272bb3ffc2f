#pragma once
// The community browse pane's headless model: what the user looks at, what was loaded,
// which requests are due (takeFetches) and how each answer applies. A plain value;
// message thread only.
#include "services/community/CommunityBackend.h"
#include "ui/community/CommunityHooks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::community::logic {

// One request's state: 0 not requested, 1 loading, 2 loaded, 3 offline, 4 service not
// available, 5 failed.
enum RequestState : std::uint8_t { notRequested = 0, loading = 1, loaded = 2, offline = 3, notAvailable = 4, failed = 5 };
// The state a failed answer leaves: kinds Offline and Cancelled offline, Unavailable not
// available, every other failure failed. Any thread.
std::uint8_t stateOfFailure(const core::store::community::CommunityStatus& status) noexcept;

// The sort choices: the label the pane shows and the word sent; 0 is the best match.
inline constexpr int kSortCount = 12;
const char* sortLabel(int sort) noexcept;
const char* sortWord(int sort) noexcept;  // "trending" for 0 and anything out of range

struct ZemDetailEntry {
    core::store::community::CatalogItem item;
    std::string description;
    std::vector<core::store::community::ZemArticulation> articulations;
};

struct CommunityModel {
    struct Fetch {
        enum Kind : std::uint8_t { List = 0, TrendingRail = 1, CollectionsRail = 2, MatchSet = 3, Detail = 4,
                                   Collection = 5, ListCount = 6, TopMatches = 7 };
        std::uint8_t kind = List;
        core::store::community::CatalogQuery query;
        std::string id;
        std::string drumWord;
        std::int32_t descriptorVersion = 2;
        std::uint64_t seq = 0;
    };

    bool listLayout = false;
    std::uint8_t view = 0, previousView = 0;  // 0 browse, 1 one collection, 2 one kit's detail
    std::uint8_t drumFilter = 0;              // 0 none; 1 kick .. 6 other
    std::string searchText;
    std::uint8_t sort = 1;
    std::int32_t minDynamicGroups = 0, minRoundRobins = 0, minArticulations = 0;
    bool seeAll = false;
    bool matchEnabled = false;
    std::uint32_t recordedLane = 0;
    std::optional<RecordedDrum> recordedDrum;

    std::map<std::string, core::store::community::CatalogItem> itemStore;
    std::map<std::string, ZemDetailEntry> detailStore;
    std::set<std::string> detailsInFlight;

    std::uint64_t listGeneration = 0;
    std::uint8_t listState = 0;
    std::vector<std::string> listIds, shownIds;
    std::uint64_t listTotal = 0, listLoaded = 0;
    std::int32_t nextPage = 1;
    bool wantMore = false, replaceList = false;

    std::uint64_t trendingSeq = 0;
    std::uint8_t trendingState = 0;
    std::vector<std::string> trendingIds;
    std::uint64_t trendingTotal = 0;
    bool trendingLoaded = false;

    std::uint64_t collectionsSeq = 0;
    std::uint8_t collectionsState = 0;
    std::vector<core::store::community::CollectionItem> railCollections;

    std::uint64_t matchSeq = 0;
    std::uint8_t matchState = 0;
    std::optional<core::store::community::MatchSet> matchSet;
    std::vector<std::pair<std::string, double>> bestMatches;
    std::map<std::string, double> matchScores;
    std::set<std::string> knownMissing;
    std::vector<std::string> topIds;
    std::uint64_t topSeq = 0;
    std::uint8_t topState = 0;
    std::uint64_t bestIndex = 0, idsRequested = 0;
    std::uint8_t countState = 0;
    std::uint64_t countTotal = 0;

    std::string collectionId;
    std::uint64_t collectionSeq = 0;
    std::uint8_t collectionState = 0;
    core::store::community::CollectionItem collectionHeader;
    std::vector<std::string> collectionIds;

    // What the get buttons read, refreshed from the hooks by the pane's tick; the gets
    // asked for from the pages.
    bool signedIn = false;
    std::set<std::string> installedIds;
    std::map<std::string, DownloadView> downloads;
    std::set<std::string> requestedGets;
    // The search box's text not applied yet, when it is due (milliseconds) and whether
    // one waits.
    std::string searchInput;
    std::uint32_t searchDueMs = 0;
    bool searchPending = false;
    // The user's handle and the ids of their own shares.
    std::string handle;
    std::set<std::string> ownIds;

    std::string detailId;
    std::uint8_t detailState = 0;
    std::int32_t articulationRow = -1, secondRow = -1;
    // The kits the service refused as the user's own (an "own zem" answer to a like or a
    // rating).
    std::set<std::string> refusedOwnIds;

    // How near a matched kit's descriptor lies to the recorded drum (higher: nearer);
    // empty until the library's fingerprint scoring is given, and then nothing ranks.
    std::function<double(const RecordedDrum&, const std::array<float, 57>&)> matchScore;

    // The grid on Trending with no search, drum, minimum or see-all.
    bool isDefaultPage() const noexcept;
    // The catalogue query of the browse filters for one page.
    core::store::community::CatalogQuery makeCatalogQuery(std::int32_t page) const;
    // The requests due now, their states set to loading as they are planned.
    std::vector<Fetch> takeFetches();
    void openDetail(const std::string& id);
    // The collection's page; a collection already loaded under the id is kept, and a
    // rail row of the id fills the header before the answer.
    void openCollection(const std::string& id);
    // A new generation of browse results from page 1, nothing kept on screen.
    void restartBrowse();
    // Best match (0) only while a recorded drum is followed (false otherwise, nothing
    // changed); the results restart also for the current key.
    bool setSort(int key);
    // Section 0 dynamic groups, 1 round robins, else articulations; an equal value
    // changes nothing.
    void setFilter(int section, int value);

    // Each applies only when its sequence number (or id) is the current one.
    void applyCatalog(std::uint8_t kind, std::uint64_t seq, const core::store::community::CommunityStatus& status,
                      const core::store::community::CatalogPage& page);
    void applyMatchSet(std::uint64_t seq, const core::store::community::CommunityStatus& status,
                       core::store::community::MatchSet set);
    void applyDetail(const std::string& id, const core::store::community::CommunityStatus& status,
                     const core::store::community::ZemDetail& detail);
    void applyCollection(std::uint64_t seq, const core::store::community::CommunityStatus& status,
                         const core::store::community::CollectionPage& page);
    // Ranks the match set's kits against the recorded drum and restarts a best-match list
    // whose ranking changed.
    void rebuildMatches();
    // Stores a kit row: the old marks of the user survive a row that carries none.
    void storeItem(const core::store::community::CatalogItem& item);

private:
    void pickArticulationRow();
};

// Whether an item passes the best-match search: each of the first five words of the
// search (split at spaces, ASCII letters lowered) occurs in its name, handle, collection
// name or tags. Any thread.
bool matchesSearch(const core::store::community::CatalogItem& item, const std::string& search);

// Sends one planned fetch through the hooks; its answer is applied to the model that
// `model` still reaches, then `applied` runs. An empty hook answers at once with kind
// Unavailable, 404 and "This service is not available.". Message thread.
void issueFetch(const CommunityModel::Fetch& fetch, CommunityHooks& hooks, std::function<CommunityModel*()> model,
                std::function<void()> applied);

}  // namespace kv6::ui::community::logic
