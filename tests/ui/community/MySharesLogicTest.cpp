// The My Shares model and texts without a page: fetch planning, the mine and account-list
// answers, the row menu's rules and guards, the unshare and delete answers, and every
// text table the page shows.
#include "MySharesFixture.h"

#include "ui/community/shares/MySharesTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::test {
namespace my_shares_logic_test {

using namespace kv6::ui::community;
using namespace kv6::test::my_shares;
using logic::MySharesModel;
using Kind = cs::CommunityStatus::Kind;
using State = cs::ShareState;

// Noon keeps the calendar day the same in any time zone less than twelve hours from UTC, so the
// dates in the table below hold there as well.
constexpr std::uint64_t kNow = 1741435200;  // 2025-03-08 12:00:00 UTC

// Each pair of rows sits on the two sides of a limit. Units are rounded down: 3599 s is 59 min and
// 7199 s is still 1 hour. From 86400 s on a date takes over, with the year added when it is not
// the current one. Zero means no time is known and gives a dash, and a time in the future counts
// as now.
TEST(MySharesTexts, RelativeTimes)
{
    const std::vector<std::pair<std::uint64_t, std::string>> rows = {
        {0, "\xE2\x80\x94"},
        {kNow + 500, "Just now"},
        {kNow - 59, "Just now"},
        {kNow - 60, "1 min ago"},
        {kNow - 3599, "59 min ago"},
        {kNow - 3600, "1 hour ago"},
        {kNow - 7199, "1 hour ago"},
        {kNow - 7200, "2 hours ago"},
        {kNow - 86399, "23 hours ago"},
        {kNow - 86400, "Mar 7"},
        {1735646400, "Dec 31, 2024"},
    };
    for (const auto& [when, text] : rows) EXPECT_EQ(relativeTime(when, kNow), text) << when;
}

// The action depends on the refusal code and the pill on the version. A refused share with version
// 3 still has an earlier version in the Community, so it shows LIVE, while version 0 shows NOT
// SHARED. Codes the program does not know, and a refusal without a code, fall back to DETAILS, and
// an unknown state is shown like processing.
TEST(MySharesTexts, ActionsAndStatePills)
{
    struct Row {
        State state;
        std::uint64_t version;
        std::string code;
        std::string action;
        std::string pill;
        int colour;
    };
    const std::vector<Row> rows = {
        {State::Removed, 2, "", "CONTACT SUPPORT", "TAKEN DOWN", 14},
        {State::Refused, 0, "empty", "FIX IT", "NOT SHARED", 14},
        {State::Refused, 0, "removed", "FIX IT", "NOT SHARED", 14},
        {State::Refused, 3, "too_large", "FIX IT", "LIVE", 13},
        {State::Refused, 0, "store_samples", "FIX IT", "NOT SHARED", 14},
        {State::Refused, 0, "invalid", "SHARE NEW VERSION", "NOT SHARED", 14},
        {State::Refused, 0, "duplicate", "DETAILS", "NOT SHARED", 14},
        {State::Refused, 0, "a_word_nobody_knows", "DETAILS", "NOT SHARED", 14},
        {State::Refused, 0, "", "DETAILS", "NOT SHARED", 14},
        {State::Live, 1, "", "SHARE NEW VERSION", "LIVE", 13},
        {State::Unshared, 1, "", "SHARE AGAIN", "UNSHARED", 9},
        {State::Processing, 0, "", "", "PROCESSING", 15},
        {State::Unknown, 1, "", "", "PROCESSING", 15},
    };
    for (const auto& r : rows) {
        const auto s = share("a1", "Kit", r.state, r.version, r.code);
        // The state is an enum class, which a stream does not print by itself, hence the casts in
        // the messages.
        EXPECT_EQ(actionLabel(shareAction(s)), r.action) << static_cast<int>(r.state) << " " << r.code;
        EXPECT_EQ(pillLabel(sharePill(s)), r.pill) << static_cast<int>(r.state) << " " << r.code;
        EXPECT_EQ(pillColourRole(sharePill(s)), r.colour) << static_cast<int>(r.state) << " " << r.code;
    }
}

// The collection's own status decides first, then its live count, then its members. c3 has a live
// count of 0 but holds a refused share at version 2, whose earlier version is still out, so it is
// LIVE. c2 has a share in processing, c4 only one that was never live, and c6 none at all.
TEST(MySharesTexts, CollectionPills)
{
    auto model = loadedModel({share("m1", "A", State::Processing, 0, "", "c2"), share("m2", "B", State::Refused, 2, "", "c3"),
                              share("m3", "C", State::Refused, 0, "", "c4")},
                             {collection("c1", "Gone", "removed"), collection("c0", "Off", "unshared"),
                              collection("c5", "Live", "open", 3), collection("c2", "Busy"), collection("c3", "Old live"),
                              collection("c4", "Refused"), collection("c6", "Empty")});
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"c1", "TAKEN DOWN"}, {"c0", "UNSHARED"},   {"c5", "LIVE"},      {"c2", "PROCESSING"},
        {"c3", "LIVE"},       {"c4", "NOT SHARED"}, {"c6", "NOT SHARED"}};
    for (const auto& [id, pill] : rows) EXPECT_EQ(pillLabel(collectionPill(model, *model.collection(id))), pill) << id;
}

