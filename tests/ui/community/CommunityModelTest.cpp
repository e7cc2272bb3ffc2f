// The community browse pane's model without a pane: which requests each view plans,
// the sort table, how the answers apply (stale ones ignored), the best-match paging and
// search, and the local answer of a missing hook.
#include "ui/community/logic/CommunityModel.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace community_model_test {

namespace cs = core::store::community;
using ui::community::logic::CommunityModel;
using Fetch = CommunityModel::Fetch;
using Kind = cs::CommunityStatus::Kind;

// Keeps the planned order, so one vector comparison checks how many requests there are, their
// kinds and their order. Tests assert on it before they index f[0] or f[1], because a failed
// ASSERT ends the test before an access past the end.
std::vector<int> kindsOf(const std::vector<Fetch>& fetches)
{
    std::vector<int> kinds;
    for (const Fetch& f : fetches)
        kinds.push_back(f.kind);
    return kinds;
}

// The default of one dynamic group is what lets a row fail a minimum of 2 in the best-match paging
// test.
cs::CatalogEntry kit(const std::string& id, std::uint32_t dyn = 1, const std::string& name = "Kit")
{
    cs::CatalogEntry e;
    e.kit.id = id;
    e.kit.name = name;
    e.kit.dynamicGroups = dyn;
    return e;
}

// The total is independent of the number of rows, so a page can claim 500 results while carrying
// none.
cs::CatalogPage pageOf(std::vector<cs::CatalogEntry> items, std::uint64_t total = 0)
{
    cs::CatalogPage p;
    p.items = std::move(items);
    p.total = total;
    return p;
}

const cs::CommunityStatus ok = cs::CommunityStatus::make(Kind::Ok, 200);

TEST(CommunityModel, TheDefaultGridPlansTheTwoRailsAndListPlansFortyAPage)
{
    CommunityModel m;
    auto f = m.takeFetches();
    ASSERT_EQ(kindsOf(f), (std::vector<int>{Fetch::TrendingRail, Fetch::CollectionsRail}));
    EXPECT_EQ(f[0].query.perPage, 8u);
    EXPECT_EQ(f[0].query.sort, "trending");
    EXPECT_EQ(f[1].query.perPage, 40u);
    EXPECT_EQ(f[1].query.group, 1u);
    // Planning alone marks both rails as asked: the second call is empty although no answer has
    // arrived.
    EXPECT_TRUE(m.takeFetches().empty());  // planned once

    CommunityModel list;
    list.listLayout = true;
    f = list.takeFetches();
    ASSERT_EQ(kindsOf(f), (std::vector<int>{Fetch::List}));
    EXPECT_EQ(f[0].query.sort, "trending");
    EXPECT_EQ(f[0].query.perPage, 40u);
    EXPECT_EQ(f[0].query.page, 1u);
    // The state turns to 1, loading, when the request is planned, not when it is sent or answered.
    EXPECT_EQ(list.listState, 1);
}

TEST(CommunityModel, TheSortTableAndTheCatalogueQuery)
{
    const std::pair<const char*, const char*> rows[] = {
        {"Best match", "trending"}, {"Trending", "trending"}, {"Newest", "newest"}, {"Top rated", "top_rated"},
        {"Most liked", "most_liked"}, {"Most gets", "most_gets"}, {"Most dynamic groups", "most_dynamic"},
        {"Most round robins", "most_rr"}, {"Most articulations", "most_articulations"},
        {"Most samples", "most_samples"}, {"Smallest size", "smallest"}, {"Name A to Z", "name"}};
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(ui::community::logic::sortLabel(i), rows[i].first) << i;
        EXPECT_STREQ(ui::community::logic::sortWord(i), rows[i].second) << i;
    }
    // Key 12 is one past the table and falls back to the word for trending instead of reading
    // beyond the end.
    EXPECT_STREQ(ui::community::logic::sortWord(12), "trending");
    CommunityModel m;
    m.drumFilter = 3;
    m.searchText = "dry";
    m.sort = 2;
    m.minRoundRobins = 2;
    auto q = m.makeCatalogQuery(3);
    EXPECT_EQ(q.drum, "hh");
    EXPECT_EQ(q.q, "dry");
    EXPECT_EQ(q.sort, "newest");
    EXPECT_EQ(q.minRr, 2u);
    EXPECT_EQ(q.page, 3u);
    EXPECT_EQ(q.perPage, 40u);
    // Filter 7 has no word and adds no drum to the query, while sort 0, best match, raises the
    // page size from 40 to 100.
    m.drumFilter = 7;
    m.sort = 0;
    q = m.makeCatalogQuery(1);
    EXPECT_EQ(q.drum, "");
    EXPECT_EQ(q.perPage, 100u);
    // Each drum filter sends its word; 0 (all) and anything past 6 send none.
    const char* const words[] = {"", "kick", "snare", "hh", "tom", "cymbal", "other", ""};
    for (std::uint8_t k = 0; k < 8; ++k) {
        m.drumFilter = k;
        EXPECT_EQ(m.makeCatalogQuery(1).drum, words[k]) << int(k);
    }
}

