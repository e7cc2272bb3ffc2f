// The browse pane without a display: its pure rules (columns, cell texts, the results
// strip, the menus with their ids, the search cut, GET ALL), its behaviour over a
// recording hooks record (stale marking, the search delay, the share pill, Escape, the
// sub-page report, the click dispatch of list, grid and rail, paging) and its canvases
// drawn into images at their recorded rectangles.
#include "ui/community/detail/CommunityDetail.h"
#include "ui/community/pane/CommunityPane.h"
#include "ui/community/shares/MySharesPage.h"
#include "ui/widgets/Painting.h"

#include "MySharesFixture.h"
#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace kv6::test {
namespace community_pane_test {

namespace uc = kv6::ui::community;
namespace cs = kv6::core::store::community;
using uc::logic::CommunityModel;
using CommunityPaneBehaviour = WidgetTest;

// The numbers sit on edges of the texts drawn from them: 2,500,000 bytes is halfway between two
// megabytes, 4.25 halfway between two tenths. The preview address ends in the id, so a recorded
// audition shows which kit was played. Without a preview, the art cell in the list opens the kit's
// page instead.
cs::CatalogItem kit(const std::string& id, bool preview = true)
{
    cs::CatalogItem k;
    k.id = id;
    k.name = "Kit " + id;
    k.handle = "maker";
    k.drum = "snare";
    k.version = 1;
    k.articulations = 3;
    k.dynamicGroups = 8;
    k.roundRobins = 4;
    k.samples = 1234;
    k.sizeBytes = 2'500'000;
    k.ratingCount = 4;
    k.ratingAvg = 4.25;
    k.likes = 1234;
    k.gets = 1'000'000;
    k.wave.assign(64, 140);
    if (preview)
        k.preview = cs::PreviewClip{0, "hard", "https://content.test/community-preview/a/b/" + id + ".flac"};
    return k;
}

// What the hooks were asked, in order.
struct Recorded {
    // One log for all the calls, so a test can check their order across different hooks.
    std::vector<std::string> calls;
    // Read again at every call of the hook, so a test changes it between two ticks to play the
    // progress of a share.
    uc::logic::ShareStatusPill pill;
    // The lambdas capture this, so a Recorded must not be copied or moved once its hooks have been
    // handed to a pane.
    uc::CommunityHooks hooks()
    {
        uc::CommunityHooks h;
        h.isSignedIn = [] { return true; };
        h.audition = [this](const std::string& a) { calls.push_back("audition " + a); };
        h.stopAudition = [this] { calls.push_back("stop"); };
        // Answering started is what makes the pane set the kit's download to state 1 at once,
        // before any progress is reported.
        h.getZem = [this](const std::string& id) {
            calls.push_back("get " + id);
            return uc::logic::GetAnswer::started;
        };
        h.showSignIn = [this] { calls.push_back("signin"); };
        h.shareStatusPill = [this] { return pill; };
        h.chooseZemToShare = [this] { calls.push_back("share zem"); };
        return h;
    }
};

// A pane over a list of 40 kits in LIST, laid out at 1200 x 800.
struct ListPane {
    uc::CommunityPane pane;
    Recorded rec;
    // Fills the model as if the first page had just been answered: 40 rows of 100, with page 2
    // next, so scrolling has something left to ask for. Tests of the grid pass n = 0 and list =
    // false and add their own cards.
    explicit ListPane(int n = 40, bool list = true)
    {
        pane.hooks = rec.hooks();
        pane.model.signedIn = true;
        pane.model.listLayout = list;
        pane.model.listState = uc::logic::loaded;
        pane.model.listTotal = 100;
        pane.model.listLoaded = static_cast<std::uint64_t>(n);
        pane.model.nextPage = 2;
        for (int i = 0; i < n; ++i) {
            // Row 1 alone gets no preview, which gives the click test its art cell without a
            // sound.
            const auto k = kit("K" + std::to_string(i), i != 1);
            pane.model.itemStore[k.id] = k;
            pane.model.listIds.push_back(k.id);
        }
        pane.setSize(1200, 800);
        // Builds the sections, cards and canvas sizes from the model, so it comes after the rows
        // and the size. A test that changes the model directly has to call it again before it
        // looks at the layout.
        pane.refreshMatches();
    }
};

TEST(CommunityPaneRules, ListColumnsAtThreeWidths)
{
    struct Row {
        int width, art;
        std::array<int, 10> x, w;
    };
    // Slot 0 is the art cell and x and w hold the ten columns after it. At 1200 they share the
    // 1128 pixels from 58 to 1186, leaving 14 free at the right. Starts and widths are rounded
    // separately: the second column starts at 346 and is 83 wide, yet the third starts at 428. At
    // 28 the margins use up everything and all widths are 0, not negative.
    const Row rows[] = {
        {28, 0, {14, 14, 14, 14, 14, 14, 14, 14, 14, 14}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {100, 44, {58, 65, 67, 69, 72, 74, 77, 79, 81, 83}, {7, 2, 2, 3, 2, 2, 2, 2, 2, 3}},
        {1200, 44, {58, 346, 428, 511, 622, 722, 810, 893, 992, 1075}, {288, 83, 83, 111, 100, 88, 83, 100, 83, 111}},
    };
    for (const Row& r : rows) {
        const auto c = uc::listColumns(r.width);
        EXPECT_EQ(c.x[0], 14);
        EXPECT_EQ(c.w[0], r.art) << r.width;
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(c.x[k + 1], r.x[k]) << r.width << " column " << k + 1;
            EXPECT_EQ(c.w[k + 1], r.w[k]) << r.width << " column " << k + 1;
        }
    }
    // Sort keys by column, starting at column 1 because the art cell has none. Column 2 gives key
    // 0, best match, column 8 gives key 3, top rated, and the -1 marks the last column as not
    // sortable.
    const int keys[] = {11, 0, 8, 6, 7, 9, 10, 3, 5, -1};
    for (int c = 1; c <= 10; ++c)
        EXPECT_EQ(uc::columnSortKey(c), keys[c - 1]);
}

TEST(CommunityPaneRules, CellTexts)
{
    EXPECT_EQ(uc::sizeText(0), "0 MB");
    // Sizes round to the nearest million bytes with halves going up, but anything above zero shows
    // at least 1 MB, so a small kit does not look empty.
    EXPECT_EQ(uc::sizeText(400'000), "1 MB");
    EXPECT_EQ(uc::sizeText(2'500'000), "3 MB");
    EXPECT_EQ(uc::sizeText(2'499'999), "2 MB");
    // 4.25 is exact in binary, so this is a true half, and it must go up to 4.3; formatting that
    // rounds halves to even would give 4.2.
    EXPECT_EQ(uc::ratingText(3, 4.25), "4.3");
    EXPECT_EQ(uc::ratingText(3, 4.249), "4.2");
    EXPECT_EQ(uc::ratingText(1, 5.5), "5.5");
    // Without ratings the average means nothing, so a dash is shown even though 4.0 was passed in.
    EXPECT_EQ(uc::ratingText(0, 4.0), "\xE2\x80\x93");
    EXPECT_EQ(uc::filterPillText(0, 4), "DYNAMIC GROUPS 4+");
    EXPECT_EQ(uc::filterPillText(1, 2), "ROUND ROBINS 2+");
    EXPECT_EQ(uc::filterPillText(2, 6), "ARTICULATIONS 6+");
    // An unknown count leaves the number out instead of showing 0. A known count is grouped in
    // thousands and takes the singular for 1.
    EXPECT_EQ(uc::communitySearchPlaceholder(std::nullopt), "Search community ZEMs, creators or tags");
    EXPECT_EQ(uc::communitySearchPlaceholder(1), "Search 1 community ZEM, creators or tags");
    EXPECT_EQ(uc::communitySearchPlaceholder(1204), "Search 1,204 community ZEMs, creators or tags");
    EXPECT_EQ(uc::railMessage(1), "Loading\xE2\x80\xA6");
    EXPECT_EQ(uc::railMessage(2), "No collections yet.");
    EXPECT_EQ(uc::railMessage(3), "Collections come back when you\xE2\x80\x99re connected.");
    EXPECT_EQ(uc::railMessage(5), "Collections could not be loaded.");
    cs::CollectionItem c;
    c.count = 1;
    // The creator part is left out together with its dot while the handle is empty.
    EXPECT_EQ(uc::railSubLine(c), "1 ZEM");
    c.count = 1234;
    c.handle = "ana";
    EXPECT_EQ(uc::railSubLine(c), "1,234 ZEMs \xC2\xB7 by ana");
}

TEST(CommunityPaneRules, ResultsCaption)
{
    CommunityModel m;
    m.listState = uc::logic::loading;
    // No caption until the list is loaded, so a total from earlier results is not shown for the
    // new ones.
    EXPECT_EQ(uc::resultsCaption(m), "");
    m.listState = uc::logic::loaded;
    m.listTotal = 1204;
    EXPECT_EQ(uc::resultsCaption(m), "1,204 ZEMs");
    m.drumFilter = 1;
    m.listTotal = 12;
    EXPECT_EQ(uc::resultsCaption(m), "12 kick ZEMs");
    // Filter 3 reads hi-hat in the caption, while the query sends hh for it; the two word tables
    // are separate.
    m.drumFilter = 3;
    m.listTotal = 1;
    EXPECT_EQ(uc::resultsCaption(m), "1 hi-hat ZEM");
    // Best match: the match set, then the counted total once a filter is set.
    m.drumFilter = 0;
    m.sort = 0;
    m.matchSet = cs::MatchSet{};
    m.matchSet->items.resize(7);
    // listTotal still holds the 1 from above, so the 7 proves that best match counts its match
    // set.
    EXPECT_EQ(uc::resultsCaption(m), "7 ZEMs");
    m.searchText = "snare";
    m.listIds = {"a", "b"};
    // Until the count's answer is in, a filtered best match falls back to the rows listed so far,
    // here 2; the counted 31 replaces them once countState is loaded.
    EXPECT_EQ(uc::resultsCaption(m), "2 ZEMs");
    m.countState = uc::logic::loaded;
    m.countTotal = 31;
    EXPECT_EQ(uc::resultsCaption(m), "31 ZEMs");
}

TEST(CommunityPaneRules, SortMenuIdsAreKeyPlusOne)
{
    CommunityModel m;
    m.sort = 3;
    std::vector<std::string> items;
    int separators = 0, headers = 0;
    const juce::PopupMenu menu = uc::makeSortMenu(m);
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (item.isSeparator) {
            ++separators;
            continue;
        }
        if (item.isSectionHeader) {
            ++headers;
            items.push_back("# " + item.text.toStdString());
            continue;
        }
        // Ids start at 1 because a popup menu returns 0 when it is dismissed, so the sort key is
        // always the id minus one.
        const int key = item.itemID - 1;
        EXPECT_EQ(item.text.toStdString(), uc::logic::sortLabel(key));
        EXPECT_EQ(item.isTicked, key == 3) << key;
        // Best match is the one disabled row, as a new model has no recorded drum to compare with.
        EXPECT_EQ(item.isEnabled, key != 0) << key;
        items.push_back(std::to_string(item.itemID));
    }
    EXPECT_EQ(separators, 3);
    EXPECT_EQ(headers, 2);
    const std::vector<std::string> order = {"1", "2", "3", "# POPULAR", "4", "5", "6",
                                            "# WHAT\xE2\x80\x99S INSIDE", "7", "8", "9", "10", "11", "12"};
    EXPECT_EQ(items, order);
    m.matchEnabled = true;
    const juce::PopupMenu withMatch = uc::makeSortMenu(m);
    for (juce::PopupMenu::MenuItemIterator it(withMatch); it.next();)
        if (it.getItem().itemID == 1) {
            EXPECT_TRUE(it.getItem().isEnabled);
        }
    // The handler: best match needs a recorded drum; any other pick restarts the list.
    CommunityModel n;
    // The generation grows by one at every restart of the list, so comparing it with a saved value
    // tells whether a click restarted anything.
    const auto gen = n.listGeneration;
    // True means that the id belongs to this menu, not that something changed: best match is
    // refused here, and sort and generation stay as they were.
    EXPECT_TRUE(uc::onSortMenu(n, 1));
    EXPECT_EQ(n.sort, 1);
    EXPECT_EQ(n.listGeneration, gen);
    EXPECT_TRUE(uc::onSortMenu(n, 2));
    EXPECT_EQ(n.listGeneration, gen + 1);  // the current sort again still restarts
    EXPECT_TRUE(uc::onSortMenu(n, 12));
    EXPECT_EQ(n.sort, 11);
    // 0 is what a dismissed menu returns and 13 is one past the last id; both are turned away
    // without touching the sort.
    EXPECT_FALSE(uc::onSortMenu(n, 0));
    EXPECT_FALSE(uc::onSortMenu(n, 13));
}

TEST(CommunityPaneRules, FilterMenuIdsOneToSixteen)
{
    // The item id is the index, so entry 0 is a filler for an id that does not exist. The first
    // number is the filter, in the order dynamic groups, round robins, articulations, and the
    // second its minimum, where 0 is the row that clears it. Id 3 is therefore dynamic groups 4+.
    const std::pair<int, int> expected[17] = {{-1, 0}, {0, 0}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {0, 24},
                                              {1, 0},  {1, 2}, {1, 3}, {1, 4}, {1, 6}, {2, 0},  {2, 2},
                                              {2, 3},  {2, 4}, {2, 6}};
    for (int id = 1; id <= 16; ++id)
        EXPECT_EQ(uc::filterOfItem(id), expected[id]) << id;
    EXPECT_EQ(uc::filterOfItem(17).first, -1);
    CommunityModel m;
    m.minDynamicGroups = 4;
    int ticked = 0, count = 0;
    const juce::PopupMenu filters = uc::makeFiltersMenu(m);
    for (juce::PopupMenu::MenuItemIterator it(filters); it.next();) {
        const auto& item = it.getItem();
        if (item.isSeparator || item.isSectionHeader)
            continue;
        ++count;
        EXPECT_TRUE(item.isEnabled);
        if (item.isTicked)
            ++ticked;
        if (item.itemID == 3) {
            EXPECT_TRUE(item.isTicked);
        }
        if (item.itemID == 1) {
            EXPECT_FALSE(item.isTicked);
        }
    }
    EXPECT_EQ(count, 16);
    EXPECT_EQ(ticked, 3);  // 4+ and the two "Any"
    // "Any" where nothing is set changes nothing; "4+" restarts.
    CommunityModel n;
    const auto gen = n.listGeneration;
    // Id 7 is the clearing row of round robins, which is already at 0. The click is handled, but
    // the list is not thrown away for a filter that does not change.
    EXPECT_TRUE(uc::onFiltersMenu(n, 7));
    EXPECT_EQ(n.listGeneration, gen);
    EXPECT_TRUE(uc::onFiltersMenu(n, 3));
    EXPECT_EQ(n.minDynamicGroups, 4);
    EXPECT_EQ(n.listGeneration, gen + 1);
    int zem = 0, folder = 0;
    uc::onShareMenu(1, [&] { ++zem; }, [&] { ++folder; });
    uc::onShareMenu(2, [&] { ++zem; }, [&] { ++folder; });
    // Id 3 belongs to neither choice and must run neither callback, so both counters stay at 1.
    uc::onShareMenu(3, [&] { ++zem; }, [&] { ++folder; });
    EXPECT_EQ(zem, 1);
    EXPECT_EQ(folder, 1);
}

TEST(CommunityPaneRules, BestMatchKeptOnlyForTheRecordedDrum)
{
    const std::pair<int, int> chips[] = {{1, 0}, {2, 1}, {0, 1}};  // KICK keeps it; SNARE and ALL leave it
    for (const auto& [chip, sortAfter] : chips) {
        CommunityModel m;
        m.matchEnabled = true;
        m.recordedLane = 0;
        // Choosing best match also moves the drum filter to the recorded drum, from lane 0 to
        // filter 1.
        ASSERT_TRUE(m.setSort(0));
        EXPECT_EQ(m.drumFilter, 1);
        // Moved away by hand, so that the KICK row is a real change of filter and not a click on
        // the chip already chosen.
        m.drumFilter = 3;
        uc::applyDrumChip(m, chip);
        EXPECT_EQ(m.sort, sortAfter) << chip;
        EXPECT_EQ(m.drumFilter, chip);
    }
    CommunityModel none;
    // A refused best match leaves the sort at its default of 1 rather than half applied.
    EXPECT_FALSE(none.setSort(0));
    EXPECT_EQ(none.sort, 1);
}

TEST(CommunityPaneRules, SearchCutAndTrim)
{
    const std::string seventy(70, 'a');
    EXPECT_EQ(uc::cutToCodePoints(seventy), std::string(64, 'a'));
    std::string accents;
    for (int i = 0; i < 70; ++i)
        accents += "\xC3\xA9";
    // The limit of 64 counts characters, not bytes: every accented letter takes two bytes, so 70
    // of them are cut to 128 bytes. Counting bytes would keep half as many.
    EXPECT_EQ(uc::cutToCodePoints(accents).size(), 128u);
    // A cut inside a character keeps what there is.
    EXPECT_EQ(uc::cutToCodePoints(std::string(63, 'a') + "\xE2\x80"), std::string(63, 'a') + "\xE2\x80");
    EXPECT_EQ(uc::trimSpaces(" \tsnare \t"), "snare");
    EXPECT_EQ(uc::trimSpaces(" \t "), "");

    uc::CommunityPane pane;
    juce::String shown;
    pane.onSearchTextSet = [&](const juce::String& t) { shown = t; };
    pane.model.sort = 0;
    pane.model.drumFilter = 2;
    pane.model.minRoundRobins = 3;
    pane.model.listLayout = true;
    // The text is cut before it is trimmed: the leading space uses one of the 64 places, which
    // leaves 63 letters. The search box is given the full text, while the model searches for the
    // shortened one. Sort, drum and minimums go back to their defaults so that old filters cannot
    // hide results, but the layout is kept.
    pane.searchFor(" " + seventy);
    EXPECT_EQ(shown.toStdString(), " " + seventy);
    EXPECT_EQ(pane.model.searchText, std::string(63, 'a'));
    EXPECT_EQ(pane.model.sort, 1);
    EXPECT_EQ(pane.model.drumFilter, 0);
    EXPECT_EQ(pane.model.minRoundRobins, 0);
    EXPECT_TRUE(pane.model.listLayout);
}

TEST(CommunityPaneRules, SearchWaitsForItsDueTime)
{
    uc::CommunityPane pane;
    std::uint32_t clock = 1000;
    // A clock under the test's control takes the place of real waiting. Typing at 1000 makes the
    // search due at 1350, so 1349 is the last moment at which nothing happens.
    pane.nowMs = [&] { return clock; };
    pane.setSearchInput("snare");
    const auto gen = pane.model.listGeneration;
    clock = 1349;
    EXPECT_FALSE(uc::commitSearchInput(pane.model, clock));
    EXPECT_EQ(pane.model.searchText, "");
    clock = 1350;
    EXPECT_TRUE(uc::commitSearchInput(pane.model, clock));
    EXPECT_EQ(pane.model.searchText, "snare");
    EXPECT_EQ(pane.model.listGeneration, gen + 1);
    // A text that trims to the current one restarts nothing.
    pane.setSearchInput("  snare ");
    // The second text was typed at 1350 and is due at 1700, so 1750 is past it. The pending mark
    // has to go even though nothing restarts, or every later tick would handle the same text
    // again.
    clock += 400;
    EXPECT_FALSE(uc::commitSearchInput(pane.model, clock));
    EXPECT_FALSE(pane.model.searchPending);
    EXPECT_EQ(pane.model.listGeneration, gen + 1);
}

TEST(CommunityPaneRules, RestartAndStaleKeepRowsAtPageTwo)
{
    CommunityModel m;
    m.listIds = {"a", "b"};
    m.listState = uc::logic::loaded;
    // Page 2 being next means that just the first page is on screen, which is the case where stale
    // results may be fetched anew without losing the user's place.
    m.nextPage = 2;
    m.listLoaded = 40;
    m.trendingState = uc::logic::loaded;
    m.collectionsState = uc::logic::loading;
    m.matchState = uc::logic::loaded;
    const auto gen = m.listGeneration;
    uc::markStale(m);
    EXPECT_EQ(m.listGeneration, gen + 1);
    EXPECT_EQ(m.listState, 0);
    // Tells the next first page to take the place of the two old rows; without it the fresh rows
    // would be added below them.
    EXPECT_TRUE(m.replaceList);
    EXPECT_EQ(m.listIds.size(), 2u);  // kept on screen until the new first page
    EXPECT_EQ(m.nextPage, 1);
    EXPECT_EQ(m.listLoaded, 0u);
    EXPECT_EQ(m.trendingState, 0);
    // This rail is still loading and its answer will be fresh anyway, so it is left alone;
    // resetting it would plan a second request beside the first.
    EXPECT_EQ(m.collectionsState, uc::logic::loading);
    EXPECT_EQ(m.matchState, uc::logic::loaded);  // no recorded drum followed
    // More pages loaded: the results stay.
    m.listState = uc::logic::loaded;
    m.nextPage = 4;
    uc::markStale(m);
    EXPECT_EQ(m.listState, uc::logic::loaded);
    // Unlike marking stale, a restart means that the question has changed, so the rows go at once.
    // It also clears the replaceList that markStale left set above, as there is nothing left to
    // replace.
    m.restartBrowse();
    EXPECT_EQ(m.listState, 0);
    EXPECT_FALSE(m.replaceList);
    EXPECT_TRUE(m.listIds.empty());
    EXPECT_EQ(m.nextPage, 1);
}

TEST(CommunityPaneRules, GetAllAverageAndRectangle)
{
    CommunityModel m;
    m.signedIn = true;
    // Signed in, a collection without any kits yet keeps the plain label and does not count as
    // complete.
    EXPECT_EQ(uc::getAllState(m).label, "GET ALL");
    m.signedIn = false;
    EXPECT_EQ(uc::getAllState(m).kind, 2);
    m.signedIn = true;
    m.collectionIds = {"A", "B", "C"};
    for (const auto& id : m.collectionIds)
        m.itemStore[id] = kit(id);
    m.installedIds = {"A"};
    // The pair is the download's state and its percentage. C is neither installed nor downloading
    // and counts as 0, which brings the average to 50.
    m.downloads["B"] = {2, 50};
    auto s = uc::getAllState(m);
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(s.percent, 50);  // (100 + 50 + 0) / 3
    EXPECT_EQ(s.label, "50%");
    EXPECT_FALSE(uc::getAllWanted(m));
    // State 5 is a finished download. B counts as owned through it although it is not among the
    // installed ids, so the button does not ask for it again while the library has yet to list the
    // file.
    m.downloads["B"] = {5, 100};
    m.installedIds.insert("C");
    s = uc::getAllState(m);
    EXPECT_EQ(s.kind, 4);
    EXPECT_FALSE(uc::getAllWanted(m));
    const auto r = uc::getAllBounds(s, 1000, 700);
    // The text width, 24 and 18.7 add up to a fraction that is rounded up, so the label cannot be
    // clipped by part of a pixel.
    const float w = ui::widgets::textWidth(ui::widgets::makeFont({13.0f, 700, 1.5f}), "IN LIBRARY").width + 24.0f + 18.7f;
    const int c = static_cast<int>(std::ceil(w));
    // The button ends 12 pixels from the right edge of 1000, at 988, and the rectangle reaches 6
    // further on both sides. Its right edge is thus 994 whatever width the font gives the label.
    EXPECT_EQ(r, juce::Rectangle<int>(988 - c - 6, 11, c + 12, 34));
    EXPECT_EQ(r.getRight(), 994);
}

TEST_F(CommunityPaneBehaviour, SharePillKindTwoMarksStale)
{
    uc::CommunityPane pane;
    Recorded rec;
    pane.hooks = rec.hooks();
    int wanted = 0;
    pane.onMySharesWanted = [&](bool) { ++wanted; };
    pane.setSize(1000, 700);
    rec.pill = {1, "SHARING \xC2\xB7 10%"};
    pane.model.trendingState = uc::logic::loaded;
    // The tick is called directly, so the test needs no running timer. A pill of kind 1 is a share
    // in progress, and the browse results stay as they are.
    pane.timerCallback();
    EXPECT_EQ(wanted, 0);
    EXPECT_EQ(pane.model.trendingState, uc::logic::loaded);
    rec.pill = {1, "SHARING \xC2\xB7 40%"};
    pane.timerCallback();
    EXPECT_EQ(pane.pillText, rec.pill.text);
    EXPECT_EQ(wanted, 0);
    rec.pill = {2, "IT'S LIVE"};
    // Going from kind 1 to kind 2 is the moment a share is done: My Shares is wanted once, and the
    // trending rail returns to 0 so that it is asked for again and can show the new kit.
    pane.timerCallback();
    EXPECT_EQ(wanted, 1);
    EXPECT_EQ(pane.model.trendingState, 0);
    // Set to loaded again so that a second reset would show. The new text under the same kind must
    // cause none, because the change of kind counts and not the change of text; otherwise the
    // rails would reload at every new wording.
    pane.model.trendingState = uc::logic::loaded;
    rec.pill = {2, "IT'S LIVE again"};
    pane.timerCallback();
    EXPECT_EQ(wanted, 1);
    EXPECT_EQ(pane.model.trendingState, uc::logic::loaded);
}

TEST_F(CommunityPaneBehaviour, EscapeOrderAndSubPageReports)
{
    uc::CommunityPane pane;
    int reports = 0;
    pane.onSubPageChanged = [&] { ++reports; };
    const juce::KeyPress esc(juce::KeyPress::escapeKey);
    // On the browse home there is nothing to close, so the key is reported as unused and whatever
    // holds the pane may act on it.
    EXPECT_FALSE(pane.keyPressed(esc));
    EXPECT_FALSE(pane.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    pane.model.openCollection("C1");
    EXPECT_TRUE(pane.keyPressed(esc));
    EXPECT_EQ(pane.model.view, 0);
    // A collection is shown inside the browse view and does not count as a full page, so neither
    // opening nor leaving it is reported.
    EXPECT_EQ(reports, 0);
    pane.model.openDetail("K1");
    pane.afterBrowseClick();
    EXPECT_EQ(reports, 1);
    pane.afterBrowseClick();
    EXPECT_EQ(reports, 1);  // only on change
    // With the kit's page open the pane itself does not take Escape; going back from there is done
    // through backFromDetail.
    EXPECT_FALSE(pane.keyPressed(esc));
    pane.openMyShares();
    EXPECT_EQ(reports, 1);  // still a full page
    // My Shares lies on top of the kit's page, so Escape closes just that and the page beneath is
    // still open afterwards.
    EXPECT_TRUE(pane.keyPressed(esc));
    EXPECT_FALSE(pane.mySharesShown);
    pane.backFromDetail();
    EXPECT_EQ(pane.model.view, 0);
    EXPECT_EQ(reports, 2);
    // Opened from My Shares, back returns there.
    pane.openShareFromMyShares("K2");
    // Remembers where the kit was opened from, since the kit's page looks the same either way;
    // backFromDetail uses it to choose between browse and My Shares.
    EXPECT_TRUE(pane.returnToMyShares);
    pane.backFromDetail();
    EXPECT_TRUE(pane.mySharesShown);
}

TEST_F(CommunityPaneBehaviour, TheKitPageAndMySharesCoverThePaneAndLeadBack)
{
    uc::CommunityPane pane;
    // A new pane's last children are the kit page and then My Shares, both hidden.
    const int children = pane.getNumChildComponents();
    ASSERT_GE(children, 2);
    EXPECT_EQ(pane.getChildComponent(children - 2), pane.detailPage());
    EXPECT_EQ(pane.getChildComponent(children - 1), pane.mySharesPage());
    EXPECT_FALSE(pane.detailPage()->isVisible() || pane.mySharesPage()->isVisible());
    pane.setSize(1200, 800);
    // The pane hands its pages out as plain components. The casts reach their callbacks, which the
    // test calls the way a click inside the page would.
    auto* detail = dynamic_cast<uc::CommunityDetail*>(pane.detailPage());
    auto* shares = dynamic_cast<uc::MySharesPage*>(pane.mySharesPage());
    ASSERT_NE(detail, nullptr);
    ASSERT_NE(shares, nullptr);
    EXPECT_FALSE(detail->isVisible() || shares->isVisible());
    pane.model.openDetail("K1");
    pane.afterBrowseClick();
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->getBounds(), pane.getLocalBounds());
    EXPECT_FALSE(pane.gridView.isVisible() || pane.sortChip.isVisible());
    // The page's own callbacks reach the pane: a search from it lands on browse.
    detail->onSearch("maker");
    EXPECT_EQ(pane.model.view, 0);
    EXPECT_EQ(pane.model.searchText, "maker");
    EXPECT_FALSE(detail->isVisible());
    EXPECT_TRUE(pane.gridView.isVisible());
    // My Shares over everything; its back returns to browse; a share opened from it
    // returns to it.
    int mine = 0, lists = 0;
    // The two hooks count their calls and drop the Done callback, so the requests stay open and no
    // answer can change what the test sees.
    pane.hooks.fetchMine = [&](uc::CommunityHooks::Done<cs::MineAnswer>) { ++mine; };
    pane.hooks.fetchAccountList = [&](cs::AccountList, unsigned, uc::CommunityHooks::Done<cs::AccountListPage>) {
        ++lists;
    };
    pane.openMyShares();
    EXPECT_TRUE(shares->isVisible());
    EXPECT_EQ(mine, 1);   // the user's shares asked for
    EXPECT_EQ(lists, 2);  // and the first GOT and LIKED pages
    // Opening a share swaps the pages instead of stacking them: My Shares hides while the kit's
    // page shows, and the page's back brings it up again.
    shares->onOpenShare("K2");
    EXPECT_FALSE(shares->isVisible());
    EXPECT_TRUE(detail->isVisible());
    detail->onBack();
    EXPECT_TRUE(shares->isVisible());
    shares->onBack();
    EXPECT_FALSE(shares->isVisible() || detail->isVisible());
    EXPECT_TRUE(pane.gridView.isVisible());
    // A saved handle and the share ids reach the browse model.
    pane.mySharesModel.handle = "ana";
    pane.mySharesModel.rows.resize(1);
    // The browse model learns the user's own kits from the kit id inside each row, and takes them
    // over together with the handle.
    pane.mySharesModel.rows[0].kit.id = "K9";
    shares->onHandleSaved();
    EXPECT_EQ(pane.model.handle, "ana");
    EXPECT_EQ(pane.model.ownIds, std::set<std::string>{"K9"});
}

TEST_F(CommunityPaneBehaviour, ListClicksDispatch)
{
    ListPane p;
    auto& list = p.pane.listCanvas;
    ASSERT_GT(list.getWidth(), 900);
    const auto cols = uc::listColumns(list.getWidth());
    // Art cell of row 0: audition, then again stops.
    list.pressAt({14 + cols.w[0] / 2, 23});
    list.pressAt({14 + cols.w[0] / 2, 23});
    ASSERT_EQ(p.rec.calls.size(), 2u);
    EXPECT_EQ(p.rec.calls[0], "audition https://content.test/community-preview/a/b/K0.flac");
    EXPECT_EQ(p.rec.calls[1], "stop");
    // Row 1 has no preview: its art cell opens the page.
    list.pressAt({14 + cols.w[0] / 2, 46 + 23});
    EXPECT_EQ(p.pane.model.view, 2);
    EXPECT_EQ(p.pane.model.detailId, "K1");
    p.pane.model.view = 0;
    // The get button of row 2.
    const auto b = list.getButtonBounds(92, list.getWidth(), "K2");
    list.pressAt(b.getCentre().toInt());
    EXPECT_EQ(p.rec.calls.back(), "get K2");
    // Set in the click itself, from the hook's answer, so the row shows the download at once and
    // the press does not fall through to opening the page.
    EXPECT_EQ(p.pane.model.downloads["K2"].state, 1);
    EXPECT_EQ(p.pane.model.view, 0);
    // Past the rows: nothing.
    list.pressAt({400, 46 * 40 + 3});
    EXPECT_EQ(p.pane.model.view, 0);
    // The MATCH title without a recorded drum changes nothing.
    const auto gen = p.pane.model.listGeneration;
    // Column 2 is the match column with sort key 0, which the model refuses without a recorded
    // drum, so the list must not restart. Column 8 further down has key 3 and does restart it.
    p.pane.listHeader.mouseDown(mouseAt(p.pane.listHeader, {float(uc::listColumns(p.pane.listHeader.getWidth()).x[2] + 2), 10.0f}));
    EXPECT_EQ(p.pane.model.listGeneration, gen);
    p.pane.listHeader.mouseDown(mouseAt(p.pane.listHeader, {float(uc::listColumns(p.pane.listHeader.getWidth()).x[8] + 2), 10.0f}));
    EXPECT_EQ(p.pane.model.sort, 3);
    EXPECT_EQ(p.pane.model.listGeneration, gen + 1);
}

TEST_F(CommunityPaneBehaviour, GridSeeAllAndCardClicks)
{
    ListPane p(0, false);
    auto& m = p.pane.model;
    // The fixture marks the list as loaded; the grid home has asked for no list yet, so the state
    // goes back to 0.
    m.listState = 0;
    for (int i = 0; i < 6; ++i) {
        const auto k = kit("T" + std::to_string(i));
        m.itemStore[k.id] = k;
        m.trendingIds.push_back(k.id);
    }
    m.trendingState = uc::logic::loaded;
    p.pane.refreshMatches();
    ASSERT_EQ(p.pane.gridSections.size(), 1u);
    // Six kits are known but four are shown, as a section is a sample and SEE ALL leads to the
    // rest.
    ASSERT_EQ(p.pane.gridCards.size(), 4u);
    const auto& c0 = p.pane.gridCards[0];
    // The first row of cards starts 44 pixels down, below the section's title line.
    EXPECT_EQ(c0.bounds, uc::gridCardBounds(p.pane.gridCanvas.getWidth(), 0, 44));
    // The audition area, the get button, the rest of the card.
    p.pane.gridCanvas.pressAt(c0.bounds.getTopLeft() + juce::Point<int>(20, 70));
    EXPECT_EQ(p.rec.calls.back(), "audition https://content.test/community-preview/a/b/T0.flac");
    p.pane.gridCanvas.pressAt(p.pane.gridCanvas.getButtonBounds(c0).getCentre());
    EXPECT_EQ(p.rec.calls.back(), "get T0");
    p.pane.gridCanvas.pressAt(c0.bounds.getTopLeft() + juce::Point<int>(100, 120));
    EXPECT_EQ(m.view, 2);
    EXPECT_EQ(m.detailId, "T0");
    m.view = 0;
    // SEE ALL of trending: see-all and a new generation.
    const auto gen = m.listGeneration;
    p.pane.gridCanvas.pressAt(p.pane.gridSections[0].seeAllBounds.getCentre());
    EXPECT_TRUE(m.seeAll);
    EXPECT_EQ(m.listGeneration, gen + 1);

    // The matches section: without match context only the refresh; with it, best match
    // for the recorded drum.
    ListPane q(0, false);
    auto& n = q.pane.model;
    // The presence of a recorded drum is what makes the matches section appear, even with no match
    // to show: it then has a note in place of cards. Lane 1 supplies both the SNARE in the title
    // and filter 2 at the end.
    n.recordedDrum = uc::logic::RecordedDrum{};
    n.matchEnabled = true;
    n.recordedLane = 1;
    n.matchState = uc::logic::loaded;
    q.pane.refreshMatches();
    ASSERT_EQ(q.pane.gridSections.size(), 1u);
    EXPECT_EQ(q.pane.gridSections[0].title, "MATCHES YOUR RECORDED SNARE");
    EXPECT_EQ(q.pane.gridSections[0].note, "No snare ZEMs to match yet.");
    // Saved because the section may go away at the next refresh, while the same point is pressed
    // twice.
    const auto seeAll = q.pane.gridSections[0].seeAllBounds.getCentre();
    // Switched off without a refresh, so the section on screen is older than the model. The click
    // has to check the model as it is now; trusting what was drawn would start a best match with
    // nothing to compare.
    n.matchEnabled = false;
    const auto gen2 = n.listGeneration;
    q.pane.gridCanvas.pressAt(seeAll);
    EXPECT_FALSE(n.seeAll);
    EXPECT_EQ(n.listGeneration, gen2);
    n.matchEnabled = true;
    q.pane.refreshMatches();
    q.pane.gridCanvas.pressAt(seeAll);
    EXPECT_TRUE(n.seeAll);
    EXPECT_EQ(n.sort, 0);
    EXPECT_EQ(n.drumFilter, 2);
}

TEST_F(CommunityPaneBehaviour, RailOpensTheCollectionItDrew)
{
    uc::CommunityPane pane;
    pane.setSize(1200, 800);
    cs::CollectionItem c;
    c.id = "C7";
    c.name = "Garage kits";
    c.handle = "ana";
    c.count = 12;
    c.wave.assign(40, 120);
    pane.model.railCollections = {c};
    pane.model.collectionsState = uc::logic::loaded;
    // Clicks are looked up among the cards recorded by the last paint, so before the first paint
    // there is nothing to hit, although the model already holds a collection.
    pane.rail.pressAt({100, 60});
    EXPECT_EQ(pane.model.view, 0);  // nothing drawn yet
    juce::Image image(juce::Image::ARGB, pane.rail.getWidth(), pane.rail.getHeight(), true);
    {
        juce::Graphics g(image);
        g.fillAll(role(ui::bgPanel));
        pane.rail.paint(g);
    }
    writePng(image, "community-rail");
    ASSERT_EQ(pane.railCards.size(), 1u);
    std::cout << "geometry community-rail: " << pane.rail.getBounds().toString() << " card "
              << pane.railCards[0].bounds.toString() << "\n";
    // 16 pixels are left free at either side and 46 above for the title.
    EXPECT_EQ(pane.railCards[0].bounds, juce::Rectangle<int>(16, 46, pane.rail.getWidth() - 32, 72));
    pane.rail.pressAt(pane.railCards[0].bounds.getCentre());
    EXPECT_EQ(pane.model.view, 1);
    EXPECT_EQ(pane.model.collectionId, "C7");
    EXPECT_EQ(pane.model.collectionHeader.name, "Garage kits");  // shown before the answer
}

// GET and load: the editor lists the installed file on its own tick, maybe after the
// pane saw the download finish; the load waits for the path and happens once, and a
// failed download drops it.
TEST_F(CommunityPaneBehaviour, AGotKitGoesOnItsLaneOnceItsFileIsListed)
{
    ListPane p;
    // Looking up an unknown id in these maps yields an empty entry, so a kit reads as not
    // downloading and not listed until the test says otherwise.
    std::map<std::string, uc::logic::DownloadView> views;
    std::map<std::string, std::string> paths;
    p.pane.hooks.downloadView = [&](const std::string& id) { return views[id]; };
    p.pane.hooks.installedPath = [&](const std::string& id) { return paths[id]; };
    p.pane.hooks.currentLane = [] { return 3; };
    p.pane.hooks.loadOnLane = [&](int lane, const std::string& path) {
        p.rec.calls.push_back("load " + std::to_string(lane) + " " + path);
    };
    // The tick's hook step (the whole tick needs a shown pane).
    const auto tick = [&] { p.pane.setRecordedDrum(false); };
    // The true asks for the kit to be loaded once it has arrived; for now the log may show the two
    // downloads and no load.
    p.pane.getOrLoad("K2", true);
    p.pane.getOrLoad("K3", true);
    EXPECT_EQ(p.rec.calls, (std::vector<std::string>{"get K2", "get K3"}));
    views["K2"] = {5, 100};
    views["K3"] = {6, 0};
    // Both downloads have ended, K2 well and K3 with state 6, failed. K2 goes on waiting for its
    // path, while K3's wish to be loaded is dropped in this tick.
    tick();
    EXPECT_EQ(p.rec.calls.size(), 2u);  // not listed yet
    paths["K2"] = "/lib/Community/K2.zem";
    // K3 gets a path as well, which proves that a listed file alone does not load a kit whose
    // download failed.
    paths["K3"] = "/lib/Community/K3.zem";
    tick();
    // The second tick would load K2 again if its wish were not removed after the first load, and
    // would then replace whatever the user had put on the lane since.
    tick();
    EXPECT_EQ(p.rec.calls, (std::vector<std::string>{"get K2", "get K3", "load 3 /lib/Community/K2.zem"}));
    views["K3"] = {5, 100};  // a later GET of the failed one was not asked to load
    tick();
    EXPECT_EQ(p.rec.calls.size(), 3u);
}

TEST_F(CommunityPaneBehaviour, LoadMoreWithin252Pixels)
{
    ListPane p;
    auto& m = p.pane.model;
    auto& view = p.pane.listView;
    const int canvasH = p.pane.listCanvas.getHeight();
    ASSERT_EQ(canvasH, 30 + 46 * 40);
    m.wantMore = false;
    // Leaves 253 pixels of canvas below the visible part, one more than the limit; the next move
    // leaves exactly 252, which counts as near enough.
    view.setViewPosition(0, canvasH - 253 - view.getViewHeight());
    EXPECT_FALSE(m.wantMore);
    view.setViewPosition(0, canvasH - 252 - view.getViewHeight());
    EXPECT_TRUE(m.wantMore);
    // The last page loaded: nothing more wanted.
    m.wantMore = false;
    // The end is told from the loaded count reaching the total of 100, not from the 40 rows
    // present, so even the very bottom asks for nothing.
    m.listLoaded = m.listTotal;
    view.setViewPosition(0, 0);
    view.setViewPosition(0, canvasH - view.getViewHeight());
    EXPECT_FALSE(m.wantMore);
}

TEST_F(CommunityPaneBehaviour, LayoutStripAndFilterPills)
{
    ListPane p(3, false);
    auto& pane = p.pane;
    pane.model.listIds.clear();
    pane.model.listLayout = false;
    pane.refreshMatches();
    // Home: no strip, the grid 40 px below the top.
    EXPECT_TRUE(pane.resultsStrip.isEmpty());
    EXPECT_EQ(pane.gridView.getY(), 41);
    pane.model.setFilter(0, 4);
    pane.model.setFilter(2, 3);
    // Setting a filter restarts the list; loaded and a total of 9 play its answer, so that the
    // strip has a caption to place the pills after.
    pane.model.listState = uc::logic::loaded;
    pane.model.listTotal = 9;
    pane.refreshMatches();
    EXPECT_EQ(pane.resultsStrip, juce::Rectangle<int>(6, 40, 1188, 26));
    // The strip is 26 high with 8 below it, and the grid moves down by that 34.
    EXPECT_EQ(pane.gridView.getY(), 41 + 34);
    const auto pills = pane.filterPills();
    ASSERT_EQ(pills.size(), 2u);
    // Each item starts where the one before it ends, with gaps of 10, 8 and 12, so a longer
    // caption or pill pushes the others along. Clicks use the same rectangles.
    EXPECT_EQ(pills[0].bounds.getX(), 6 + pane.resultsCaptionWidth() + 10);
    EXPECT_EQ(pills[1].bounds.getX(), pills[0].bounds.getRight() + 8);
    EXPECT_EQ(pane.clearBounds().getX(), pills[1].bounds.getRight() + 12);
    // A pill removes its own filter and leaves the other minimum alone.
    pane.pressAt(pills[0].bounds.getCentre());
    EXPECT_EQ(pane.model.minDynamicGroups, 0);
    EXPECT_EQ(pane.model.minArticulations, 3);
    // Clearing goes further than the pills: sort and drum are changed here so that their return to
    // 1 and 0 can be seen.
    pane.model.sort = 5;
    pane.model.drumFilter = 2;
    // Starts with a text that clearing would not send, so the later check also proves that the
    // callback ran.
    juce::String told = "x";
    pane.onSearchTextSet = [&](const juce::String& t) { told = t; };
    pane.pressAt(pane.clearBounds().getCentre());
    EXPECT_EQ(pane.model.minArticulations, 0);
    EXPECT_EQ(pane.model.sort, 1);
    EXPECT_EQ(pane.model.drumFilter, 0);
    EXPECT_EQ(told, "");
    // LIST hides the share button and My Shares chip and shows FILTERS.
    pane.model.listLayout = true;
    pane.refreshMatches();
    EXPECT_TRUE(pane.filtersChip.isVisible());
    EXPECT_FALSE(pane.shareButton.isVisible());
    pane.model.listLayout = false;
    pane.refreshMatches();
    EXPECT_FALSE(pane.filtersChip.isVisible());
    EXPECT_TRUE(pane.shareButton.isVisible());
    // A narrow pane hides drum chips from the right.
    pane.setSize(520, 600);
    EXPECT_TRUE(pane.drumChips[0]->isVisible());
    EXPECT_FALSE(pane.drumChips[6]->isVisible());
}

TEST_F(CommunityPaneBehaviour, CanvasImages)
{
    ListPane p(3);
    auto& pane = p.pane;
    // Row 0 counts as playing because this is its preview's address. Row 2 is both hovered and a
    // quarter downloaded, so three rows cover several looks in one picture.
    pane.playingAddress = "https://content.test/community-preview/a/b/K0.flac";
    pane.model.downloads["K2"] = {2, 25};
    pane.listCanvas.hoverRow = 2;
    const auto header = pane.listHeader.getBounds();
    juce::Image head(juce::Image::ARGB, header.getWidth(), header.getHeight(), true);
    {
        juce::Graphics g(head);
        g.fillAll(role(ui::bgPanel));
        pane.listHeader.paint(g);
    }
    writePng(head, "community-list-header");
    // Exactly three rows high, which leaves out the free space at the end of the canvas.
    juce::Image rows(juce::Image::ARGB, pane.listCanvas.getWidth(), 46 * 3, true);
    {
        juce::Graphics g(rows);
        g.fillAll(role(ui::bgPanel));
        pane.listCanvas.paint(g);
    }
    writePng(rows, "community-list-rows");
    std::cout << "geometry community-list-header: " << header.toString() << " rows 0 0 " << rows.getWidth()
              << " 138 get " << pane.listCanvas.getButtonBounds(92, rows.getWidth(), "K2").toString() << "\n";

    ListPane q(0, false);
    auto& m = q.pane.model;
    for (int i = 0; i < 3; ++i) {
        const auto k = kit("G" + std::to_string(i));
        m.itemStore[k.id] = k;
        m.trendingIds.push_back(k.id);
    }
    m.trendingState = uc::logic::loaded;
    q.pane.refreshMatches();
    q.pane.playingAddress = "https://content.test/community-preview/a/b/G0.flac";
    q.pane.gridCanvas.hoverCard = 1;
    juce::Image grid(juce::Image::ARGB, q.pane.gridCanvas.getWidth(), 320, true);
    {
        juce::Graphics g(grid);
        g.fillAll(role(ui::bgPanel));
        q.pane.gridCanvas.paint(g);
    }
    writePng(grid, "community-grid-cards");
    std::string shape;
    for (const auto& c : q.pane.gridCards)
        shape += " [" + c.id + " " + c.bounds.toString().toStdString() + "]";
    std::cout << "geometry community-grid-cards (playing, hovered, plain):" << shape << "\n";
    // Recorded: the playing card's outline is the accent, the hovered one's the bright border.
    auto rec = recordWith([&](juce::Graphics& g) { q.pane.gridCanvas.paint(g); });
    // The recorder keeps its text runs without spaces, so the name Kit G0 is looked for as KitG0
    // and SEE ALL as SEEALL.
    EXPECT_NE(rec.findText("KitG0"), nullptr) << rec.dump();
    const auto runs = rec.textRuns();
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const DrawOp* op) { return op->text.startsWith("SEEALL"); }));
}