// A version above zero changes both texts: the title speaks of the new version, and the body ends
// with the version that is still live. The other refusals have version 0 and use the plain title.
// An unknown code and a missing one share the same general text.
TEST(MySharesTexts, ShareExplanations)
{
    struct Row {
        State state;
        std::uint64_t version;
        std::string code, originalHandle;
        std::string title, body;
        bool fix, details, support;
    };
    const std::vector<Row> rows = {
        {State::Refused, 3, "too_large", "", "The new version of Big Kit wasn't shared",
         "It's larger than the 2 GB limit. Make it smaller in the ZEM editor and share it again. Version 3 is still live.",
         true, true, false},
        {State::Removed, 1, "", "", "Big Kit was taken down",
         "Taken down by Kolvaren support. Copies people already got keep working.", false, false, true},
        {State::Refused, 0, "", "", "Big Kit wasn't shared",
         "The Community didn't take it. Try again later, or write to support.", false, true, false},
        {State::Refused, 0, "empty", "", "Big Kit wasn't shared",
         "None of its samples play. Fix it in the ZEM editor and share it again.", true, true, false},
        {State::Refused, 0, "removed", "", "Big Kit wasn't shared",
         "It's the same as a ZEM that was taken down. Change it in the ZEM editor and share it again.", true, true, false},
        {State::Refused, 0, "duplicate", "ringo", "Big Kit wasn't shared", "It's the same as a ZEM ringo already shared.",
         false, true, false},
        {State::Refused, 0, "duplicate", "", "Big Kit wasn't shared", "It's the same as a ZEM already in the Community.",
         false, true, false},
        {State::Refused, 0, "invalid", "", "Big Kit wasn't shared", "It didn't arrive complete. Share it again.", false,
         true, false},
        {State::Refused, 0, "zzz", "", "Big Kit wasn't shared",
         "The Community didn't take it. Try again later, or write to support.", false, true, false},
    };
    for (const auto& r : rows) {
        auto s = share("k1", "Big Kit", r.state, r.version, r.code);
        // The row with an empty code has no refusal object, so there is nothing to write a handle
        // into.
        if (s.refusal) s.refusal->originalHandle = r.originalHandle;
        const auto e = logic::shareStatusText(s);
        ASSERT_TRUE(e) << r.title;
        EXPECT_EQ(e->rowId, "k1");
        EXPECT_EQ(e->title, r.title);
        EXPECT_EQ(e->body, r.body);
        EXPECT_EQ(e->offerFix, r.fix) << r.body;
        EXPECT_EQ(e->offerDetails, r.details) << r.body;
        EXPECT_EQ(e->offerContactSupport, r.support) << r.body;
    }
    // These states need no explanation, so the function returns an empty optional and the page
    // shows no notice for them.
    for (const auto state : {State::Processing, State::Live, State::Unshared, State::Unknown})
        EXPECT_FALSE(logic::shareStatusText(share("k", "K", state))) << static_cast<int>(state);
    // The page's problem: store samples can be fixed although the text is the default one.
    const auto problem = logic::shareProblem(share("k", "K", State::Refused, 0, "store_samples"));
    // The problem must agree with the action table above, where the same code gives FIX IT.
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->canFix);
    EXPECT_TRUE(problem->showDetails);
    EXPECT_FALSE(problem->contactSupport);
}

// The braces hold whether it is a collection, its id, its name and the number of ZEMs. A delete
// has one more flag, which tells whether anything is in the Community now and adds the words about
// leaving it. A count of one changes the noun and the verb.
TEST(MySharesTexts, DialogCaptions)
{
    EXPECT_EQ(unshareTitle({true, "c", "X", 3}), "Unshare the collection \xE2\x80\x9CX\xE2\x80\x9D?");
    EXPECT_EQ(unshareBody({true, "c", "X", 3}), "Its 3 ZEMs leave the Community. Copies people already got keep working.");
    EXPECT_EQ(unshareBody({true, "c", "X", 1}), "Its 1 ZEM leaves the Community. Copies people already got keep working.");
    EXPECT_EQ(unshareBody({true, "c", "X", 1200}),
              "Its 1,200 ZEMs leave the Community. Copies people already got keep working.");
    EXPECT_EQ(unshareTitle({false, "k", "Kit", 0}), "Unshare \xE2\x80\x9CKit\xE2\x80\x9D?");
    EXPECT_EQ(unshareBody({false, "k", "Kit", 0}),
              "Nobody can find or get it in the Community after this. Copies people already got keep working, and "
              "sharing a new version shares it again.");
    EXPECT_EQ(deleteTitle({true, "c", "X", 2, true}), "Delete the collection \xE2\x80\x9CX\xE2\x80\x9D?");
    EXPECT_EQ(deleteTitle({false, "k", "Kit", 0, false}), "Delete \xE2\x80\x9CKit\xE2\x80\x9D?");
    EXPECT_EQ(deleteBody({true, "c", "X", 2, true}),
              "Its 2 ZEMs leave the Community and your shares for good. The files on your computer aren\xE2\x80\x99t touched.");
    EXPECT_EQ(deleteBody({true, "c", "X", 1, false}),
              "Its 1 ZEM leaves your shares for good. The file on your computer isn\xE2\x80\x99t touched.");
    // With no ZEMs inside, the sentence about files is dropped, and the Community is not mentioned
    // even though the flag is true.
    EXPECT_EQ(deleteBody({true, "c", "X", 0, true}), "It leaves your shares for good.");
    EXPECT_EQ(deleteBody({false, "k", "Kit", 0, true}),
              "It leaves the Community and your shares for good. The ZEM file on your computer isn\xE2\x80\x99t touched.");
    EXPECT_EQ(deleteBody({false, "k", "Kit", 0, false}),
              "It leaves your shares for good. The ZEM file on your computer isn\xE2\x80\x99t touched.");
}