TEST(CommunityModel, BestMatchPagesItsIdsAndCountsAFilteredList)
{
    CommunityModel m;
    m.listLayout = true;
    m.sort = 0;
    m.matchEnabled = true;
    m.recordedLane = 5;
    // Lane 5 asks for cymbal, which is also word 5 of the drum filters, although lanes 0 and 1
    // select filters 1 and 2. A lane therefore cannot be turned into a filter by adding one.
    auto f = m.takeFetches();
    ASSERT_EQ(kindsOf(f), (std::vector<int>{Fetch::MatchSet}));  // the list waits for the set
    EXPECT_EQ(f[0].drumWord, "cymbal");
    EXPECT_EQ(f[0].descriptorVersion, 2);
    // State 2 is loaded, set by hand together with the ids in place of a match answer. The 250 ids
    // then go out in slices of 100, 100 and 50.
    m.matchState = 2;
    for (int i = 0; i < 250; ++i)
        m.bestMatches.emplace_back("K" + std::to_string(i), 1.0 - i * 0.001);
    const std::pair<std::size_t, std::size_t> pages[] = {{0, 100}, {100, 200}, {200, 250}};
    for (const auto& [from, to] : pages) {
        f = m.takeFetches();
        ASSERT_EQ(kindsOf(f), (std::vector<int>{Fetch::List})) << from;
        ASSERT_EQ(f[0].query.ids.size(), to - from);
        EXPECT_EQ(f[0].query.ids.front(), "K" + std::to_string(from));
        EXPECT_EQ(f[0].query.sort, "");  // only the ids
        // Every row fails the minimum: nothing listed, and the next ids are wanted.
        m.minDynamicGroups = 2;
        // The query carries nothing but ids, so the minimum is checked here, as the rows arrive:
        // the row's one dynamic group fails the 2 and nothing is listed. Without wantMore staying
        // true after the first two slices, a user would face an empty list while ids remained.
        m.applyCatalog(Fetch::List, f[0].seq, ok, pageOf({kit(f[0].query.ids[0], 1)}));
        m.minDynamicGroups = 0;
        EXPECT_TRUE(m.listIds.empty());
        EXPECT_EQ(m.wantMore, to < 250);
        // Asks for the next slice. It is set after the last slice too, so the empty plan after the
        // loop shows that running out of ids ends the paging even when more is wanted.
        m.wantMore = true;
    }
    EXPECT_TRUE(m.takeFetches().empty());

    CommunityModel search;
    search.listLayout = true;
    search.sort = 0;
    search.matchState = 2;
    search.searchText = "snare";
    search.bestMatches = {{"K1", 1.0}};
    f = search.takeFetches();
    // With a search text the length of the match set no longer tells how many results there are,
    // so a count request goes along with the list. It asks for one row a page because its total is
    // what gets used, and for a real sort word where the id list sends none.
    ASSERT_EQ(kindsOf(f), (std::vector<int>{Fetch::List, Fetch::ListCount}));
    EXPECT_EQ(f[1].query.perPage, 1u);
    EXPECT_EQ(f[1].query.q, "snare");
    EXPECT_EQ(f[1].query.sort, "trending");
    // The count has its own sequence and lands in countTotal while the list request is still
    // unanswered.
    search.applyCatalog(Fetch::ListCount, f[1].seq, ok, pageOf({}, 17));
    EXPECT_EQ(search.countTotal, 17u);
    // A failed match set shows as the list's failure.
    CommunityModel failed;
    failed.listLayout = true;
    failed.sort = 0;
    failed.matchState = 3;
    EXPECT_TRUE(failed.takeFetches().empty());
    EXPECT_EQ(failed.listState, 3);
}