// The kept pieces (card wave bands, list row texts) and kept edge tables give the pixels of the direct paint,
// at their first, rendering and reusing paints, over rows and cards in every state.
TEST_F(CommunityPaneBehaviour, CachedCanvasPixelsMatchDirect)
{
    // Paints the slice of the component from top to top + h into an image that starts at 0, as a
    // scrolled view would. The origin moves first, because the clip is then given in the
    // component's own coordinates. The clip matters as well: without it a canvas that paints just
    // what is visible would be tested with the wrong rows.
    const auto paintInto = [](juce::Component& c, int w, int h, int top) {
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        g.fillAll(role(ui::bgPanel));
        g.setOrigin({0, -top});
        g.reduceClipRegion(0, top, w, h);
        c.paint(g);
        return image;
    };
    const auto differing = [](const juce::Image& a, const juce::Image& b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return n;
    };
    const auto check = [&](juce::Component& c, int h, int top, const char* what) {
        // The reference is painted with the caches off, and then both are switched on for the
        // three compared paints. They are left on, so the order matters: a reference painted after
        // switching them on would compare the caches with themselves.
        kv6::ui::widgets::setImageCachesEnabled(false);
        kv6::ui::widgets::tight::setEnabled(false);
        const auto direct = paintInto(c, c.getWidth(), h, top);
        kv6::ui::widgets::tight::setEnabled(true);
        kv6::ui::widgets::setImageCachesEnabled(true);
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_EQ(differing(direct, paintInto(c, c.getWidth(), h, top)), 0) << what << " paint " << pass;
    };
    ListPane p(12);
    p.pane.playingAddress = "https://content.test/community-preview/a/b/K0.flac";
    p.pane.model.downloads["K2"] = {2, 25};
    p.pane.listCanvas.hoverRow = 3;
    check(p.pane.listCanvas, 46 * 5, 0, "list rows");
    // Starts 13 pixels into row 5 and ends inside row 9, so rows are cut at both edges and land at
    // other heights than before. A kept piece that was tied to its first position would differ
    // here.
    check(p.pane.listCanvas, 46 * 4, 46 * 5 + 13, "scrolled list rows");

    ListPane q(6, false);
    for (const auto& id : q.pane.model.listIds)
        q.pane.model.trendingIds.push_back(id);
    q.pane.model.trendingState = uc::logic::loaded;
    q.pane.refreshMatches();
    q.pane.playingAddress = "https://content.test/community-preview/a/b/K0.flac";
    q.pane.gridCanvas.hoverCard = 1;
    check(q.pane.gridCanvas, std::min(q.pane.gridCanvas.getHeight(), 700), 0, "grid cards");

    // My Shares: loose shares, open collections with their members, every share state.
    std::vector<cs::MyShare> shares;
    for (int i = 0; i < 8; ++i) {
        auto share = my_shares::share("s" + std::to_string(i), "Shared kit " + std::to_string(i),
                                      static_cast<cs::ShareState>(i % 5), 1 + i % 3, {},
                                      i % 3 == 0 ? "c" + std::to_string(i % 2) : "");
        share.kit.drum = i % 2 == 0 ? "snare" : "kick";
        for (int d = 0; d < 30; ++d)
            share.gets30d.push_back(static_cast<std::uint32_t>((i + d) % 17));
        for (int w = 0; w < 64; ++w)
            share.kit.wave.push_back(static_cast<std::uint8_t>((w * 37 + i) % 256));
        shares.push_back(std::move(share));
    }
    auto mine = my_shares::loadedModel(std::move(shares),
                                       {my_shares::collection("c0", "Collection 0"), my_shares::collection("c1", "Collection 1")});
    // Both collections are open, since the members of a closed one would not be drawn and their
    // rows would go untested.
    mine.expanded = {"c0", "c1"};
    uc::CommunityHooks hooks;
    uc::MySharesPage page(mine, hooks);
    page.setSize(1200, 900);
    page.syncTexts();
    check(page.table, std::min(page.table.getHeight(), 54 * 12), 0, "my shares rows");
    // Painted again with one row hovered: a kept piece that ignored the hover would still show the
    // plain row from the check before.
    page.table.hoveredRow = 2;
    check(page.table, std::min(page.table.getHeight(), 54 * 12), 0, "my shares rows, one hovered");
}

}  // namespace community_pane_test
}  // namespace kv6::test