TEST(MySharesTexts, SmallCaptions)
{
    EXPECT_EQ(thousands(0), "0");
    EXPECT_EQ(thousands(999), "999");
    EXPECT_EQ(thousands(1200), "1,200");
    // The ULL suffix makes the product 64 bits wide. 120,000,000,000 does not fit into 32 bits, so
    // this also shows that the count is not cut down on its way to text.
    EXPECT_EQ(thousands(4000000000ULL * 30), "120,000,000,000");
    // 4.25 is exact in binary, so this is a true tie. It must go up to 4.3, whereas rounding ties
    // to the even digit would give 4.2.
    EXPECT_EQ(oneDecimal(4.25), "4.3");
    EXPECT_EQ(oneDecimal(4.249), "4.2");
    EXPECT_EQ(drumLine("snare", 3), "Snare \xC2\xB7 3 articulations");
    EXPECT_EQ(drumLine("hh", 1), "Hi-hat \xC2\xB7 1 articulation");
    // Without articulations the dot and the count are left out.
    EXPECT_EQ(drumLine("tom", 0), "Toms");
    // A drum word that is not recognised, here one with a capital letter, gets the general
    // caption.
    EXPECT_EQ(drumLine("Kick", 0), "Percussion");
    EXPECT_EQ(drumLine("cymbal", 2), "Cymbal \xC2\xB7 2 articulations");
    EXPECT_EQ(collectionSubtitle(0), "0 ZEMs \xC2\xB7 a collection");
    EXPECT_EQ(collectionSubtitle(1), "1 ZEM \xC2\xB7 a collection");
    // These functions return C strings, so STREQ compares the characters where EXPECT_EQ would
    // compare the pointers. The numbers are the model's result states as the tests below show
    // them: 1 loaded, 2 offline, 3 unavailable, 4 sign in.
    EXPECT_STREQ(staleNotice(2), "You\xE2\x80\x99re offline. This may not be the latest.");
    EXPECT_STREQ(staleNotice(3), "This may not be the latest: My Shares didn\xE2\x80\x99t answer.");
    EXPECT_STREQ(staleNotice(6), "This may not be the latest: My Shares didn\xE2\x80\x99t answer.");
    EXPECT_STREQ(staleNotice(1), "");
    EXPECT_STREQ(statusMessage(4).button, "SIGN IN");
    EXPECT_STREQ(statusMessage(2).text, "You\xE2\x80\x99re offline. ZEMs you already got still work.");
}

// A tab gets its number only once its list is loaded, so an unloaded list is not taken for an
// empty one. GOT and LIKED use the total the service gave, not the items fetched so far, while
// SHARED counts the rows. There is no tab 3, so its caption is empty.
TEST(MySharesTexts, TabCaptionsCountOnceLoaded)
{
    MySharesModel model;
    EXPECT_EQ(model.tabCaption(0), "SHARED");
    EXPECT_EQ(model.tabCaption(1), "GOT");
    model.got.loaded = true;
    model.got.total = 1200;
    EXPECT_EQ(model.tabCaption(1), "GOT \xC2\xB7 1,200");
    model.liked.loaded = true;
    EXPECT_EQ(model.tabCaption(2), "LIKED \xC2\xB7 0");
    std::vector<cs::MyShare> rows;
    for (int i = 0; i < 1200; ++i) rows.push_back(share("s" + std::to_string(i), "K", State::Live));
    model = loadedModel(std::move(rows));
    EXPECT_EQ(model.tabCaption(0), "SHARED \xC2\xB7 1,200");
    EXPECT_EQ(model.tabCaption(3), "");
}

// The average weighs each kit by its number of ratings: (4.0 * 2 + 5.0 * 1) / 3 = 4.33, where a
// plain mean of the two kits would give 4.5. The gets are 1500 + 2 + 10 = 1512. SHARED counts the
// live kit and the refused one whose version 2 is still out.
TEST(MySharesTexts, StatisticsAverageTheRatings)
{
    auto a = share("a", "A", State::Live, 1);
    a.kit.ratingAvg = 4.0;
    a.kit.ratingCount = 2;
    a.kit.gets = 1500;
    a.kit.likes = 7;
    auto b = share("b", "B", State::Refused, 2);
    b.kit.ratingAvg = 5.0;
    b.kit.ratingCount = 1;
    b.kit.gets = 2;
    auto c = share("c", "C", State::Unshared, 4);  // not shared any more: counted in gets, not in SHARED
    c.kit.gets = 10;
    const auto model = loadedModel({a, b, c, share("d", "D", State::Refused, 0)});
    const auto stats = shareStatistics(model);
    EXPECT_EQ(stats.shared, "2");
    EXPECT_EQ(stats.gets, "1,512");
    EXPECT_EQ(stats.averageRating, "4.3");
    EXPECT_TRUE(stats.ratingStar);
    EXPECT_EQ(stats.likes, "7");
    // With no ratings there is nothing to divide by, so a dash stands in place of the number and
    // the star is left off.
    const auto none = shareStatistics(loadedModel({share("x", "X", State::Live)}));
    EXPECT_EQ(none.averageRating, "\xE2\x80\x93");
    EXPECT_FALSE(none.ratingStar);
}

