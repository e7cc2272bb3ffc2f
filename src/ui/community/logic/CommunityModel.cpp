/*
 * Holds the state of the community pages and decides which requests they need, without doing any
 * transfer itself. takeFetches looks at the current view and its load states, marks what it hands
 * out as loading, and issueFetch runs those requests through the hooks and feeds the answers to
 * the apply methods. Most requests carry a sequence number, and an answer whose number is no
 * longer current is dropped. Lists come in two ways: server sorts are read page by page, while
 * best match ranks a match set locally and asks for the kits by id in batches. Kits from all
 * answers meet in itemStore, and the lists hold ids into it.
 */
#include "ui/community/logic/CommunityModel.h"

#include "ui/community/logic/ShareRules.h"

#include <algorithm>

namespace kv6::ui::community::logic {

namespace cs = core::store::community;
using Kind = cs::CommunityStatus::Kind;

namespace {

// The position in this table is the sort key itself: 0 is tested throughout as best match and 1 as
// the default page's order, so those two must stay in place.
constexpr const char* kSorts[kSortCount][2] = {
    {"Best match", "trending"},       {"Trending", "trending"},       {"Newest", "newest"},
    {"Top rated", "top_rated"},       {"Most liked", "most_liked"},   {"Most gets", "most_gets"},
    {"Most dynamic groups", "most_dynamic"}, {"Most round robins", "most_rr"},
    {"Most articulations", "most_articulations"}, {"Most samples", "most_samples"},
    {"Smallest size", "smallest"},    {"Name A to Z", "name"},
};
constexpr const char* kFilterDrums[] = {"kick", "snare", "hh", "tom", "cymbal", "other"};
// Ride and crash both ask for cymbals.
constexpr const char* kLaneDrums[] = {"kick", "snare", "hh", "tom", "cymbal", "cymbal"};

// Changes ASCII letters alone; the bytes of other UTF-8 characters pass through, so accented
// capitals do not match their small forms.
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A kit that turns up on two pages, because the order shifted between requests, keeps its first
// place in the list.
void appendOnce(std::vector<std::string>& ids, const std::string& id)
{
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

cs::CatalogQuery railQuery(std::int32_t perPage, bool collections)
{
    cs::CatalogQuery q;
    q.sort = "trending";
    q.page = 1;
    q.perPage = static_cast<std::uint32_t>(perPage);
    q.group = collections ? 1 : 0;
    return q;
}

}  // namespace

// Does not look for success: the callers test ok() first. A cancelled request counts as offline.
std::uint8_t stateOfFailure(const cs::CommunityStatus& status) noexcept
{
    if (status.kind == Kind::Offline || status.kind == Kind::Cancelled)
        return offline;
    return status.kind == Kind::Unavailable ? notAvailable : failed;
}

const char* sortLabel(int sort) noexcept { return sort >= 0 && sort < kSortCount ? kSorts[sort][0] : kSorts[1][0]; }
const char* sortWord(int sort) noexcept { return sort >= 0 && sort < kSortCount ? kSorts[sort][1] : "trending"; }

bool matchesSearch(const cs::CatalogItem& item, const std::string& search)
{
    // The line breaks between the fields keep a search word from matching the end of one field
    // joined to the start of the next.
    std::string text = item.name + "\n" + item.handle + "\n" + item.collectionName;
    for (const std::string& tag : item.tags)
        text += "\n" + tag;
    text = lowered(std::move(text));
    const std::string words = lowered(search);
    int looked = 0;
    // Splits at spaces, skips empty pieces and looks at the first five words; later ones are
    // ignored. Each must occur somewhere as a part of the text, so "808  Kick" needs both "808"
    // and "kick", in either order. A search without words matches everything.
    for (std::size_t at = 0; at < words.size() && looked < 5;) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        if (end > at) {
            ++looked;
            if (text.find(words.substr(at, end - at)) == std::string::npos)
                return false;
        }
        at = end + 1;
    }
    return true;
}

bool CommunityModel::isDefaultPage() const noexcept
{
    return !listLayout && searchText.empty() && drumFilter == 0 && sort == 1 && minDynamicGroups == 0
           && minRoundRobins == 0 && minArticulations == 0 && !seeAll;
}

cs::CatalogQuery CommunityModel::makeCatalogQuery(std::int32_t page) const
{
    cs::CatalogQuery q;
    if (drumFilter >= 1 && drumFilter <= 6)
        q.drum = kFilterDrums[drumFilter - 1];
    q.q = searchText;
    q.sort = sortWord(sort);
    // Negative values are raised to 0 before the cast; -1 would otherwise become 4294967295 and
    // filter everything out.
    q.minDyn = static_cast<std::uint32_t>(std::max(0, minDynamicGroups));
    q.minRr = static_cast<std::uint32_t>(std::max(0, minRoundRobins));
    q.minArt = static_cast<std::uint32_t>(std::max(0, minArticulations));
    q.page = static_cast<std::uint32_t>(std::max(0, page));
    q.perPage = sort == 0 ? 100 : 40;
    return q;
}

// Calling this changes the model: a request that is handed out has its state set to loading and is
// not handed out again. The caller must therefore issue all of them, or the state stays at
// loading. Once an answer is applied, another call finds the follow-up requests.
std::vector<CommunityModel::Fetch> CommunityModel::takeFetches()
{
    std::vector<Fetch> out;
    if (view == 0) {
        const bool defaultPage = isDefaultPage();
        const bool bestWaiting = sort == 0 && matchState != loaded;
        // Best match cannot list anything without the match set, so a failure there becomes the
        // list's own state instead of leaving it waiting. The comparison relies on the failure
        // states being numbered from offline upwards.
        if (sort == 0 && listState == notRequested && matchState >= offline)
            listState = matchState;
        const bool moreRows = sort == 0 ? bestIndex < bestMatches.size() : listLoaded < listTotal;
        if (!defaultPage && !bestWaiting && (listState == notRequested || (listState == loaded && wantMore && moreRows))) {
            Fetch f;
            f.kind = Fetch::List;
            f.seq = listGeneration;
            if (sort != 0) {
                // nextPage moves on when the answer is applied, not here, so a page that failed is
                // the one asked for again after a retry.
                f.query = makeCatalogQuery(nextPage);
                listState = loading;
                wantMore = false;
                out.push_back(std::move(f));
            } else if (bestIndex >= bestMatches.size()) {
                // No ranked kit is left to ask for, so the list counts as loaded without a
                // request.
                listState = loaded;
            } else {
                const std::size_t end = std::min<std::size_t>(bestMatches.size(), bestIndex + 100);
                for (std::size_t i = bestIndex; i < end; ++i)
                    f.query.ids.push_back(bestMatches[i].first);
                f.query.page = 1;
                // Remembers how many ids went out, since the answer may hold fewer kits. With 250
                // matches the batches are 100, 100 and 50.
                idsRequested = f.query.ids.size();
                listState = loading;
                wantMore = false;
                out.push_back(std::move(f));
            }
        }
        // Best match filters the kits here as they arrive, so its total is not known from the
        // batches. One server query with the same filters and one row per page is sent just for
        // its total.
        const bool filtered = !searchText.empty() || minDynamicGroups != 0 || minRoundRobins != 0 || minArticulations != 0;
        if (sort == 0 && filtered && countState == notRequested) {
            Fetch f;
            f.kind = Fetch::ListCount;
            f.query = makeCatalogQuery(1);
            f.query.sort = "trending";
            f.query.perPage = 1;
            // Shares the list's generation, so a restart of the list outdates the running count as
            // well.
            f.seq = listGeneration;
            countState = loading;
            out.push_back(std::move(f));
        }
        if (!listLayout) {
            if (trendingState == notRequested) {
                Fetch f;
                f.kind = Fetch::TrendingRail;
                f.query = railQuery(8, false);
                f.seq = ++trendingSeq;
                trendingState = loading;
                out.push_back(std::move(f));
            }
            if (collectionsState == notRequested) {
                Fetch f;
                f.kind = Fetch::CollectionsRail;
                f.query = railQuery(40, true);
                f.seq = ++collectionsSeq;
                collectionsState = loading;
                out.push_back(std::move(f));
            }
        }
        if (matchEnabled && matchState == notRequested && (sort == 0 || defaultPage)) {
            Fetch f;
            f.kind = Fetch::MatchSet;
            f.drumWord = recordedLane <= 5 ? kLaneDrums[recordedLane] : "";
            f.descriptorVersion = 2;
            f.seq = matchSeq;
            matchState = loading;
            out.push_back(std::move(f));
        }
        if (defaultPage && matchState == loaded && topState == notRequested) {
            std::vector<std::string> wanted;
            int looked = 0;
            // Looks at the first four ranked kits not known to be missing and asks for those not
            // yet stored. With A to E ranked, A stored and C gone from the server, the first
            // request is B, C, D; the answer marks C missing and the next call asks for E. When
            // all four are stored nothing is requested.
            for (const auto& [id, score] : bestMatches) {
                if (knownMissing.count(id) != 0)
                    continue;
                if (looked++ == 4)
                    break;
                if (itemStore.count(id) == 0)
                    wanted.push_back(id);
            }
            if (!wanted.empty()) {
                Fetch f;
                f.kind = Fetch::TopMatches;
                f.query.ids = wanted;
                f.query.page = 1;
                topIds = std::move(wanted);
                f.seq = ++topSeq;
                topState = loading;
                out.push_back(std::move(f));
            }
        }
    } else if (view == 1) {
        if (collectionState == notRequested) {
            Fetch f;
            f.kind = Fetch::Collection;
            f.id = collectionId;
            f.seq = ++collectionSeq;
            collectionState = loading;
            out.push_back(std::move(f));
        }
    } else if (view == 2) {
        // Details are tracked by kit id instead of a sequence number. Going from kit A to B and
        // back while A is still loading sends no second request; the running one fills the page
        // when it arrives.
        if (detailState == notRequested && detailsInFlight.insert(detailId).second) {
            Fetch f;
            f.kind = Fetch::Detail;
            f.id = detailId;
            detailState = loading;
            out.push_back(std::move(f));
        }
    }
    return out;
}

// Keeps a row that is still valid for the stored detail, so a reload does not undo the user's
// choice. Otherwise it takes the articulation the kit's preview names, or the first one; -1 means
// there are none.
void CommunityModel::pickArticulationRow()
{
    const auto it = detailStore.find(detailId);
    if (it == detailStore.end())
        return;
    const auto& rows = it->second.articulations;
    if (articulationRow >= 0 && static_cast<std::size_t>(articulationRow) < rows.size())
        return;
    if (rows.empty()) {
        articulationRow = -1;
        return;
    }
    articulationRow = 0;
    if (const auto& preview = it->second.item.preview)
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].index == preview->art) {
                articulationRow = static_cast<std::int32_t>(i);
                break;
            }
}

