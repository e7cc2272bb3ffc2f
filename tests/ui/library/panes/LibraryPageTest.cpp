// The LIBRARY page headless: the layout's rectangles in the normal and the compact
// layout (the 800 px window's columns), which panes each mode shows, the stored mode,
// the placeholder's count and the lane it follows, over a real list model of generated
// index records.
#include "MapGestures.h"
#include "WidgetTest.h"

#include "ui/library/LibraryPageView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

class LibraryPage : public WidgetTest {};

lib::IndexSnapshot snapshotOf(const std::vector<std::pair<std::string, lib::DrumType>>& kits)
{
    auto records = std::make_shared<std::vector<lib::IndexRecord>>();
    for (const auto& [name, type] : kits) {
        lib::IndexRecord r;
        r.path = "/lib/" + name + ".zem";
        r.name = name;
        r.drumType = type;
        records->push_back(std::move(r));
    }
    std::sort(records->begin(), records->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    lib::IndexSnapshot s;
    s.records = records;
    s.generation = 1;
    return s;
}

TEST_F(LibraryPage, TheLayoutGivesTheRankedColumnTheMapAndTheBrowserTheirWidths)
{
    struct Row {
        int width, height;
        bool compact;
        juce::Rectangle<int> mainMap, ranked, browseMap, browser;
    };
    // Normal: content (18, 16, W - 36, H - 30), header 28, gap 12, search row 28, gap 12.
    // Compact: content (16, 16, W - 32, H - 32), the search row shares the header.
    const std::vector<Row> rows{
        {800, 600, false, {18, 96, 416, 490}, {446, 132, 336, 454}, {18, 96, 416, 490}, {446, 96, 336, 490}},
        // Narrow: the browser keeps at most half the width.
        {636, 600, false, {18, 96, 252, 490}, {282, 132, 336, 454}, {18, 96, 288, 490}, {318, 96, 300, 490}},
        // Wide: the browser takes four tenths.
        {1480, 920, false, {18, 96, 1096, 810}, {1126, 132, 336, 774}, {18, 96, 854, 810}, {884, 96, 578, 810}},
        {1480, 560, true, {16, 56, 1100, 488}, {1128, 92, 336, 452}, {16, 56, 857, 488}, {885, 56, 579, 488}},
    };
    for (const Row& r : rows) {
        ui::library::LibraryPageView page;
        page.compactLayout = r.compact;
        page.setSize(r.width, r.height);
        const auto g = page.layoutFor(r.width, r.height);
        SCOPED_TRACE(juce::String(r.width) + "x" + juce::String(r.height) + (r.compact ? " compact" : ""));
        EXPECT_EQ(g.mainMap, r.mainMap);
        EXPECT_EQ(g.rankedPane, r.ranked);
        EXPECT_EQ(g.browseMap, r.browseMap);
        EXPECT_EQ(g.fileBrowser, r.browser);
        EXPECT_EQ(page.mainMap.getBounds(), r.mainMap) << "resized places what the layout gives";
        EXPECT_EQ(page.rankedPane.getBounds(), r.ranked);
        // The compact layout has no separate search row: the field shares the header row.
        if (r.compact)
            EXPECT_EQ(page.searchBox.getY(), g.header.getY());
        else
            EXPECT_EQ(page.searchBox.getY(), g.header.getBottom() + 12);
    }
}

TEST_F(LibraryPage, EachModeShowsItsPanesAndTheModeIsStored)
{
    ui::library::LibraryPageView page;
    juce::String stored;
    page.storePage = [&](const juce::String& mode) { stored = mode; };
    page.setSize(1000, 700);
    page.setVisible(true);
    page.refresh();
    EXPECT_EQ(page.pageName(), "map");
    EXPECT_TRUE(page.mainMap.isVisible());
    EXPECT_TRUE(page.rankedPane.isVisible());
    EXPECT_FALSE(page.browseMap.isVisible());
    EXPECT_FALSE(page.fileBrowser.isVisible());
    EXPECT_FALSE(page.fileBrowser.showMatchColumn);
    EXPECT_EQ(page.viewRadio.selected, 0);
    // The radio's BROWSER segment.
    page.viewRadio.onViewMode("browser");
    EXPECT_EQ(stored, "browser");
    EXPECT_EQ(page.pageName(), "browser");
    EXPECT_FALSE(page.mainMap.isVisible());
    EXPECT_FALSE(page.rankedPane.isVisible());
    EXPECT_TRUE(page.browseMap.isVisible());
    EXPECT_TRUE(page.fileBrowser.isVisible());
    EXPECT_TRUE(page.fileBrowser.showMatchColumn);
    EXPECT_EQ(page.viewRadio.selected, 1);
    // EDIT ZEM and NEW ZEM reach the shell's hooks while the editor sets none of its own.
    int edits = 0, news = 0;
    page.ui::shell::LibraryPage::editZem = [&] { ++edits; };
    page.ui::shell::LibraryPage::newZem = [&] { ++news; };
    page.editZem.onClick();
    page.newZem.onClick();
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(news, 1);
    // The community side is not offered: asking for it shows MATCH.
    page.viewRadio.onViewMode("community");
    EXPECT_EQ(stored, "map");
    EXPECT_TRUE(page.rankedPane.isVisible());
}

TEST_F(LibraryPage, ThePageFollowsTheLaneItIsToldAndCountsItsGroupInItsPlaceholder)
{
    ui::library::LibraryPageView page;
    const lib::IndexSnapshot s = snapshotOf({{"Deep Kick", lib::DrumType::Kick},
                                             {"Big Kick", lib::DrumType::Kick},
                                             {"Dry Snare", lib::DrumType::Snare}});
    for (ui::edit::IndexListModel* m : {&page.mainModel, &page.secondModel})
        m->snapshot = [s] { return s; };
    int lane = 1;
    page.laneToFollow = [&] { return lane; };
    page.setSize(1000, 700);
    page.refresh();
    EXPECT_EQ(page.followedLane(), 1);
    ASSERT_EQ(page.mainModel.rows.size(), 1u);
    EXPECT_EQ(page.mainModel.rows[0].name, "Dry Snare");
    // The count is what a search looks through: the shown group's kits, not the index.
    EXPECT_EQ(page.searchBox.placeholder, juce::String::fromUTF8("Search 1 zems\xe2\x80\xa6"));
    lane = 0;
    page.refresh();
    EXPECT_EQ(page.followedLane(), 0);
    EXPECT_EQ(page.mainModel.rows.size(), 2u);
    EXPECT_EQ(page.searchBox.placeholder, juce::String::fromUTF8("Search 2 zems\xe2\x80\xa6"));
    EXPECT_EQ(page.secondModel.lane, 0);
    // A lane past the six is clamped.
    lane = 9;
    page.refresh();
    EXPECT_EQ(page.followedLane(), 5);
    // Typing narrows the match list; on BROWSER the text is the browse model's.
    lane = 0;
    page.refresh();
    page.searchBox.onTextChanged("deep");
    ASSERT_EQ(page.mainModel.rows.size(), 1u);
    EXPECT_EQ(page.mainModel.rows[0].name, "Deep Kick");
    page.mainModel.setViewMode("browser");
    EXPECT_EQ(page.searchBox.editor.getText(), "") << "the browse model's own text shows";
    page.searchBox.onTextChanged("big");
    EXPECT_EQ(page.secondModel.searchText, "big");
    EXPECT_EQ(page.mainModel.searchText, "deep");
}

// MATCH's drum group lists its kits and leaves the lane alone: nothing reaches the lane
// sync, and the page follows the lane it followed. The Favorites chip narrows the list
// to the favourites and back. Both show on MATCH only. In Kit mode the stem chips choose
// the lane (through the lane sync).
TEST_F(LibraryPage, TheCategoryListsItsGroupWithoutALaneAndFavoritesNarrowTheList)
{
    ui::library::LibraryPageView page;
    const lib::IndexSnapshot s = snapshotOf({{"Deep Kick", lib::DrumType::Kick},
                                             {"Big Kick", lib::DrumType::Kick},
                                             {"Dry Snare", lib::DrumType::Snare},
                                             {"Floor Tom", lib::DrumType::Tom},
                                             {"Wide Crash", lib::DrumType::Cymbal}});
    for (ui::edit::IndexListModel* m : {&page.mainModel, &page.secondModel})
        m->snapshot = [s] { return s; };
    page.mainModel.favouriteIds = [] { return std::make_shared<const std::vector<fmt::Hash16>>(); };
    int lane = 1;
    std::vector<int> synced;
    page.laneToFollow = [&] { return lane; };
    page.laneSync = [&](int drumClass) {
        synced.push_back(drumClass);
        lane = std::clamp(drumClass, 0, 5);  // as the hit editor selects it
    };
    page.setSize(1000, 700);
    page.refresh();
    EXPECT_EQ(page.categoryGroup.selected, 1);
    EXPECT_TRUE(page.categoryGroup.isVisible());
    EXPECT_EQ(page.categoryGroup.getBounds().getRight(), page.rankedPane.getRight());
    EXPECT_LE(page.categoryGroup.getBottom(), page.rankedPane.getY());
    struct Case {
        int index;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {2, {"Floor Tom"}},
        {3, {"Wide Crash"}},
        {0, {"Big Kick", "Deep Kick"}},
        {7, {"Wide Crash"}},  // clamped to the cymbals
    };
    // A group chosen to look at selects no lane: the page keeps following the snare.
    for (const Case& c : cases) {
        synced.clear();
        page.categoryGroup.onChange(c.index);
        EXPECT_TRUE(synced.empty()) << c.index;
        EXPECT_EQ(page.followedLane(), 1) << c.index;
        std::vector<std::string> names;
        for (const auto& row : page.mainModel.rows)
            names.push_back(row.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.rows) << c.index;
        EXPECT_EQ(page.categoryGroup.selected, std::clamp(c.index, 0, 3));
    }
    // A click as the button takes it: the state flips, then the click is told.
    const auto clickChip = [](juce::Button& chip) {
        chip.setToggleState(!chip.getToggleState(), juce::dontSendNotification);
        chip.onClick();
    };
    // No favourites: the chip empties the list, a second click brings it back.
    clickChip(*page.favoritesChip);
    EXPECT_TRUE(page.mainModel.favouritesOnly);
    EXPECT_TRUE(page.favoritesChip->getToggleState());
    EXPECT_TRUE(page.mainModel.rows.empty());
    clickChip(*page.favoritesChip);
    EXPECT_FALSE(page.mainModel.favouritesOnly);
    EXPECT_EQ(page.mainModel.rows.size(), 1u);
    page.mainModel.setViewMode("browser");
    EXPECT_FALSE(page.categoryGroup.isVisible());
    EXPECT_FALSE(page.favoritesChip->isVisible());
    page.mainModel.setViewMode("map");

    // Kit mode shows the stem chips at the header's left (the shell shows them); a chip
    // follows its lane and syncs it, and only the followed lane's chip is lit.
    EXPECT_FALSE(page.stemChips.isVisible());
    EXPECT_EQ(page.kitModeChild, &page.stemChips);
    page.stemChips.setVisible(true);
    page.resized();
    const auto g = page.layoutFor(page.getWidth(), page.getHeight());
    EXPECT_EQ(page.stemChips.getBounds(), g.stems);
    EXPECT_EQ(g.stems.getY(), g.header.getY());
    EXPECT_LT(page.stemChips.getRight(), page.editZem.getX());
    synced.clear();
    page.stemChips.chips[3]->onClick();
    EXPECT_EQ(synced, std::vector<int>{3});
    EXPECT_EQ(page.followedLane(), 3);
    EXPECT_EQ(page.secondModel.lane, 3);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page.stemChips.chips[static_cast<std::size_t>(i)]->getToggleState(), i == 3) << i;
}