// Each byte outside the plain set becomes a percent code, so the two UTF-8 bytes of the accented
// letter give %C3%A9. A space must be %20, because a mail link does not read a plus sign as a
// space. The line breaks at the end of the body are %0A.
TEST(MySharesTexts, SupportMailLinkIsEncodedByteByByte)
{
    EXPECT_EQ(supportMailLink("S", "Caf\xC3\xA9 Kit", "abc123"),
              "mailto:S?subject=Community%20ZEM%20taken%20down%3A%20Caf%C3%A9%20Kit&body=My%20shared%20ZEM%20%22Caf%C3%A9"
              "%20Kit%22%20%28abc123%29%20was%20taken%20down%20from%20the%20Community%2C%20and%20I%27d%20like%20to%20know"
              "%20more.%0A%0A");
}

// planFetches both decides and records: each fetch it returns counts as in flight until its answer
// is applied. The argument tells whether the mine list can be fetched at all.
TEST(MySharesModel, PlanningAsksOnceAndNeverTwoMineRequests)
{
    MySharesModel model;
    EXPECT_TRUE(model.planFetches(false).empty());  // no fetchMine hook: nothing planned
    // A new model wants the mine list from the start, without being told.
    auto first = model.planFetches(true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, 0);
    EXPECT_EQ(first[0].seq, 1u);
    model.mineWanted = true;  // wanted while one is in flight
    EXPECT_TRUE(model.planFetches(true).empty());
    // The answer ends the flight. The wish noted meanwhile was kept, so the next planning sends it
    // under a new number.
    model.applyMine(1, status(Kind::Ok), {});
    auto second = model.planFetches(true);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].seq, 2u);

    model.gotPageWanted = 1;
    model.likedPageWanted = 3;
    // The second mine request is still in flight here, yet both lists are planned: each of the
    // three has its own flight.
    auto lists = model.planFetches(true);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].kind, 1);
    EXPECT_EQ(lists[1].kind, 2);
    EXPECT_EQ(lists[1].page, 3);
    // Planning uses up the wish, so the same page is not asked for twice.
    EXPECT_EQ(model.gotPageWanted, 0);
    model.gotPageWanted = 2;  // the page in flight holds the next one back
    EXPECT_TRUE(model.planFetches(true).empty());
}

// Covers the two ways a list ends, by reaching the total or by a page shorter than per_page, and
// what later answers may change in a loaded list.
TEST(MySharesModel, AccountListsDropRepeatedIdsAndFindTheirEnd)
{
    MySharesModel model;
    model.gotPageWanted = 1;
    // The lists do not depend on the mine hook, so they are planned even with false.
    auto fetch = model.planFetches(false);
    ASSERT_EQ(fetch.size(), 1u);
    // Three of five items in a full page of three, so neither rule ends the list yet.
    ASSERT_TRUE(model.applyAccountList(1, fetch[0].seq, status(Kind::Ok), listPage({"a", "b", "c"}, 5, 3)));
    EXPECT_FALSE(model.got.atEnd);
    model.gotPageWanted = 2;
    fetch = model.planFetches(false);
    ASSERT_TRUE(model.applyAccountList(1, fetch[0].seq, status(Kind::Ok), listPage({"b", "c", "d", "e"}, 5, 3)));
    // The second page repeats b and c, as happens when the list moves between two requests. They
    // are dropped, leaving 3 + 2 = 5 items, with d directly after c.
    ASSERT_EQ(model.got.items.size(), 5u);
    EXPECT_EQ(model.got.items[3].kit.id, "d");
    EXPECT_TRUE(model.got.atEnd);  // reached the total
    EXPECT_EQ(model.got.page, 2);

    // per_page 0 means 40: 39 items end the list.
    std::vector<std::string> ids;
    for (int i = 0; i < 39; ++i) ids.push_back("l" + std::to_string(i));
    model.likedPageWanted = 1;
    fetch = model.planFetches(false);
    ASSERT_TRUE(model.applyAccountList(2, fetch[0].seq, status(Kind::Ok), listPage(ids, 1000, 0)));
    EXPECT_TRUE(model.liked.atEnd);

    // An old sequence is dropped; a failure after a load keeps the rows and the shown state.
    EXPECT_FALSE(model.applyAccountList(2, fetch[0].seq - 1, status(Kind::Ok), listPage({"z"}, 1, 1)));
    model.likedPageWanted = 1;
    fetch = model.planFetches(false);
    ASSERT_TRUE(model.applyAccountList(2, fetch[0].seq, status(Kind::Offline), {}));
    // state is what the page shows and result is how the last request ended. A failed reload
    // changes only the result, so the page can keep its rows and add a notice.
    EXPECT_EQ(model.liked.state, 1);
    EXPECT_EQ(model.liked.result, 2);
    EXPECT_EQ(model.liked.items.size(), 39u);
    // A first failure shows as the state.
    MySharesModel fresh;
    fresh.gotPageWanted = 1;
    fetch = fresh.planFetches(false);
    fresh.applyAccountList(1, fetch[0].seq, status(Kind::SignIn), {});
    EXPECT_EQ(fresh.got.state, 4);
}