void CommunityModel::openDetail(const std::string& id)
{
    // Stepping from one kit page to another keeps the earlier value: browse, kit A, kit B still
    // leads back to browse.
    if (view != 2)
        previousView = view;
    view = 2;
    if (detailId != id) {
        detailId = id;
        articulationRow = secondRow = -1;
    }
    // A detail fetched before is shown at once and not requested again.
    detailState = detailStore.count(id) != 0 ? loaded : notRequested;
    if (detailState == loaded)
        pickArticulationRow();
}

void CommunityModel::openCollection(const std::string& id)
{
    view = 1;
    if (id != collectionId) {
        collectionId = id;
        collectionHeader = {};
        collectionIds.clear();
        collectionState = notRequested;
    } else if (collectionState != loaded) {
        // Reopening the same collection keeps it if it was loaded; after a failure, or while still
        // loading, it is asked for afresh, and the new sequence number outdates the older answer.
        collectionState = notRequested;
    }
    // The rail's row serves as the header until the collection's own answer replaces it.
    for (const cs::CollectionItem& row : railCollections)
        if (row.id == id)
            collectionHeader = row;
}

void CommunityModel::restartBrowse()
{
    // Makes answers still under way for the old list and its count stale. The rails, the ranking
    // and the stored kits are kept, since none depends on the sort or the filters.
    ++listGeneration;
    listState = notRequested;
    replaceList = false;
    listIds.clear();
    shownIds.clear();
    listTotal = listLoaded = 0;
    nextPage = 1;
    wantMore = false;
    bestIndex = idsRequested = countTotal = 0;
    countState = notRequested;
}