TEST_F(LibraryPage, TheBrowsersMatchColumnShowsEachScoredFilesBestAndAnUnscoredSelectedFileNone)
{
    ui::library::LibraryPageView page;
    const lib::IndexSnapshot s = snapshotOf({{"Deep Kick", lib::DrumType::Kick},
                                             {"Big Kick", lib::DrumType::Kick},
                                             {"Room Kick", lib::DrumType::Kick}});
    page.secondModel.snapshot = [s] { return s; };
    // The ranking reaches two of the three.
    page.secondModel.rank = [](std::vector<ui::edit::SampleRow>& rows, const ui::edit::SamplePane::LoadedZem&, int) {
        for (auto& row : rows)
            row.score = row.name == "Deep Kick" ? 0.874 : row.name == "Big Kick" ? 0.5 : -1.0;
    };
    page.followLane(0);
    page.mainModel.setViewMode("browser");
    EXPECT_EQ(page.fileBrowser.matchScores,
              (std::unordered_map<std::string, int>{{"/lib/Deep Kick.zem", 87}, {"/lib/Big Kick.zem", 50}}));
    // Selecting the unscored file marks it -1; the others keep theirs.
    page.fileBrowser.onFileSelected(juce::File("/lib/Room Kick.zem"));
    EXPECT_EQ(page.fileBrowser.matchScores.at("/lib/Room Kick.zem"), -1);
    EXPECT_EQ(page.fileBrowser.matchScores.at("/lib/Deep Kick.zem"), 87);
    // A scored one selected keeps its score; nothing selected drops the mark.
    page.fileBrowser.onFileSelected(juce::File("/lib/Big Kick.zem"));
    EXPECT_EQ(page.fileBrowser.matchScores.size(), 2u);
    EXPECT_EQ(page.fileBrowser.matchScores.at("/lib/Big Kick.zem"), 50);
    page.fileBrowser.onFileSelected(juce::File());
    EXPECT_EQ(page.fileBrowser.matchScores.size(), 2u);
}