// A mine answer can make an open confirmation pointless, so the model checks each pending choice
// against the new rows.
TEST(MySharesModel, MineAnswersSetTheHandleAndCloseStaleConfirmations)
{
    auto model = loadedModel({share("k1", "One", State::Live), share("k2", "Two", State::Live)},
                             {collection("c1", "Col")}, "");
    // An empty handle in the answer means the user has none yet, so the model asks for one.
    EXPECT_EQ(model.handleState, 1);
    EXPECT_TRUE(model.handleNeeded);
    // One of the two ids matches no collection, so the next answer has to clear it away and keep
    // the other.
    model.expanded = {"c1", "gone"};
    ASSERT_TRUE(model.chooseUnshare(false, "k1"));
    model.mineWanted = true;
    auto fetch = model.planFetches(true);
    cs::MineAnswer answer;
    answer.handle = "ringo";
    // k1 comes back taken down while its unshare question is open, and a taken-down share cannot
    // be unshared.
    answer.shares = {share("k1", "One", State::Removed), share("k2", "Two", State::Live)};
    answer.collections = {collection("c1", "Col")};
    ASSERT_TRUE(model.applyMine(fetch[0].seq, status(Kind::Ok), answer));
    EXPECT_EQ(model.handleText, "ringo");
    EXPECT_EQ(model.handleState, 2);
    EXPECT_FALSE(model.handleNeeded);
    EXPECT_FALSE(model.pendingUnshare);  // k1 was taken down meanwhile
    EXPECT_EQ(model.expanded, std::set<std::string>{"c1"});

    // While the user types, the answer leaves the field alone.
    model.handleEditing = true;
    // The half-typed text must survive the next answer, which comes with an empty handle and would
    // otherwise wipe the field.
    model.handleText = "ty";
    ASSERT_TRUE(model.chooseDelete(false, "k2"));
    model.mineWanted = true;
    fetch = model.planFetches(true);
    answer.handle = "";
    answer.shares = {share("k1", "One", State::Removed)};
    ASSERT_TRUE(model.applyMine(fetch[0].seq, status(Kind::Ok), answer));
    EXPECT_EQ(model.handleText, "ty");
    EXPECT_EQ(model.handleState, 2);
    EXPECT_FALSE(model.pendingDelete);  // k2 is no longer listed

    // Older sequences are dropped; a failed reload keeps the list shown.
    EXPECT_FALSE(model.applyMine(fetch[0].seq - 1, status(Kind::Ok), {}));
    model.mineWanted = true;
    fetch = model.planFetches(true);
    ASSERT_TRUE(model.applyMine(fetch[0].seq, status(Kind::Unavailable), {}));
    // As with the lists, the shown state stays at 1 and only the result tells that the reload
    // failed.
    EXPECT_EQ(model.mineState, 1);
    EXPECT_EQ(model.mineResult, 3);
    EXPECT_EQ(model.rows.size(), 1u);

    // A handle with control characters is kept as the service gave it; nothing breaks.
    model.handleEditing = false;
    model.mineWanted = true;
    fetch = model.planFetches(true);
    // The escape ends at the backslash of \n, so the name holds exactly two control characters.
    // They part it into two words for the initials, which gives B and N.
    answer.handle = std::string("bad\x01\nname");
    ASSERT_TRUE(model.applyMine(fetch[0].seq, status(Kind::Ok), answer));
    EXPECT_EQ(model.handle, answer.handle);
    EXPECT_EQ(handleInitials(model.handle), "BN");
}

// The first argument picks what the id is looked up in, 0 for shares and 1 for collections. The
// last check shows that a share's id is not found among the collections. A refused share can still
// be acted on although it was never live.
TEST(MySharesModel, CanActOn)
{
    const auto model = loadedModel({share("k1", "A", State::Live), share("k2", "B", State::Unshared),
                                    share("k3", "C", State::Removed), share("k4", "D", State::Refused, 0)},
                                   {collection("c1", "X"), collection("c2", "Y", "unshared")});
    EXPECT_TRUE(model.canActOn(0, "k1"));
    EXPECT_FALSE(model.canActOn(0, "k2"));
    EXPECT_FALSE(model.canActOn(0, "k3"));
    EXPECT_TRUE(model.canActOn(0, "k4"));
    EXPECT_FALSE(model.canActOn(0, "nothing"));
    EXPECT_TRUE(model.canActOn(1, "c1"));
    EXPECT_FALSE(model.canActOn(1, "c2"));
    EXPECT_FALSE(model.canActOn(1, "k1"));
}

