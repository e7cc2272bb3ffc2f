// The community layer of the library map without an editor: the words of a view, one
// request at a time, match sets before catalogue rows of at most 100 ids, failures,
// cancels, the service's "not available", and the toggle turned off and on.
#include "ui/editor/kits/MapCommunity.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace map_community_test {

namespace cs = core::store::community;
using editor::MapCommunityFacts;
using State = ui::library::CommunityMapState;
using Kind = cs::CommunityStatus::Kind;

MapCommunityFacts on(int family)
{
    MapCommunityFacts f;
    f.mapFlag = f.termsAgreed = f.available = f.offered = f.mapShowing = true;
    f.family = family;
    return f;
}

cs::MatchSet setOf(int count, int first = 0)
{
    cs::MatchSet set;
    for (int i = 0; i < count; ++i)
        set.items.push_back({"K" + std::to_string(first + i), {}});
    return set;
}

const cs::CommunityStatus ok = cs::CommunityStatus::make(Kind::Ok, 200);

TEST(MapCommunity, ACymbalViewAsksHhThenCymbalAndKickAsksOne)
{
    const auto words = editor::mapCommunityWords(3);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].matchSetId, "hh");
    EXPECT_EQ(words[0].lane, 2);
    EXPECT_EQ(words[1].matchSetId, "cymbal");
    EXPECT_EQ(words[1].lane, 4);
    for (int family : {0, 1, 2})
        EXPECT_EQ(editor::mapCommunityWords(family).size(), 1u) << family;

    State s;
    auto r = editor::stepMapCommunity(s, on(3));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->word, "hh");
    EXPECT_FALSE(editor::stepMapCommunity(s, on(3)).has_value());  // one in flight
    editor::applyMapMatchSet(s, r->number, ok, setOf(0));
    r = editor::stepMapCommunity(s, on(3));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->word, "cymbal");
}

TEST(MapCommunity, SwitchingWordsKeepsTheLoadedSet)
{
    State s;
    auto r = editor::stepMapCommunity(s, on(0));
    ASSERT_EQ(r->word, "kick");
    editor::applyMapMatchSet(s, r->number, ok, setOf(0));
    const auto before = s.generation;
    r = editor::stepMapCommunity(s, on(1));
    EXPECT_GT(s.generation, before);
    ASSERT_EQ(r->word, "snare");
    editor::applyMapMatchSet(s, r->number, ok, setOf(0));
    EXPECT_FALSE(editor::stepMapCommunity(s, on(0)).has_value());  // kick is loaded
    EXPECT_EQ(s.matchSets.at("kick").requestState, 2);
}

TEST(MapCommunity, RefreshesFailuresAndCancels)
{
    // A first request that fails stays failed; the next activation retries it.
    State s;
    auto r = editor::stepMapCommunity(s, on(0));
    editor::applyMapMatchSet(s, r->number, cs::CommunityStatus::make(Kind::Offline), {});
    EXPECT_EQ(s.matchSets.at("kick").requestState, 3);
    EXPECT_FALSE(editor::stepMapCommunity(s, on(0)).has_value());
    auto off = on(0);
    off.mapFlag = false;
    EXPECT_FALSE(editor::stepMapCommunity(s, off).has_value());
    r = editor::stepMapCommunity(s, on(0));  // on again: activation
    ASSERT_TRUE(r.has_value());
    editor::applyMapMatchSet(s, r->number, ok, setOf(3));
    // Off and on: a refresh that fails keeps the set and state 2.
    (void) editor::stepMapCommunity(s, off);
    r = editor::stepMapCommunity(s, on(0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, 0);
    editor::applyMapMatchSet(s, r->number, cs::CommunityStatus::make(Kind::Malformed), {});
    EXPECT_EQ(s.matchSets.at("kick").requestState, 2);
    EXPECT_EQ(s.matchSets.at("kick").answer->items.size(), 3u);

    // A cancelled first request is asked again on the next run.
    State c;
    r = editor::stepMapCommunity(c, on(1));
    editor::applyMapMatchSet(c, r->number, cs::CommunityStatus::make(Kind::Cancelled), {});
    r = editor::stepMapCommunity(c, on(1));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->word, "snare");
    // An answer not in flight changes nothing.
    editor::applyMapMatchSet(c, r->number + 5, ok, setOf(2));
    EXPECT_EQ(c.matchSets.at("snare").requestState, 1);

    // "Not available": no request for the rest of the layer's life.
    editor::applyMapMatchSet(c, r->number, cs::CommunityStatus::make(Kind::Unavailable, 404, cs::kCommunityNotAvailable), {});
    (void) editor::stepMapCommunity(c, off);
    EXPECT_FALSE(editor::stepMapCommunity(c, on(1)).has_value());
    EXPECT_FALSE(editor::stepMapCommunity(c, on(0)).has_value());
}