// A press on a kit's badge, in the ranked list or in the file browser, asks the editor
// for that kit's community update by its path; without the hook nothing happens.
TEST_F(LibraryPage, BadgePressesInBothListsAskForTheKitsUpdate)
{
    ui::library::LibraryPageView page;
    page.rankedPane.onPathAction("/lib/a.zem");
    page.fileBrowser.onBadgeClick("/lib/b.zem");
    std::vector<std::string> asked;
    page.updateCommunityZem = [&](const std::string& path) { asked.push_back(path); };
    page.rankedPane.onPathAction("/lib/a.zem");
    page.fileBrowser.onBadgeClick("/lib/b.zem");
    EXPECT_EQ(asked, (std::vector<std::string>{"/lib/a.zem", "/lib/b.zem"}));
}

// A lane change lists the group by name (case ignored), and back again the same; a new
// index, and the same list of records changed under a new generation, are listed afresh.
TEST_F(LibraryPage, ALaneRoundTripListsByNameAndANewIndexIsListedAfresh)
{
    ui::library::LibraryPageView page;
    lib::IndexSnapshot current = snapshotOf({{"Deep Kick", lib::DrumType::Kick},
                                             {"big kick", lib::DrumType::Kick},
                                             {"Alpha Kick", lib::DrumType::Kick},
                                             {"Dry Snare", lib::DrumType::Snare}});
    for (ui::edit::IndexListModel* m : {&page.mainModel, &page.secondModel})
        m->snapshot = [&current] { return current; };
    const auto listed = [&](int lane) {
        page.followLane(lane);
        std::vector<std::string> names;
        for (const auto& row : page.mainModel.rows)
            names.push_back(row.name);
        return names;
    };
    const std::vector<std::string> kicks{"Alpha Kick", "big kick", "Deep Kick"};
    EXPECT_EQ(listed(0), kicks);
    EXPECT_EQ(listed(1), std::vector<std::string>{"Dry Snare"});
    EXPECT_EQ(listed(0), kicks);

    current = snapshotOf({{"Deep Kick", lib::DrumType::Kick}, {"Aardvark Kick", lib::DrumType::Kick},
                          {"Dry Snare", lib::DrumType::Snare}});
    current.generation = 2;
    EXPECT_EQ(listed(0), (std::vector<std::string>{"Aardvark Kick", "Deep Kick"}));
    // The same records, renamed in place, under the next generation.
    for (auto& r : *current.records)
        if (r.name == "Deep Kick")
            r.name = "Able Kick";
    current.generation = 3;
    EXPECT_EQ(listed(1), std::vector<std::string>{"Dry Snare"});
    EXPECT_EQ(listed(0), (std::vector<std::string>{"Aardvark Kick", "Able Kick"}));
}