TEST(CommunityModel, ADetailInFlightPlansNothingAndALeftDetailStillFillsTheStore)
{
    CommunityModel m;
    m.openDetail("K1");
    auto f = m.takeFetches();
    ASSERT_EQ(kindsOf(f), (std::vector<int>{Fetch::Detail}));
    EXPECT_EQ(f[0].id, "K1");
    m.view = 0;
    // Setting the view back to 0 and opening the kit again imitates a user who leaves and returns
    // before the answer. State 0 here means that no new request was planned, as the one for K1 is
    // still under way.
    m.openDetail("K1");
    EXPECT_EQ(m.detailState, 0);
    EXPECT_TRUE(m.takeFetches().empty()) << "the first request is still in flight";
    m.view = 0;
    cs::ZemDetail d;
    d.kit.id = "K1";
    d.description = "dry";
    d.articulations.resize(3);
    // The preview names articulation 7, which sits at position 2 of the vector. The selected row
    // must be that position, found by comparing indices; using 7 itself would run past the three
    // entries.
    d.articulations[2].index = 7;
    d.kit.preview = cs::PreviewClip{7, "", ""};
    // Details are matched by kit id rather than by sequence, so an answer is kept even when its
    // page has been left. The next openDetail is then loaded at once from the store.
    m.applyDetail("K1", ok, d);
    EXPECT_EQ(m.detailStore.at("K1").description, "dry");
    EXPECT_EQ(m.detailState, 0);  // the view was left
    m.openDetail("K1");
    EXPECT_EQ(m.detailState, 2);
    EXPECT_EQ(m.articulationRow, 2);  // the preview's articulation
}