// In the rows below kind 0 is a loose share, 2 a share inside a collection, both with an index
// into rows, and 1 a collection with an index into collections. Only the live share can be viewed.
// Delete is closed while a share is processing or in an unknown state, and a collection with such
// a share inside, cb, is closed as well.
TEST(MySharesModel, RowMenuEnabledTable)
{
    const auto model = loadedModel({share("k0", "Removed", State::Removed, 1), share("k1", "Refused", State::Refused, 0),
                                    share("k2", "Unshared", State::Unshared, 2), share("k3", "Live", State::Live, 2),
                                    share("k4", "Busy", State::Processing, 0, "", "cb"),
                                    share("k5", "Unknown", State::Unknown, 1)},
                                   {collection("c0", "Open empty live", "open", 0), collection("cb", "Has busy"),
                                    collection("cu", "Off", "unshared", 4)});
    struct Row {
        std::uint8_t kind;
        std::size_t index;
        bool view, unshare, remove;
    };
    const std::vector<Row> rows = {
        {0, 0, false, false, true}, {0, 1, false, true, true},  {0, 2, false, false, true},
        {0, 3, true, true, true},   {2, 4, false, true, false}, {0, 5, false, true, false},
        {1, 0, false, true, true},  {1, 1, false, true, false}, {1, 2, false, false, true},
    };
    for (const auto& r : rows) {
        const auto e = logic::rowMenuEnabled(model, {r.kind, r.index});
        EXPECT_EQ(e.view, r.view) << int(r.kind) << ":" << r.index;
        EXPECT_EQ(e.unshare, r.unshare) << int(r.kind) << ":" << r.index;
        EXPECT_EQ(e.remove, r.remove) << int(r.kind) << ":" << r.index;
    }
    // An index past the end enables nothing and is not used to read a row, so a menu left over
    // from a longer list does no harm.
    EXPECT_FALSE(logic::rowMenuEnabled(model, {0, 99}).any());
}

// The lines build on each other: at most one question is pending, and a request being sent can be
// neither replaced nor cancelled.
TEST(MySharesModel, RowMenuGuards)
{
    auto model = loadedModel({share("k1", "A", State::Live, 1, "", "c1"), share("k2", "B", State::Unshared, 1, "", "c1"),
                              share("k3", "C", State::Live), share("k4", "D", State::Processing)},
                             {collection("c1", "Col")});
    EXPECT_FALSE(model.chooseUnshare(false, "k2"));  // already unshared
    EXPECT_FALSE(model.chooseUnshare(false, "missing"));
    ASSERT_TRUE(model.chooseUnshare(true, "c1"));
    // The count is what would leave the Community: of c1's two shares only k1 is live, so it is 1.
    EXPECT_EQ(*model.pendingUnshare, (logic::PendingUnshare{true, "c1", "Col", 1}));
    EXPECT_FALSE(model.chooseDelete(false, "k3"));   // an unshare is pending
    ASSERT_TRUE(model.chooseUnshare(false, "k3"));   // another unshare replaces it
    EXPECT_EQ(model.pendingUnshare->id, "k3");
    model.unshareError = "old";
    ASSERT_TRUE(model.beginUnshare());
    EXPECT_FALSE(model.chooseUnshare(false, "k1"));  // one is being sent
    EXPECT_FALSE(model.cancelUnshare());             // not while sending
    // A failed answer ends the sending but keeps the question open for another try, which is why
    // cancelling works again afterwards.
    model.applyUnshareAnswer(*model.pendingUnshare, status(Kind::Offline));
    EXPECT_TRUE(model.cancelUnshare());
    EXPECT_FALSE(model.chooseDelete(false, "k4"));   // still processing
    ASSERT_TRUE(model.chooseDelete(true, "c1"));
    // A delete counts both shares of c1, as the unshared one leaves the user's list too. The last
    // value is true because k1 is still live.
    EXPECT_EQ(*model.pendingDelete, (logic::PendingDelete{true, "c1", "Col", 2, true}));
    EXPECT_FALSE(model.chooseUnshare(false, "k3"));  // a delete is pending
}

