#pragma once
// The My Shares page's headless model: the user's shares, collections and handle, the GOT
// and LIKED lists, which requests are due, how each answer applies, and the pending
// unshare and delete. A plain value; message thread only.
#include "services/community/CommunityBackend.h"
#include "ui/community/CommunityHooks.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::community::logic {

using MineShare = core::store::community::MyShare;
using core::store::community::CollectionItem;
using core::store::community::CommunityStatus;
using core::store::community::ShareState;

// List states: 0 nothing yet, 1 loaded, 2 offline, 3 service not available, 4 sign-in
// needed, 6 failed.
std::uint8_t listStateOf(const CommunityStatus& status) noexcept;

// The status an action gets at once when its hook is not wired: kind Unavailable, code 404.
CommunityStatus notWiredStatus();

struct AccountListState {
    std::vector<core::store::community::AccountListRow> items;  // no repeated ids
    std::uint64_t total = 0;
    std::uint64_t seq = 0;
    std::int32_t page = 0;
    std::int32_t requestedPage = 0;
    bool loaded = false, inFlight = false, atEnd = false;
    std::uint8_t state = 0, result = 0;
};

struct PendingUnshare {
    bool isCollection = false;
    std::string id, name;
    std::uint64_t count = 0;  // the collection's shares still shared; 0 for a share
    bool operator==(const PendingUnshare&) const = default;
};

struct PendingDelete {
    bool isCollection = false;
    std::string id, name;
    std::uint64_t count = 0;  // the collection's shares; 0 for a share
    bool wasLive = false;     // it can still be found in the Community
    bool operator==(const PendingDelete&) const = default;
};

struct MySharesModel {
    struct Fetch {
        std::uint8_t kind = 0;  // 0 mine, 1 got, 2 liked
        std::int32_t page = 1;
        std::uint64_t seq = 0;
    };
    // One entry of the SHARED tab: 0 a share, 1 a collection, 2 a share listed under its
    // open collection; the index is into `rows` (0, 2) or `collections` (1).
    struct Row {
        std::uint8_t kind = 0;
        std::size_t index = 0;
    };

    std::uint64_t clockSeconds = 0;
    std::map<std::string, std::uint64_t> gotTimes;
    std::map<std::string, DownloadView> downloadViews;
    std::map<std::string, std::uint64_t> installedVersions;  // kits of GOT and LIKED the library holds
    bool signedIn = false;
    std::uint8_t tab = 0;  // 0 SHARED, 1 GOT, 2 LIKED
    std::string handle;
    std::vector<MineShare> rows;
    std::vector<CollectionItem> collections;
    std::int32_t unreadableRows = 0;
    bool mineLoaded = false;
    bool mineWanted = false, mineInFlight = false;
    std::uint64_t mineSeq = 0;
    bool mineAutoAsked = false;
    std::uint8_t mineState = 0, mineResult = 0;
    std::set<std::string> expanded;

    std::uint8_t handleState = 0;  // 0 not answered yet, 1 no handle yet, 2 handle set
    std::string handleText;         // the text being edited
    std::string handleProblem;      // the server's message about the last save
    std::string handleLocalProblem; // the check's message about the typed handle
    bool handleNeeded = false;
    bool handleEditing = false;
    bool handleSaving = false;

    std::optional<PendingUnshare> pendingUnshare;
    bool unshareBusy = false;
    std::string unshareError;
    std::optional<PendingDelete> pendingDelete;
    bool deleteBusy = false;
    std::string deleteError;

    AccountListState got, liked;
    std::int32_t gotPageWanted = 0, likedPageWanted = 0;

    // The requests due now, in their order; `canFetchMine` says the fetchMine hook is set.
    std::vector<Fetch> planFetches(bool canFetchMine);
    // An answer to the mine request `seq`; older sequences are dropped. True when applied.
    bool applyMine(std::uint64_t seq, const CommunityStatus& status, core::store::community::MineAnswer answer);
    // An answer to a GOT (kind 1) or LIKED (else) page. True when applied.
    bool applyAccountList(std::uint8_t kind, std::uint64_t seq, const CommunityStatus& status,
                          core::store::community::AccountListPage page);

    // Kind 1: a collection with the id whose status is "open"; kind 0: a share with the id
    // that is neither unshared nor removed.
    bool canActOn(std::uint8_t kind, const std::string& id) const;
    // "SHARED", "GOT" or "LIKED", then " · " and the count once that list has loaded.
    std::string tabCaption(int tab) const;
    void toggleCollection(const std::string& id);
    // Leaves handle editing; the local problem text stays.
    void cancelHandleEdit();
    // The answer of a handle save (the mend: a handle save shares nothing, so the
    // unavailable text says only that). True on success.
    bool applyHandleAnswer(const CommunityStatus& status, const std::string& saved);

    const MineShare* share(const std::string& id) const;
    const CollectionItem* collection(const std::string& id) const;
    // The user's shares in the collection, in list order.
    std::vector<const MineShare*> members(const std::string& collectionId) const;
    // The list of a tab: `got` for 1, `liked` for 2, none else.
    const AccountListState* listOf(int tab) const;

    // The row menu's choices (ids 2 unshare, 3 delete): true when a pending record was written.
    bool chooseUnshare(bool isCollection, const std::string& id);
    bool chooseDelete(bool isCollection, const std::string& id);
    // A dialog's CANCEL: clears the pending action unless it is being sent.
    bool cancelUnshare();
    bool cancelDelete();
    // The confirm step: the target to send, or none when nothing is pending or it is
    // already being sent.
    std::optional<PendingUnshare> beginUnshare();
    std::optional<PendingDelete> beginDelete();
    void applyUnshareAnswer(const PendingUnshare& target, const CommunityStatus& status);
    void applyDeleteAnswer(const PendingDelete& target, const CommunityStatus& status);
};

// The row menu's three items for an entry: view, unshare, delete.
struct RowMenuEnabled {
    bool view = false, unshare = false, remove = false;
    bool any() const noexcept { return view || unshare || remove; }
};
RowMenuEnabled rowMenuEnabled(const MySharesModel& model, const MySharesModel::Row& row);

// Whether a share shows in the Community: a version, in state processing, live or refused.
bool shareHasLiveVersion(const MineShare& share) noexcept;

}  // namespace kv6::ui::community::logic