bool CommunityModel::setSort(int key)
{
    if (key == 0) {
        if (!matchEnabled)
            return false;
        // Best match compares with the recorded drum, so the drum filter is moved to that drum's
        // kind. Lanes 4 and 5 both lead to "cymbal".
        drumFilter = static_cast<std::uint8_t>(drumFromWord(recordedLane <= 5 ? kLaneDrums[recordedLane] : ""));
        sort = 0;
    } else if (key > 0 && key < kSortCount) {
        sort = static_cast<std::uint8_t>(key);
    }
    restartBrowse();
    return true;
}

void CommunityModel::setFilter(int section, int value)
{
    std::int32_t& field = section == 0 ? minDynamicGroups : (section == 1 ? minRoundRobins : minArticulations);
    // Setting the same value again must not throw away the rows already loaded.
    if (field == value)
        return;
    field = value;
    restartBrowse();
}

void CommunityModel::storeItem(const cs::CatalogItem& item)
{
    if (item.id.empty())
        return;
    auto [it, added] = itemStore.try_emplace(item.id, item);
    if (added)
        return;
    // An answer may come without the viewer's marks. The ones held are moved out before the
    // assignment overwrites them and put back if the new item brings none; marks in the new item
    // win.
    std::optional<cs::ViewerMarks> marks = std::move(it->second.me);
    it->second = item;
    if (!it->second.me)
        it->second.me = std::move(marks);
}

