#pragma once
// Community kits on the similarity map: the kits the community matched to a lane's
// drum, minus installed kits and kits the catalogue no longer knows, each with its
// catalogue details and a place within 100 map units of its drum class's centre.
// The community service fills the state on the message thread; this only reads it.
#include "analysis/physical/ClassModels.h"
#include "analysis/physical/ScoringResults.h"
#include "ui/shell/ZemEntry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv6::ui::library {

// What the community layer of the map reads of the community's answers.
struct CommunityMapState {
    struct MatchItem {
        std::string kitId;
        std::array<float, 57> descriptor{};
    };
    struct MatchSet {
        std::vector<MatchItem> items;
    };
    struct Slot {
        int requestState = 0;  // 0 not requested, 1 requested, 2 loaded, 3 failed
        std::optional<MatchSet> answer;
        bool refresh = false;        // a loaded set is to be fetched again
        bool keepOnFailure = false;  // the request in flight is a refresh
        bool distinct = false;       // the answer names each kit once
    };
    struct CatalogItem {
        std::string name;
        std::string authorHandle;
        std::string collectionName;  // empty: no collection
        std::string previewAddress;
    };
    struct Request {
        std::string matchSetId;
        int lane = 0;
    };
    bool enabled = false;
    std::vector<Request> requests;
    // Looked up once per candidate: hashed.
    std::unordered_map<std::string, Slot> matchSets;
    std::unordered_map<std::string, CatalogItem> catalogue;
    std::unordered_map<std::string, std::string> installed;  // id to file
    std::unordered_set<std::string> missingIds;
    bool catalogueNotFound = false;  // the service is not available: no more requests
    bool catalogueFailed = false;    // the catalogue step is paused until the next activation
    // The community step's bookkeeping: the layer shown, its activation, the one request
    // in flight and a generation raised whenever the entries may have changed.
    bool visible = false, active = false, revive = false;
    std::vector<std::string> pendingIds;
    std::uint64_t requestCounter = 0, inFlight = 0;
    std::uint8_t inFlightKind = 0;  // 0 match set, 1 catalogue
    std::string inFlightWord;
    std::uint64_t generation = 0;
    // Raises of `generation` that were catalogue answers naming no missing id, with the
    // ids they answered: such an answer changes those rows' texts and nothing else.
    std::uint64_t catalogueOnlyRaises = 0;
    std::vector<std::string> answeredIds;
};

// The centre of a lane's drum class on the map; (500, 260) outside 0..5. Any thread.
MapPoint classCentreOfLane(int lane) noexcept;

// The lane's community rows in request and item order, de-duplicated by kit id;
// placed only while the scoring result's map is ready. Any thread (the caller keeps
// the state still); allocates.
std::vector<ZemEntry> communityEntriesForLane(const CommunityMapState* state, const lib::Bpsr6* scoring, int lane,
                                              const physical::PooledModelRow& projection = physical::kPooledModel);

// Brings `rows` to what communityEntriesForLane gives, assigning only the rows that
// differ (after an answer most stay as they are); true when anything changed. Same
// thread rule as communityEntriesForLane; allocates only for changed rows.
// The catalogue texts of `ids` written into their rows, found through `rowOf` (the rows'
// positions by kit id); the rows stay where they are. True when a row changed. Same
// thread rule as communityEntriesForLane.
bool patchCommunityCatalogueRows(const CommunityMapState& state, const std::vector<std::string>& ids,
                                 const std::unordered_map<std::string, std::size_t>& rowOf, std::vector<ZemEntry>& rows);

bool updateCommunityEntriesForLane(const CommunityMapState* state, const lib::Bpsr6* scoring, int lane,
                                   std::vector<ZemEntry>& rows,
                                   const physical::PooledModelRow& projection = physical::kPooledModel);

}  // namespace kv6::ui::library
