#include "ui/community/shares/MySharesModel.h"

#include "format/Result.h"
#include "ui/community/ShareService.h"
#include "ui/community/shares/MySharesTexts.h"

#include <algorithm>
#include <utility>

namespace kv6::ui::community::logic {

using Kind = CommunityStatus::Kind;

std::uint8_t listStateOf(const CommunityStatus& status) noexcept
{
    switch (status.kind) {
    case Kind::Ok: return 1;
    case Kind::Offline:
    case Kind::Cancelled: return 2;
    case Kind::Unavailable: return 3;
    case Kind::SignIn: return 4;
    default: return 6;
    }
}

CommunityStatus notWiredStatus()
{
    return CommunityStatus::make(Kind::Unavailable, 404, core::store::community::kCommunityNotAvailable);
}

bool shareHasLiveVersion(const MineShare& share) noexcept
{
    return share.kit.version != 0
           && (share.state == ShareState::Processing || share.state == ShareState::Live
               || share.state == ShareState::Refused);
}

std::vector<MySharesModel::Fetch> MySharesModel::planFetches(bool canFetchMine)
{
    std::vector<Fetch> out;
    if (canFetchMine && !mineLoaded && !mineInFlight && !mineAutoAsked) {
        mineAutoAsked = true;
        mineWanted = true;
    }
    if (mineWanted && !mineInFlight) {
        mineWanted = false;
        mineInFlight = true;
        ++mineSeq;
        out.push_back({0, 1, mineSeq});
    }
    const auto plan = [&out](AccountListState& list, std::int32_t& wanted, std::uint8_t kind) {
        if (wanted == 0 || list.inFlight)
            return;
        list.inFlight = true;
        list.requestedPage = wanted;
        wanted = 0;
        ++list.seq;
        out.push_back({kind, list.requestedPage, list.seq});
    };
    plan(got, gotPageWanted, 1);
    plan(liked, likedPageWanted, 2);
    return out;
}

bool MySharesModel::applyMine(std::uint64_t seq, const CommunityStatus& status,
                              core::store::community::MineAnswer answer)
{
    if (seq != mineSeq)
        return false;
    mineInFlight = false;
    if (!status.ok()) {
        mineResult = listStateOf(status);
        // A failed reload keeps the last list on screen.
        mineState = mineLoaded ? 1 : mineResult;
        return true;
    }
    handle = std::move(answer.handle);
    rows = std::move(answer.shares);
    collections = std::move(answer.collections);
    unreadableRows = static_cast<std::int32_t>(std::min<std::uint32_t>(answer.skipped, 0x7fffffff));
    mineLoaded = true;
    mineState = mineResult = 1;
    if (!handleEditing) {
        handleText = handle;
        handleState = handle.empty() ? 1 : 2;
        handleNeeded = handle.empty();
        if (!handle.empty())
            handleProblem.clear();
    }
    for (auto it = expanded.begin(); it != expanded.end();)
        it = collection(*it) == nullptr ? expanded.erase(it) : std::next(it);
    if (pendingUnshare && !canActOn(pendingUnshare->isCollection ? 1 : 0, pendingUnshare->id))
        pendingUnshare.reset();
    if (pendingDelete && !deleteBusy
        && (pendingDelete->isCollection ? collection(pendingDelete->id) == nullptr : share(pendingDelete->id) == nullptr))
        pendingDelete.reset();
    return true;
}

bool MySharesModel::applyAccountList(std::uint8_t kind, std::uint64_t seq, const CommunityStatus& status,
                                     core::store::community::AccountListPage page)
{
    AccountListState& list = kind == 1 ? got : liked;
    if (seq != list.seq)
        return false;
    list.inFlight = false;
    if (!status.ok()) {
        list.result = listStateOf(status);
        if (!list.loaded)
            list.state = list.result;
        return true;
    }
    list.state = list.result = 1;
    list.loaded = true;
    list.total = page.total;
    if (list.requestedPage < 2)
        list.items.clear();
    std::set<std::string> known;
    for (const auto& item : list.items)
        known.insert(item.kit.id);
    const std::size_t brought = page.items.size();
    for (auto& item : page.items)
        if (known.insert(item.kit.id).second)
            list.items.push_back(std::move(item));
    list.page = list.requestedPage;
    const std::uint64_t perPage = page.perPage == 0 ? 40 : page.perPage;
    list.atEnd = brought < perPage || list.items.size() >= list.total;
    return true;
}

const MineShare* MySharesModel::share(const std::string& id) const
{
    for (const auto& s : rows)
        if (s.kit.id == id)
            return &s;
    return nullptr;
}

const CollectionItem* MySharesModel::collection(const std::string& id) const
{
    for (const auto& c : collections)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::vector<const MineShare*> MySharesModel::members(const std::string& collectionId) const
{
    std::vector<const MineShare*> out;
    if (collectionId.empty())
        return out;
    for (const auto& s : rows)
        if (s.kit.collectionId == collectionId)
            out.push_back(&s);
    return out;
}

const AccountListState* MySharesModel::listOf(int which) const
{
    return which == 1 ? &got : which == 2 ? &liked : nullptr;
}

bool MySharesModel::canActOn(std::uint8_t kind, const std::string& id) const
{
    if (kind == 1) {
        const auto* c = collection(id);
        return c != nullptr && c->status == "open";
    }
    const auto* s = share(id);
    return s != nullptr && s->state != ShareState::Unshared && s->state != ShareState::Removed;
}

std::string MySharesModel::tabCaption(int which) const
{
    static constexpr const char* kNames[] = {"SHARED", "GOT", "LIKED"};
    if (which < 0 || which > 2)
        return {};
    std::string caption = kNames[which];
    if (which == 0 && mineLoaded)
        caption += " \xC2\xB7 " + thousands(rows.size());
    else if (const auto* list = listOf(which); list != nullptr && list->loaded)
        caption += " \xC2\xB7 " + thousands(list->total);
    return caption;
}

void MySharesModel::toggleCollection(const std::string& id)
{
    if (collection(id) == nullptr)
        return;
    if (!expanded.erase(id))
        expanded.insert(id);
}

void MySharesModel::cancelHandleEdit()
{
    handleEditing = false;
    if (handleState == 2) {
        handleNeeded = false;
        handleProblem.clear();
    }
    if (!handle.empty()) {
        handleText = handle;
        handleState = 2;
        handleNeeded = false;
        handleProblem.clear();
    } else {
        handleText.clear();
        handleState = 1;
        handleNeeded = true;
    }
}

bool MySharesModel::applyHandleAnswer(const CommunityStatus& status, const std::string& saved)
{
    handleSaving = false;
    if (!status.ok()) {
        handleProblem = status.kind == Kind::Unavailable ? std::string(kHandleSaveUnavailableText)
                                                         : handleSaveErrorText(status);
        return false;
    }
    handle = saved;
    handleState = saved.empty() ? 1 : 2;
    handleNeeded = saved.empty();
    handleProblem.clear();
    if (saved.empty())
        handleText.clear();
    for (auto& s : rows)
        s.kit.handle = saved;
    for (auto& c : collections)
        c.handle = saved;
    handleEditing = false;
    handleLocalProblem.clear();
    return true;
}

namespace {

bool sharePending(const MineShare& s) noexcept
{
    return s.state == ShareState::Processing || s.state == ShareState::Unknown;
}

}  // namespace

RowMenuEnabled rowMenuEnabled(const MySharesModel& model, const MySharesModel::Row& row)
{
    RowMenuEnabled out;
    if (row.kind == 1) {
        if (row.index >= model.collections.size())
            return out;
        const auto& c = model.collections[row.index];
        out.view = c.status == "open" && c.liveCount != 0;
        out.unshare = c.status == "open";
        out.remove = true;
        for (const auto* m : model.members(c.id))
            if (sharePending(*m))
                out.remove = false;
        return out;
    }
    if (row.index >= model.rows.size())
        return out;
    const auto& s = model.rows[row.index];
    out.view = shareHasLiveVersion(s);
    out.unshare = s.state != ShareState::Unshared && s.state != ShareState::Removed;
    out.remove = !sharePending(s);
    return out;
}

bool MySharesModel::chooseUnshare(bool isCollection, const std::string& id)
{
    if (unshareBusy || pendingDelete)
        return false;
    if (isCollection) {
        const auto* c = collection(id);
        if (c == nullptr || c->status != "open")
            return false;
        std::uint64_t still = 0;
        for (const auto* m : members(id))
            if (m->state != ShareState::Unshared && m->state != ShareState::Removed)
                ++still;
        pendingUnshare = PendingUnshare{true, id, c->name, still};
    } else {
        const auto* s = share(id);
        if (s == nullptr || s->state == ShareState::Unshared || s->state == ShareState::Removed)
            return false;
        pendingUnshare = PendingUnshare{false, id, s->kit.name, 0};
    }
    unshareError.clear();
    return true;
}

bool MySharesModel::chooseDelete(bool isCollection, const std::string& id)
{
    if (deleteBusy || unshareBusy || pendingUnshare)
        return false;
    if (isCollection) {
        const auto* c = collection(id);
        if (c == nullptr)
            return false;
        const auto in = members(id);
        bool memberLive = false;
        for (const auto* m : in) {
            if (sharePending(*m))
                return false;
            memberLive = memberLive || shareHasLiveVersion(*m);
        }
        const bool wasLive = c->status == "open" && (c->liveCount != 0 || memberLive);
        pendingDelete = PendingDelete{true, id, c->name, in.size(), wasLive};
    } else {
        const auto* s = share(id);
        if (s == nullptr || sharePending(*s))
            return false;
        pendingDelete = PendingDelete{false, id, s->kit.name, 0, shareHasLiveVersion(*s)};
    }
    deleteError.clear();
    return true;
}

bool MySharesModel::cancelUnshare()
{
    if (unshareBusy || !pendingUnshare)
        return false;
    pendingUnshare.reset();
    return true;
}

bool MySharesModel::cancelDelete()
{
    if (deleteBusy || !pendingDelete)
        return false;
    pendingDelete.reset();
    return true;
}

std::optional<PendingUnshare> MySharesModel::beginUnshare()
{
    if (!pendingUnshare || unshareBusy)
        return std::nullopt;
    unshareBusy = true;
    unshareError.clear();
    return pendingUnshare;
}

std::optional<PendingDelete> MySharesModel::beginDelete()
{
    if (!pendingDelete || deleteBusy)
        return std::nullopt;
    deleteBusy = true;
    deleteError.clear();
    return pendingDelete;
}

void MySharesModel::applyUnshareAnswer(const PendingUnshare& target, const CommunityStatus& status)
{
    unshareBusy = false;
    const bool left = status.kind == Kind::Ok || status.kind == Kind::Removed;
    if (left) {
        const auto state = status.kind == Kind::Removed ? ShareState::Removed : ShareState::Unshared;
        if (target.isCollection) {
            for (auto& c : collections)
                if (c.id == target.id)
                    c.status = status.kind == Kind::Removed ? "removed" : "unshared";
            for (auto& s : rows)
                if (s.kit.collectionId == target.id && s.state != ShareState::Removed) {
                    s.state = state;
                    s.refusal.reset();
                }
        } else {
            for (auto& s : rows)
                if (s.kit.id == target.id) {
                    s.state = state;
                    s.refusal.reset();
                }
        }
    }
    if (left || status.kind == Kind::NotFound) {
        if (pendingUnshare && *pendingUnshare == target)
            pendingUnshare.reset();
        mineWanted = true;
        return;
    }
    switch (status.kind) {
    case Kind::Offline:
    case Kind::Cancelled:
        unshareError = "You\xE2\x80\x99re offline. Nothing was unshared. Try again when you\xE2\x80\x99re connected.";
        break;
    case Kind::Unavailable: unshareError = "The Community isn\xE2\x80\x99t available right now. Nothing was unshared."; break;
    case Kind::SignIn: unshareError = "Sign in to the Kolvaren store to unshare."; break;
    default:
        unshareError = core::withErrorCode(
            "The Community didn\xE2\x80\x99t unshare it. Try again later, or write to support.", 451);
        break;
    }
}

void MySharesModel::applyDeleteAnswer(const PendingDelete& target, const CommunityStatus& status)
{
    deleteBusy = false;
    const bool gone = status.kind == Kind::Ok
                      || (status.kind == Kind::NotFound
                          && (status.text == "unknown zem" || status.text == "unknown collection"));
    if (!gone) {
        switch (status.kind) {
        case Kind::Offline:
        case Kind::Cancelled:
            deleteError = "You\xE2\x80\x99re offline. Nothing was deleted. Try again when you\xE2\x80\x99re connected.";
            break;
        case Kind::Unavailable: deleteError = "The Community isn\xE2\x80\x99t available right now. Nothing was deleted."; break;
        case Kind::SignIn: deleteError = "Sign in to the Kolvaren store to delete it."; break;
        case Kind::Processing:
            deleteError = target.isCollection
                              ? "A ZEM in it is still being shared. Try again when it\xE2\x80\x99s done."
                              : "It\xE2\x80\x99s still being shared. Try again when it\xE2\x80\x99s done.";
            mineWanted = true;
            break;
        default:
            deleteError = core::withErrorCode(
                "The Community didn\xE2\x80\x99t delete it. Try again later, or write to support.", 452);
            break;
        }
        return;
    }
    std::string collectionId = target.id;
    if (!target.isCollection) {
        const auto* s = share(target.id);
        collectionId = s != nullptr ? s->kit.collectionId : std::string{};
    }
    std::erase_if(rows, [&](const MineShare& s) {
        return target.isCollection ? s.kit.collectionId == target.id : s.kit.id == target.id;
    });
    if (!collectionId.empty() && (target.isCollection || members(collectionId).empty())) {
        std::erase_if(collections, [&](const CollectionItem& c) { return c.id == collectionId; });
        expanded.erase(collectionId);
    }
    if (pendingUnshare) {
        bool stillOpen = false;
        if (pendingUnshare->isCollection) {
            const auto* c = collection(pendingUnshare->id);
            stillOpen = c != nullptr && c->status == "open";
        } else {
            const auto* s = share(pendingUnshare->id);
            stillOpen = s != nullptr && s->state != ShareState::Removed && s->state != ShareState::Unshared;
        }
        if (!stillOpen)
            pendingUnshare.reset();
    }
    if (pendingDelete && *pendingDelete == target)
        pendingDelete.reset();
    mineWanted = true;
}

}  // namespace kv6::ui::community::logic