// The detail card lies over the foot of MATCH's ranked column once a library is attached:
// 300 px wide in the 336 px column, 18 px in from its sides and bottom, and the list's
// bottom padding makes room for it. It shows the selected row, LOAD loads it into its lane,
// the favourite button flips it; BROWSER, a page too low for it and a detached library
// take it away.
TEST_F(LibraryPage, TheDetailCardSitsAtTheRankedColumnsFootAndActsOnTheSelectedRow)
{
    ui::library::LibraryPageView page;
    page.setSize(800, 600);
    page.setVisible(true);
    page.refresh();
    EXPECT_EQ(page.detailCard, nullptr) << "no library, no card";
    EXPECT_TRUE(page.layoutFor(800, 600).detailCard.isEmpty());

    ui::library::LibraryViewModel library;
    ui::library::ZemEntry a, b;
    a.name = "Dry Snare";
    a.path = "/lib/Dry Snare.zem";
    a.summary = "4 layers";
    b.name = "Wet Snare";
    b.path = "/lib/Wet Snare.zem";
    library.rows[1] = {a, b};
    std::vector<std::pair<int, std::string>> loads;
    library.loadRow = [&](std::int32_t lane, const ui::library::ZemEntry& e) { loads.emplace_back(lane, e.path); };
    page.attachLibrary(&library);
    ASSERT_NE(page.detailCard, nullptr);
    page.refresh();
    auto& card = *page.detailCard;
    // Ranked column (446, 132, 336, 454): the card at (464, 586 - 18 - 112).
    EXPECT_EQ(page.rankedPane.getBounds(), juce::Rectangle<int>(446, 132, 336, 454));
    EXPECT_EQ(card.getBounds(), juce::Rectangle<int>(464, 456, 300, 112));
    EXPECT_EQ(page.layoutFor(800, 600).detailCard, card.getBounds());
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(page.getIndexOfChildComponent(&card), page.getIndexOfChildComponent(&page.rankedPane) + 1)
        << "the card lies just above the list";
    EXPECT_EQ(page.rankedPane.bottomPad, 6 + 112 + 18);
    // The Part's rule at 300 px: the favourite f = max(34, ideal) wide at 300 - f - 14.
    const int f = std::max(34, card.favouriteButton.idealWidth());
    EXPECT_EQ(card.favouriteButton.getBounds(), juce::Rectangle<int>(300 - f - 14, 64, f, 34));
    EXPECT_EQ(card.loadButton.getBounds(), juce::Rectangle<int>(14, 64, 300 - f - 36, 34));

    library.selectedIndex = 1;
    auto shown = recordWith([&](juce::Graphics& g) { card.paint(g); });
    EXPECT_NE(shown.findText("WetSnare"), nullptr) << shown.dump();
    card.loadButton.onClick();
    EXPECT_EQ(loads, (std::vector<std::pair<int, std::string>>{{1, b.path}}));
    card.favouriteButton.onClick();
    EXPECT_TRUE(library.rows[1][1].isFavourite);
    EXPECT_FALSE(library.rows[1][0].isFavourite);

    page.viewRadio.onViewMode("browser");
    EXPECT_FALSE(card.isVisible()) << "BROWSER has no ranked list";
    EXPECT_EQ(page.rankedPane.bottomPad, 6);
    page.viewRadio.onViewMode("map");
    EXPECT_TRUE(card.isVisible());
    // A ranked column of 225 px keeps no header and two rows above a card.
    page.setSize(800, 16 + 28 + 12 + 28 + 12 + 28 + 8 + 225 + 14);
    EXPECT_EQ(page.rankedPane.getHeight(), 225);
    EXPECT_FALSE(card.isVisible());
    page.setSize(800, 16 + 28 + 12 + 28 + 12 + 28 + 8 + 226 + 14);
    EXPECT_TRUE(card.isVisible());

    page.attachLibrary(nullptr);
    EXPECT_EQ(page.detailCard, nullptr);
    EXPECT_EQ(page.rankedPane.bottomPad, 6);
}