TEST(MapCommunity, TwoHundredFiftyIdsAreAskedInThreeCatalogueRequests)
{
    State s;
    auto r = editor::stepMapCommunity(s, on(1));
    editor::applyMapMatchSet(s, r->number, ok, setOf(253));
    std::set<std::string> installed{"K0", "K1", "K2"};
    auto facts = on(1);
    facts.installed = &installed;
    std::vector<std::size_t> sizes;
    while ((r = editor::stepMapCommunity(s, facts))) {
        facts.installed = nullptr;
        ASSERT_EQ(r->kind, 1);
        sizes.push_back(r->ids.size());
        cs::CatalogPage page;
        for (std::size_t i = 1; i < r->ids.size(); ++i) {  // the first id is not returned
            cs::CatalogEntry e;
            e.kit.id = r->ids[i];
            e.kit.name = "Kit " + r->ids[i];
            page.items.push_back(e);
        }
        editor::applyMapCatalog(s, r->number, ok, page);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(s.missingIds.size(), 3u);
    EXPECT_EQ(s.catalogue.size(), 247u);
    EXPECT_EQ(s.catalogue.count("K0"), 0u);  // installed kits are never asked

    // A failed catalogue pauses until the next activation.
    State p;
    r = editor::stepMapCommunity(p, on(0));
    editor::applyMapMatchSet(p, r->number, ok, setOf(5));
    r = editor::stepMapCommunity(p, on(0));
    editor::applyMapCatalog(p, r->number, cs::CommunityStatus::make(Kind::Offline), {});
    EXPECT_TRUE(p.catalogueFailed);
    auto hidden = on(0);
    hidden.mapShowing = false;
    (void) editor::stepMapCommunity(p, hidden);
    r = editor::stepMapCommunity(p, on(0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, 0);  // the refresh of the loaded set comes first
    editor::applyMapMatchSet(p, r->number, ok, setOf(5));
    r = editor::stepMapCommunity(p, on(0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->ids.size(), 5u);
}

TEST(MapCommunity, UnavailableOrTheTermsNotAgreedSendNothing)
{
    for (int missing = 0; missing < 4; ++missing) {
        auto f = on(1);
        (missing == 0 ? f.available : missing == 1 ? f.termsAgreed : missing == 2 ? f.offered : f.mapShowing) = false;
        State s;
        EXPECT_FALSE(editor::stepMapCommunity(s, f).has_value()) << missing;
    }
}

// A match set that names a kit twice keeps it once, at its first place, and says so; the
// lane's rows are the same as those de-duplicated on every build.
TEST(MapCommunity, AMatchSetKeepsEachKitOnceAtItsFirstPlace)
{
    State s;
    auto r = editor::stepMapCommunity(s, on(0));
    ASSERT_EQ(r->word, "kick");
    cs::MatchSet set = setOf(4);
    set.items.push_back(set.items[1]);
    set.items.insert(set.items.begin(), set.items[2]);
    editor::applyMapMatchSet(s, r->number, ok, set);
    const auto& slot = s.matchSets.at("kick");
    ASSERT_TRUE(slot.answer.has_value());
    std::vector<std::string> ids;
    for (const auto& item : slot.answer->items)
        ids.push_back(item.kitId);
    EXPECT_EQ(ids, (std::vector<std::string>{"K2", "K0", "K1", "K3"}));
    EXPECT_TRUE(slot.distinct);
    State unmarked = s;
    unmarked.matchSets.at("kick").distinct = false;
    const auto rows = ui::library::communityEntriesForLane(&s, nullptr, 0);
    const auto checked = ui::library::communityEntriesForLane(&unmarked, nullptr, 0);
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(checked.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].communityId, checked[i].communityId);
}

}  // namespace map_community_test
}  // namespace kv6::test