// closes marks the answers that end the question. These also ask for a fresh mine list, while a
// failure leaves the dialog open with a text. NotFound closes too, as there is nothing left to
// unshare. Processing is no expected answer here and gets the general error.
TEST(MySharesModel, UnshareAnswers)
{
    struct Row {
        Kind kind;
        std::string error;
        bool closes;
    };
    const std::vector<Row> rows = {
        {Kind::Offline, "You\xE2\x80\x99re offline. Nothing was unshared. Try again when you\xE2\x80\x99re connected.", false},
        {Kind::Cancelled, "You\xE2\x80\x99re offline. Nothing was unshared. Try again when you\xE2\x80\x99re connected.", false},
        {Kind::Unavailable, "The Community isn\xE2\x80\x99t available right now. Nothing was unshared.", false},
        {Kind::SignIn, "Sign in to the Kolvaren store to unshare.", false},
        {Kind::Malformed, "The Community didn\xE2\x80\x99t unshare it. Try again later, or write to support. (Error 451)", false},
        {Kind::Processing, "The Community didn\xE2\x80\x99t unshare it. Try again later, or write to support. (Error 451)", false},
        {Kind::NotFound, "", true},
        {Kind::Ok, "", true},
        {Kind::Removed, "", true},
    };
    for (const auto& r : rows) {
        auto model = loadedModel({share("k1", "A", State::Live, 1, "", "c1"), share("k2", "B", State::Refused, 1, "x", "c1"),
                                  share("k3", "C", State::Removed, 1, "", "c1")},
                                 {collection("c1", "Col")});
        ASSERT_TRUE(model.chooseUnshare(true, "c1"));
        const auto target = model.beginUnshare();
        ASSERT_TRUE(target);
        // Cleared first, so a true value below can only come from the answer.
        model.mineWanted = false;
        model.applyUnshareAnswer(*target, status(r.kind));
        EXPECT_FALSE(model.unshareBusy);
        EXPECT_EQ(model.unshareError, r.error) << cs::kindName(r.kind);
        EXPECT_EQ(!model.pendingUnshare.has_value(), r.closes) << cs::kindName(r.kind);
        EXPECT_EQ(model.mineWanted, r.closes) << cs::kindName(r.kind);
        // Ok and Removed are carried to the collection and its shares at once, before the reload.
        // A refusal goes with it, but a share already taken down stays so and is not turned into
        // an unshared one. After NotFound the rows are left as they were until the new list
        // arrives.
        if (r.kind == Kind::Ok || r.kind == Kind::Removed) {
            const auto left = r.kind == Kind::Ok ? State::Unshared : State::Removed;
            EXPECT_EQ(model.collections[0].status, r.kind == Kind::Ok ? "unshared" : "removed");
            EXPECT_EQ(model.rows[0].state, left);
            EXPECT_EQ(model.rows[1].state, left);
            EXPECT_FALSE(model.rows[1].refusal);
            EXPECT_EQ(model.rows[2].state, State::Removed);
        } else {
            EXPECT_EQ(model.rows[0].state, State::Live) << cs::kindName(r.kind);
        }
    }
}

// NotFound is told apart by its text: an unknown zem or an unknown collection means the thing is
// already gone and counts as success, while another text is an error. Processing fails but still
// asks for a new list, since the rows shown were out of date.
TEST(MySharesModel, DeleteAnswers)
{
    struct Row {
        Kind kind;
        std::string text;
        bool collectionTarget;
        std::string error;
    };
    const std::vector<Row> rows = {
        {Kind::Offline, "", false, "You\xE2\x80\x99re offline. Nothing was deleted. Try again when you\xE2\x80\x99re connected."},
        {Kind::Unavailable, "", false, "The Community isn\xE2\x80\x99t available right now. Nothing was deleted."},
        {Kind::SignIn, "", true, "Sign in to the Kolvaren store to delete it."},
        {Kind::Processing, "", true, "A ZEM in it is still being shared. Try again when it\xE2\x80\x99s done."},
        {Kind::Processing, "", false, "It\xE2\x80\x99s still being shared. Try again when it\xE2\x80\x99s done."},
        {Kind::NotFound, "unknown thing", false,
         "The Community didn\xE2\x80\x99t delete it. Try again later, or write to support. (Error 452)"},
        {Kind::Refused, "", true, "The Community didn\xE2\x80\x99t delete it. Try again later, or write to support. (Error 452)"},
        {Kind::NotFound, "unknown zem", false, ""},
        {Kind::NotFound, "unknown collection", true, ""},
        {Kind::Ok, "", false, ""},
        {Kind::Ok, "", true, ""},
    };
    for (const auto& r : rows) {
        auto model = loadedModel({share("k1", "A", State::Live, 1, "", "c1"), share("k2", "B", State::Live),
                                  share("k3", "C", State::Live, 1, "", "c2")},
                                 {collection("c1", "Col"), collection("c2", "Other")});
        model.expanded = {"c1"};
        ASSERT_TRUE(model.chooseDelete(r.collectionTarget, r.collectionTarget ? "c1" : "k1"));
        const auto target = model.beginDelete();
        ASSERT_TRUE(target);
        EXPECT_FALSE(model.beginDelete());  // a second confirm sends nothing
        model.mineWanted = false;
        model.applyDeleteAnswer(*target, status(r.kind, r.text));
        EXPECT_EQ(model.deleteError, r.error) << cs::kindName(r.kind) << " " << r.text;
        // An empty error text in the table stands for success, so the remaining checks are derived
        // from it.
        const bool success = r.error.empty();
        EXPECT_EQ(!model.pendingDelete.has_value(), success);
        EXPECT_EQ(model.mineWanted, success || r.kind == Kind::Processing);
        if (success) {
            // k1 was the last share of c1: the collection goes with it, open or not.
            ASSERT_EQ(model.rows.size(), 2u);
            // Deleting k1 or deleting all of c1 leaves the same rows, so one set of checks serves
            // both targets.
            EXPECT_EQ(model.rows[0].kit.id, "k2");
            ASSERT_EQ(model.collections.size(), 1u);
            EXPECT_EQ(model.collections[0].id, "c2");
            EXPECT_TRUE(model.expanded.empty());
        } else {
            EXPECT_EQ(model.rows.size(), 3u);
        }
    }
}