// A tag chip flipped on the page reaches the TRIGGER page's list (the model's partner) at
// once: a reveal there mirrors its filters back, and a stale copy undid the chip.
TEST_F(LibraryPage, ATagChipFlippedOnThePageSurvivesARevealOnThePartner)
{
    ui::library::LibraryPageView page;
    page.setSize(800, 600);
    ui::library::LibraryViewModel library, partner;
    library.partner = &partner;
    partner.partner = &library;
    ui::library::ZemEntry a;
    a.name = "Dry Snare";
    a.path = "/lib/Dry Snare.zem";
    a.stemBits = 2;  // the chip's tag: the revealed row stays listed under it
    library.rows[1] = {a};
    partner.rows[1] = {a};
    library.currentClass = partner.currentClass = 1;
    page.attachLibrary(&library);
    const auto slot = static_cast<std::size_t>(page.tagSlot());
    ASSERT_LT(slot, 6u);
    page.toggleTag(2);
    ASSERT_EQ(library.filterBits[slot], 2u);
    EXPECT_EQ(partner.filterBits[slot], 2u);

    ui::library::RowRef ref;
    ref.drumClass = 1;
    ref.path = a.path;
    partner.selectionRef = ref;
    partner.revealPending = true;
    partner.reapply();
    EXPECT_EQ(library.filterBits[slot], 2u) << "the partner's reveal undid the chip";
    page.attachLibrary(nullptr);
}