TEST(CommunityModel, AnswersApplyByTheirSequenceAndTheirKind)
{
    CommunityModel m;
    m.listLayout = true;
    m.sort = 2;
    auto f = m.takeFetches();
    ASSERT_EQ(f.size(), 1u);
    // A sequence that differs from the planned one is dropped whole: the list stays in state 1 and
    // its five promised results are not taken over.
    m.applyCatalog(Fetch::List, f[0].seq + 1, ok, pageOf({kit("A")}, 5));  // stale
    EXPECT_EQ(m.listState, 1);
    // An empty page ends the list even below the service's total.
    m.applyCatalog(Fetch::List, f[0].seq, ok, pageOf({}, 500));
    // The loaded count jumps to the total of 500 instead of growing by the zero rows received.
    // Otherwise loaded would stay below total and scrolling would ask for empty pages without end.
    EXPECT_EQ(m.listLoaded, 500u);
    EXPECT_FALSE(m.wantMore);
    EXPECT_EQ(m.nextPage, 2);

    const std::pair<Kind, int> failures[] = {{Kind::Offline, 3}, {Kind::Cancelled, 3}, {Kind::Unavailable, 4},
                                             {Kind::Malformed, 5}, {Kind::SignIn, 5}};
    // A fresh model for every row makes f[0] the trending rail's own request. A cancelled request
    // is shown like being offline, and a sign-in failure like a malformed answer.
    for (const auto& [kind, state] : failures) {
        CommunityModel r;
        f = r.takeFetches();
        r.applyCatalog(Fetch::TrendingRail, f[0].seq, cs::CommunityStatus::make(kind), {});
        EXPECT_EQ(r.trendingState, state) << cs::kindName(kind);
    }

    // Six collections on the rail keep four; the user's marks survive a row without them.
    CommunityModel rails;
    f = rails.takeFetches();
    cs::CatalogPage six;
    for (int i = 0; i < 6; ++i) {
        cs::CatalogEntry e;
        e.kind = cs::CatalogEntryKind::Collection;
        e.collection.id = "C" + std::to_string(i);
        six.items.push_back(e);
    }
    // The collections, planned second, are answered first: every rail checks the sequence of its
    // own request, so the order of arrival does not matter.
    rails.applyCatalog(Fetch::CollectionsRail, f[1].seq, ok, six);
    ASSERT_EQ(rails.railCollections.size(), 4u);
    EXPECT_EQ(rails.railCollections[3].id, "C3");
    cs::CatalogEntry marked = kit("T1");
    marked.kit.me = cs::ViewerMarks{true, 4, 2};
    rails.applyCatalog(Fetch::TrendingRail, f[0].seq, ok, pageOf({marked, kit("T2")}, 9));
    EXPECT_EQ(rails.trendingIds, (std::vector<std::string>{"T1", "T2"}));
    // Storing a kit merges it: the new row has no marks, so the four stars stay, while the dynamic
    // groups go from 1 to 3. A plain overwrite would lose the user's rating whenever a list
    // without marks came in.
    rails.storeItem(kit("T1", 3).kit);
    ASSERT_TRUE(rails.itemStore.at("T1").me.has_value());
    EXPECT_EQ(rails.itemStore.at("T1").me->stars, 4u);
    EXPECT_EQ(rails.itemStore.at("T1").dynamicGroups, 3u);

    // A collection answer lists its kits in order.
    CommunityModel c;
    c.view = 1;
    c.collectionId = "C1";
    f = c.takeFetches();
    ASSERT_EQ(kindsOf(f), (std::vector<int>{Fetch::Collection}));
    cs::CollectionPage page;
    page.collection.id = "C1";
    // B stands before A so that sorting by id, or reading the ids back from an ordered store,
    // would fail the check.
    page.kits = {kit("B").kit, kit("A").kit};
    c.applyCollection(f[0].seq, ok, page);
    EXPECT_EQ(c.collectionIds, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(c.collectionState, 2);
}

TEST(CommunityModel, TheBestMatchSearchLooksAtFiveWords)
{
    cs::CatalogItem item;
    item.name = "tight snare 2";
    item.handle = "Drummer";
    item.tags = {"Vintage"};
    // Words match in any order and any case, and the double space yields no empty word. Name,
    // handle and tags are all searched, and every word looked at has to be found.
    EXPECT_TRUE(ui::community::logic::matchesSearch(item, "Snare  Tight"));
    EXPECT_TRUE(ui::community::logic::matchesSearch(item, "vintage DRUMMER"));
    EXPECT_FALSE(ui::community::logic::matchesSearch(item, "snare kick"));
    // Here the unknown word is the sixth and is not looked at; in the next line it is the fifth
    // and makes the match fail.
    EXPECT_TRUE(ui::community::logic::matchesSearch(item, "snare tight 2 drummer vintage nowhere"));
    EXPECT_FALSE(ui::community::logic::matchesSearch(item, "snare tight 2 drummer nowhere vintage"));
}

TEST(CommunityModel, AMissingHookAnswersNotAvailableAtOnce)
{
    CommunityModel m;
    ui::community::CommunityHooks none;
    int repaints = 0;
    // The model is passed as a function that is asked when the answer applies, so a pane that has
    // gone can be noticed. Two rails without a hook give two answers of state 4 and one repaint
    // for each.
    for (const Fetch& f : m.takeFetches())
        ui::community::logic::issueFetch(f, none, [&m] { return &m; }, [&repaints] { ++repaints; });
    EXPECT_EQ(m.trendingState, 4);
    EXPECT_EQ(m.collectionsState, 4);
    EXPECT_EQ(repaints, 2);
    // The pane gone: nothing applies.
    CommunityModel other;
    for (const Fetch& f : other.takeFetches())
        ui::community::logic::issueFetch(f, none, [] { return static_cast<CommunityModel*>(nullptr); }, {});
    // The 1 set by takeFetches is still there, since a null model leaves the answer nowhere to go.
    EXPECT_EQ(other.trendingState, 1);
}

}  // namespace community_model_test
}  // namespace kv6::test