void CommunityModel::applyCatalog(std::uint8_t kind, std::uint64_t seq, const cs::CommunityStatus& status,
                                  const cs::CatalogPage& page)
{
    // A page can mix kits and collections; this passes on the kits alone.
    const auto kits = [&page](auto each) {
        for (const cs::CatalogEntry& e : page.items)
            if (e.kind == cs::CatalogEntryKind::Kit)
                each(e.kit);
    };
    switch (kind) {
    case Fetch::List: {
        if (seq != listGeneration)
            return;
        if (!status.ok()) {
            listState = stateOfFailure(status);
            return;
        }
        listState = loaded;
        if (sort != 0) {
            // The old rows are dropped here, once the new page has arrived, so a failed request
            // leaves them in place.
            if (replaceList) {
                listIds.clear();
                replaceList = false;
            }
            listTotal = page.total;
            // Counts what the server went through, skipped entries included, not the rows kept.
            // Counting kept rows alone could leave listLoaded below the total for good and pages
            // would be requested without end.
            listLoaded += page.items.size() + page.skipped;
            // A page with nothing on it ends the paging even if the total promises more.
            if (page.items.empty() && page.skipped == 0)
                listLoaded = std::max(listLoaded, listTotal);
            ++nextPage;
            kits([this](const cs::CatalogItem& kit) {
                if (kit.id.empty())
                    return;
                storeItem(kit);
                appendOnce(listIds, kit.id);
            });
        } else {
            // Advances by the ids asked for, not by the kits returned, so an id the server no
            // longer knows is passed over instead of being requested again.
            bestIndex += idsRequested;
            idsRequested = 0;
            ++nextPage;
            kits([this](const cs::CatalogItem& kit) {
                // A request by ids carries no filters, so the minimums and the search are applied
                // to the answer here.
                if (kit.dynamicGroups < std::uint32_t(std::max(0, minDynamicGroups))
                    || kit.roundRobins < std::uint32_t(std::max(0, minRoundRobins))
                    || kit.articulations < std::uint32_t(std::max(0, minArticulations))
                    || (!searchText.empty() && !matchesSearch(kit, searchText)) || kit.id.empty())
                    return;
                storeItem(kit);
                appendOnce(listIds, kit.id);
            });
        }
        const bool moreRows = sort == 0 ? bestIndex < bestMatches.size() : listLoaded < listTotal;
        // Filtering can empty most of a batch: if 6 of 100 kits remain, the next takeFetches call
        // goes on to the following batch, until 40 rows are there or the ranking is used up.
        if (listIds.size() < 40 && moreRows)
            wantMore = true;
        shownIds = listIds;
        return;
    }
    case Fetch::TrendingRail:
        if (seq != trendingSeq)
            return;
        if (!status.ok()) {
            trendingState = stateOfFailure(status);
            return;
        }
        trendingState = loaded;
        trendingIds.clear();
        trendingTotal = page.total;
        trendingLoaded = true;
        kits([this](const cs::CatalogItem& kit) {
            if (kit.id.empty())
                return;
            storeItem(kit);
            trendingIds.push_back(kit.id);
        });
        return;
    case Fetch::CollectionsRail:
        if (seq != collectionsSeq)
            return;
        if (!status.ok()) {
            collectionsState = stateOfFailure(status);
            return;
        }
        collectionsState = loaded;
        railCollections.clear();
        // The query asks for 40 entries, but the rail keeps the first four collections among them.
        for (const cs::CatalogEntry& e : page.items)
            if (e.kind == cs::CatalogEntryKind::Collection && railCollections.size() < 4)
                railCollections.push_back(e.collection);
        return;
    case Fetch::ListCount:
        if (seq != listGeneration)
            return;
        if (!status.ok()) {
            countState = stateOfFailure(status);
            return;
        }
        countState = loaded;
        countTotal = page.total;
        return;
    case Fetch::TopMatches: {
        if (seq != topSeq)
            return;
        if (!status.ok()) {
            topState = stateOfFailure(status);
            return;
        }
        std::set<std::string> returned;
        kits([&](const cs::CatalogItem& kit) {
            storeItem(kit);
            returned.insert(kit.id);
        });
        // Ids that were asked for and did not come back are set aside, so the next kits in the
        // ranking can move up.
        for (const std::string& id : topIds)
            if (returned.count(id) == 0)
                knownMissing.insert(id);
        topIds.clear();
        // Back to not requested instead of loaded, so that takeFetches checks the first four again
        // and fills any gap.
        topState = notRequested;
        return;
    }
    default:
        return;
    }
}