// The return value tells whether the handle was taken over. On a failure the field stays open with
// the typed text, so the user can change it and try again.
TEST(MySharesModel, HandleAnswers)
{
    auto model = loadedModel({share("k1", "A", State::Live)}, {collection("c1", "C")}, "");
    model.handleEditing = true;
    model.handleSaving = true;
    model.handleLocalProblem = "old";
    EXPECT_FALSE(model.applyHandleAnswer(status(Kind::Unavailable), {}));
    EXPECT_EQ(model.handleProblem, "The Community isn\xE2\x80\x99t available right now.");  // nothing was being shared
    EXPECT_TRUE(model.handleEditing);
    EXPECT_FALSE(model.handleSaving);
    EXPECT_FALSE(model.applyHandleAnswer(status(Kind::HandleTaken, "handle taken"), {}));
    EXPECT_EQ(model.handleProblem, "Someone already uses that handle. Try another.");
    // The failed answer ended the saving, so it is set again as a new attempt would do.
    model.handleSaving = true;
    EXPECT_TRUE(model.applyHandleAnswer(status(Kind::Ok), "ringo"));
    EXPECT_EQ(model.handle, "ringo");
    // The new handle is written into the rows and collections at once, so the page does not show
    // the old name until the next reload.
    EXPECT_EQ(model.rows[0].kit.handle, "ringo");
    EXPECT_EQ(model.collections[0].handle, "ringo");
    EXPECT_FALSE(model.handleEditing);
    EXPECT_TRUE(model.handleProblem.empty());
    EXPECT_TRUE(model.handleLocalProblem.empty());
    EXPECT_EQ(model.handleState, 2);

    // Cancelling: the known handle returns; without one the chooser stays asked for.
    model.handleEditing = true;
    model.handleText = "typed";
    model.handleLocalProblem = "kept";
    model.cancelHandleEdit();
    EXPECT_EQ(model.handleText, "ringo");
    EXPECT_FALSE(model.handleNeeded);
    // Cancelling puts back the text but does not touch the local problem.
    EXPECT_EQ(model.handleLocalProblem, "kept");
    model.handle.clear();
    model.handleEditing = true;
    // With no handle to go back to, the field is emptied and the model asks for a handle again.
    model.cancelHandleEdit();
    EXPECT_EQ(model.handleState, 1);
    EXPECT_TRUE(model.handleNeeded);
    EXPECT_TRUE(model.handleText.empty());
}

// A pair is the kind and the index into rows or collections. c1 stands where its first share b
// was, and d is drawn into it. c names a collection that does not exist, so it stays loose and is
// not lost. The empty c2 matches no share and comes last.
TEST(MySharesModel, SharedListOrdersCollectionsWhereTheirFirstShareIs)
{
    auto model = loadedModel({share("a", "A", State::Live), share("b", "B", State::Live, 1, "", "c1"),
                              share("c", "C", State::Live, 1, "", "nowhere"), share("d", "D", State::Live, 1, "", "c1")},
                             {collection("c2", "Empty"), collection("c1", "Col")});
    using Entries = std::vector<std::pair<int, std::size_t>>;
    // Builds the list anew at each call, so the same function shows the effect of the toggles in
    // between.
    const auto entries = [&] {
        Entries out;
        for (const auto& e : buildSharedList(model)) out.emplace_back(e.kind, e.index);
        return out;
    };
    EXPECT_EQ(entries(), (Entries{{0, 0}, {1, 1}, {0, 2}, {1, 0}}));
    model.toggleCollection("c1");
    // Opening c1 puts its shares, rows 1 and 3, directly below its header and moves the rest down.
    EXPECT_EQ(entries(), (Entries{{0, 0}, {1, 1}, {2, 1}, {2, 3}, {0, 2}, {1, 0}}));
    model.toggleCollection("nowhere");  // no such collection
    EXPECT_EQ(model.expanded.size(), 1u);
    model.toggleCollection("c1");
    EXPECT_TRUE(model.expanded.empty());

    // 1,000 shares over 100 collections: every share either in its collection or loose.
    std::vector<cs::MyShare> rows;
    std::vector<cs::CollectionItem> collections;
    for (int c = 0; c < 100; ++c) collections.push_back(collection("c" + std::to_string(c), "C"));
    // Even numbers go to the collection of i % 100, which is itself even, so 50 collections get
    // ten shares each and 50 stay empty. Closed, that makes 500 loose shares and 100 headers, 600
    // entries. Opening all of them adds the other 500 shares.
    for (int i = 0; i < 1000; ++i)
        rows.push_back(share("s" + std::to_string(i), "S", State::Live, 1, "", i % 2 == 0 ? "c" + std::to_string(i % 100) : ""));
    auto big = loadedModel(std::move(rows), std::move(collections));
    EXPECT_EQ(buildSharedList(big).size(), 600u);
    for (int c = 0; c < 100; ++c) big.expanded.insert("c" + std::to_string(c));
    EXPECT_EQ(buildSharedList(big).size(), 1100u);
}

}  // namespace my_shares_logic_test
}  // namespace kv6::test