// The card lies over the foot of the ranked column: a row stepped to with the arrow keys
// scrolls into the part of the list above the card, down to the last row; a detached
// library takes the card and its cover away.
TEST_F(LibraryPage, ARowSteppedToWithTheArrowKeysStaysAboveTheDetailCard)
{
    ui::library::LibraryPageView page;
    page.setSize(1480, 920);
    page.setVisible(true);
    ui::library::LibraryViewModel library;
    for (int i = 0; i < 40; ++i) {
        ui::library::ZemEntry e;
        e.name = "Snare " + std::to_string(i);
        e.path = "/lib/Snare " + std::to_string(i) + ".zem";
        e.matchPercent = 99 - i;
        library.rows[1].push_back(e);
    }
    page.attachLibrary(&library);
    page.refresh();
    ASSERT_NE(page.detailCard, nullptr);
    auto& card = *page.detailCard;
    auto& ranked = page.rankedPane;
    ASSERT_TRUE(card.isVisible());
    ASSERT_EQ(ranked.rowCount(), 40);
    ASSERT_EQ(ranked.selectedIndex(), 0);
    const juce::KeyPress down(juce::KeyPress::downKey);
    for (int k = 1; k < 40; ++k) {
        ASSERT_TRUE(ranked.keyPressed(down));
        const int at = ranked.selectedIndex();
        const juce::Rectangle<int> box = ranked.rowBox(at) + ranked.getPosition();
        SCOPED_TRACE("row " + std::to_string(at) + " at " + box.toString().toStdString());
        EXPECT_EQ(at, k);
        EXPECT_LE(box.getBottom(), card.getY()) << "the selected row ends above the card";
        EXPECT_GE(box.getY(), ranked.getY() + 28) << "and starts below the list's header";
    }
    EXPECT_EQ(ranked.selectedIndex(), 39);
    EXPECT_LE(ranked.scroll, ranked.maxScroll());
    // Without the card the row may go down to the column's foot again.
    page.attachLibrary(nullptr);
    EXPECT_EQ(ranked.cardCover, 0);
}