void CommunityModel::applyMatchSet(std::uint64_t seq, const cs::CommunityStatus& status, cs::MatchSet set)
{
    if (seq != matchSeq)
        return;
    if (!status.ok()) {
        matchState = stateOfFailure(status);
        return;
    }
    matchState = loaded;
    matchSet = std::move(set);
    rebuildMatches();
}

void CommunityModel::rebuildMatches()
{
    std::vector<std::pair<std::string, double>> ranked;
    // Without a match set, a recorded drum or a scoring function the ranking is empty, which also
    // clears scores from an earlier recording.
    if (matchSet && recordedDrum && matchScore) {
        for (const cs::MatchSetItem& item : matchSet->items)
            ranked.emplace_back(item.id, matchScore(*recordedDrum, item.descriptor));
        // Equal scores keep the order of the match set, so the same input gives the same ranking
        // and the comparison below sees no false change.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    const bool changed = ranked != bestMatches;
    bestMatches = std::move(ranked);
    matchScores.clear();
    for (const auto& [id, score] : bestMatches)
        matchScores[id] = score;
    // The kits set aside belong to the old ranking. The raised topSeq also drops a top request
    // that is still running for it.
    knownMissing.clear();
    topIds.clear();
    ++topSeq;
    topState = notRequested;
    // Rows already loaded stay if the ranking came out the same. Before the first page the list is
    // restarted in any case, which also clears a failure it took over from the match set.
    if (sort == 0 && (changed || nextPage <= 1)) {
        ++listGeneration;
        listState = notRequested;
        listIds.clear();
        shownIds.clear();
        listTotal = listLoaded = countTotal = bestIndex = idsRequested = 0;
        nextPage = 1;
        wantMore = false;
        countState = notRequested;
    } else {
        shownIds = listIds;
    }
}

void CommunityModel::applyDetail(const std::string& id, const cs::CommunityStatus& status, const cs::ZemDetail& detail)
{
    // Released before the status is looked at; a failed kit would otherwise count as in flight and
    // could not be requested again.
    detailsInFlight.erase(id);
    const bool shown = view == 2 && detailId == id;
    if (!status.ok()) {
        if (shown)
            detailState = stateOfFailure(status);
        return;
    }
    // The detail is stored even if the user has moved on to another page, so opening that kit
    // later needs no request. Only the state and the chosen rows depend on the kit being the one
    // shown.
    storeItem(detail.kit);
    ZemDetailEntry& entry = detailStore[id];
    entry.item = detail.kit;
    entry.description = detail.description;
    entry.articulations = detail.articulations;
    if (shown) {
        detailState = loaded;
        pickArticulationRow();
        secondRow = -1;
    }
}

void CommunityModel::applyCollection(std::uint64_t seq, const cs::CommunityStatus& status,
                                     const cs::CollectionPage& page)
{
    if (seq != collectionSeq)
        return;
    if (!status.ok()) {
        collectionState = stateOfFailure(status);
        return;
    }
    collectionState = loaded;
    collectionHeader = page.collection;
    collectionIds.clear();
    for (const cs::CatalogItem& kit : page.kits) {
        storeItem(kit);
        collectionIds.push_back(kit.id);
    }
}

void issueFetch(const CommunityModel::Fetch& fetch, CommunityHooks& hooks, std::function<CommunityModel*()> model,
                std::function<void()> applied)
{
    using Fetch = CommunityModel::Fetch;
    // Stands in for the answer when a hook is not set. It is applied at once, so the state leaves
    // loading and the page can show its message.
    const cs::CommunityStatus missing = cs::CommunityStatus::make(Kind::Unavailable, 404, cs::kCommunityNotAvailable);
    // Applied to the model the pane still holds, then the pane repaints.
    const auto apply = [model, applied](auto change) {
        // The model is looked up when the answer arrives, not when the request is sent. If the
        // pane is gone by then, the getter gives null and the answer is dropped without a repaint.
        if (CommunityModel* m = model ? model() : nullptr) {
            change(*m);
            if (applied)
                applied();
        }
    };
    const std::uint8_t kind = fetch.kind;
    const std::uint64_t seq = fetch.seq;
    switch (kind) {
    case Fetch::MatchSet:
        if (!hooks.fetchMatchSet)
            return apply([&](CommunityModel& m) { m.applyMatchSet(seq, missing, {}); });
        hooks.fetchMatchSet(fetch.drumWord, static_cast<unsigned>(fetch.descriptorVersion),
                            [apply, seq](cs::CommunityStatus s, cs::MatchSet set) {
                                apply([&](CommunityModel& m) { m.applyMatchSet(seq, s, std::move(set)); });
                            });
        return;
    case Fetch::Detail:
        if (!hooks.fetchZem)
            return apply([&](CommunityModel& m) { m.applyDetail(fetch.id, missing, {}); });
        // The id is copied into the callback because fetch is a reference that may have ended by
        // the time the answer comes. The inner lambda can capture by reference, as apply runs it
        // before returning.
        hooks.fetchZem(fetch.id, [apply, id = fetch.id](cs::CommunityStatus s, cs::ZemDetail d) {
            apply([&](CommunityModel& m) { m.applyDetail(id, s, d); });
        });
        return;
    case Fetch::Collection:
        if (!hooks.fetchCollection)
            return apply([&](CommunityModel& m) { m.applyCollection(seq, missing, {}); });
        hooks.fetchCollection(fetch.id, [apply, seq](cs::CommunityStatus s, cs::CollectionPage p) {
            apply([&](CommunityModel& m) { m.applyCollection(seq, s, p); });
        });
        return;
    default:
        if (!hooks.fetchCatalog)
            return apply([&](CommunityModel& m) { m.applyCatalog(kind, seq, missing, {}); });
        // The list, its count, both rails and the top matches share this hook; the kind travels
        // with the callback so that applyCatalog knows which one was answered.
        hooks.fetchCatalog(fetch.query, [apply, kind, seq](cs::CommunityStatus s, cs::CatalogPage p) {
            apply([&](CommunityModel& m) { m.applyCatalog(kind, seq, s, p); });
        });
        return;
    }
}

}  // namespace kv6::ui::community::logic