// With the library attached the main map draws the model the ranked list lists: its dots
// are the listed rows at their places; a clicked dot is selected and loaded through the
// model and becomes the list's selection; a shift lasso narrows the list to its dots and
// loads nothing; the list's close glyph lists every row again. Detached, the map draws
// the page's own list model again.
TEST_F(LibraryPage, TheMainMapDrawsClicksAndLassoesTheAttachedLibrarysRows)
{
    ui::library::LibraryPageView page;
    page.setSize(1480, 920);
    page.setVisible(true);
    ui::library::LibraryViewModel library;
    library.currentClass = 1;
    library.mapEnabled = true;
    const double places[][2] = {{200, 150}, {500, 300}, {800, 200}};
    for (int i = 0; i < 3; ++i) {
        ui::library::ZemEntry e;
        e.name = "Snare " + std::to_string(i);
        e.path = "/lib/Snare " + std::to_string(i) + ".zem";
        e.matchPercent = 90 - 10 * i;
        e.hasMapPos = true;
        e.mapPos = {places[i][0], places[i][1]};
        library.rows[1].push_back(e);
    }
    std::vector<std::pair<int, std::string>> loads;
    library.loadRow = [&](std::int32_t lane, const ui::library::ZemEntry& e) { loads.emplace_back(lane, e.name); };
    EXPECT_EQ(page.mainMap.library, nullptr);
    page.attachLibrary(&library);
    page.refresh();
    auto& map = page.mainMap;
    auto& ranked = page.rankedPane;
    ASSERT_EQ(map.library, &library) << "the map draws the list's model";
    ASSERT_EQ(ranked.rowCount(), 3);
    map.fitToDots();
    const auto placed = [&] {
        std::vector<std::pair<double, double>> out;
        for (const auto& d : map.buildScene().dots)
            out.emplace_back(d.x, d.y);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(placed(), (std::vector<std::pair<double, double>>{{200, 150}, {500, 300}, {800, 200}}));
    const auto dotOf = [&](const std::string& name) { return dotOfRow(library, map, name); };
    const auto press = [&](juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {}) {
        pressDrag(map, from, to, mods);
    };
    press(dotOf("Snare 2"), dotOf("Snare 2"));
    EXPECT_EQ(loads, (std::vector<std::pair<int, std::string>>{{1, "Snare 2"}}));
    ASSERT_GE(ranked.selectedIndex(), 0);
    EXPECT_EQ(ranked.rowAt(ranked.selectedIndex()).name, "Snare 2") << "the dot is the list's selection";

    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    const juce::Point<float> first = dotOf("Snare 0"), pad(6.0f, 6.0f);
    press(first - pad, first + pad, shift);
    EXPECT_EQ(loads.size(), 1u) << "a lasso loads nothing";
    ASSERT_EQ(ranked.rowCount(), 1);
    EXPECT_EQ(ranked.rowAt(0).name, "Snare 0");
    EXPECT_EQ(placed().size(), 1u) << "the map shows the lassoed dot only";
    EXPECT_EQ(ranked.headerLabel(), juce::String::fromUTF8("LASSO \xc2\xb7 1"));
    // The selection is not among the lassoed rows, yet it stays selected: the card under
    // the list still names it and LOAD still loads it.
    ASSERT_NE(page.detailCard, nullptr);
    EXPECT_EQ(library.visibleRowAt(library.selectedIndex)->name, "Snare 2");
    const auto card = recordWith([&](juce::Graphics& g) { page.detailCard->paint(g); });
    EXPECT_NE(card.findText("Snare2"), nullptr) << card.dump();
    page.detailCard->loadButton.onClick();
    EXPECT_EQ(loads, (std::vector<std::pair<int, std::string>>{{1, "Snare 2"}, {1, "Snare 2"}}));
    loads.pop_back();
    ranked.mouseDown(mouseAt(ranked, {static_cast<float>(ranked.getWidth() - 30), 10.0f}));
    ranked.mouseUp(mouseAt(ranked, {static_cast<float>(ranked.getWidth() - 30), 10.0f}));
    EXPECT_EQ(ranked.rowCount(), 3) << "the close glyph lists every row again";
    EXPECT_FALSE(library.multiSelection.has_value());
    EXPECT_TRUE(map.lassoPaths.empty());
    EXPECT_EQ(placed().size(), 3u);

    page.attachLibrary(nullptr);
    EXPECT_EQ(map.library, nullptr);
    EXPECT_TRUE(placed().empty()) << "the page's own list model lists nothing";
}

}  // namespace
}  // namespace kv6::test
