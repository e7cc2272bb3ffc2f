// The library's panes as the sample pane shows them, headless (JUCE's GUI side, no
// window): the ranked list over a real list model of generated index records (its
// rows, scroll limits, page bar, click selection with the deferred load, search edits,
// key steps and drags out), the click-load fence, the drag-out arm's file rule, the
// folder browser over a generated folder, the glyph switches, and the whole set
// attached to a real sample pane.
#include "MapGestures.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/panes/DetailCard.h"
#include "ui/library/panes/LibViewRadio.h"
#include "ui/library/panes/LoadedSampleLine.h"
#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/RankedMatchPane.h"
#include "ui/library/SamplePaneParts.h"
#include "ui/library/panes/SimilarityMapPane.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace kv6::test {
namespace {

namespace L = ui::library;
using L::panes::RankedPane;

// Kits of one category as index records (the files exist: drags check them).
struct Records {
    juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("library-panes");
    lib::IndexSnapshot snapshot;
    explicit Records(const std::vector<std::pair<std::string, lib::DrumType>>& items)
    {
        root.deleteRecursively();
        auto& records = snapshot.mutableRecords();
        for (const auto& [name, type] : items) {
            const juce::File f = root.getChildFile(juce::String(name) + ".zem");
            f.getParentDirectory().createDirectory();
            f.replaceWithText("kit");
            lib::IndexRecord r;
            r.path = f.getFullPathName().toStdString();
            r.name = name;
            r.drumType = type;
            r.provenance = 1;
            records.push_back(r);
        }
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        snapshot.generation = 1;
    }
};

std::vector<std::pair<std::string, lib::DrumType>> kicks(int n)
{
    std::vector<std::pair<std::string, lib::DrumType>> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back("Kick " + std::string(i < 10 ? "0" : "") + std::to_string(i), lib::DrumType::Kick);
    return out;
}

// A list model over the records following lane 0, its loads recorded.
struct Listed {
    Records records;
    ui::edit::IndexListModel model;
    std::vector<std::string> loads;
    explicit Listed(const std::vector<std::pair<std::string, lib::DrumType>>& items) : records(items)
    {
        model.snapshot = [this] { return records.snapshot; };
        model.loadEntry = [this](int, const std::string& path, int) { loads.push_back(path); };
        model.showLane(0, {});
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& r : model.rows)
            out.push_back(r.name);
        return out;
    }
};

// Measures the first three records and places them at (100, 100), (300, 100) and
// (200, 300) on the field.
void placeThree(Listed& l)
{
    const double places[][2] = {{100, 100}, {300, 100}, {200, 300}};
    auto& records = l.records.snapshot.mutableRecords();
    for (int i = 0; i < 3; ++i) {
        records[static_cast<std::size_t>(i)].hasDescriptor = true;
        records[static_cast<std::size_t>(i)].mapX = places[i][0];
        records[static_cast<std::size_t>(i)].mapY = places[i][1];
    }
    l.model.refresh(true);
}

// The library model's kick rows for the records' kits, ranked in the order given and
// placed at (200, 150), (500, 300) and (800, 200).
void placeKicks(L::LibraryViewModel& lib, const Records& records, const std::vector<std::string>& names)
{
    const double places[][2] = {{200, 150}, {500, 300}, {800, 200}};
    lib.currentClass = 0;
    for (const std::string& name : names) {
        const auto k = lib.rows[0].size();
        L::ZemEntry e;
        e.name = name;
        e.path = records.root.getChildFile(juce::String(name) + ".zem").getFullPathName().toStdString();
        e.matchPercent = 90 - 10 * static_cast<int>(k);
        e.hasMapPos = true;
        e.mapPos = {places[k][0], places[k][1]};
        lib.rows[0].push_back(e);
    }
    lib.visibleDirty = true;
}

// A sample pane over the records with the library's panes attached, on the kick lane.
// The parts outlive the pane, as the editor keeps them.
struct PaneWithParts {
    L::SamplePaneParts::Ptr parts;
    ui::edit::SamplePane pane;
    explicit PaneWithParts(Records& records)
    {
        for (auto* m : {pane.matchModel.get(), pane.browseModel.get()})
            m->snapshot = [&records] { return records.snapshot; };
        parts = new L::SamplePaneParts(pane);
        pane.attachLibrary(parts->parts());
        pane.setBounds(0, 0, 420, 700);
        pane.showLane(0);
    }
};

class LibraryPanes : public WidgetTest {};

TEST_F(LibraryPanes, TheRankedListsScrollLimitsAndKeysFollowItsRows)
{
    Listed l(kicks(10));
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 200);
    pane.syncFromModel();
    // 10 rows of 34 with 28 + 6 padding in a 200 px view.
    EXPECT_EQ(pane.maxScroll(), 174);
    EXPECT_TRUE(pane.keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
    EXPECT_EQ(pane.scroll, 174);
    EXPECT_EQ(pane.rowBox(9).getBottom(), 190) << "the last row ends 10 px above the bottom";
    EXPECT_TRUE(pane.keyPressed(juce::KeyPress(juce::KeyPress::homeKey)));
    EXPECT_EQ(pane.scroll, 0);
    EXPECT_EQ(pane.positionAt(27), -1);
    EXPECT_EQ(pane.positionAt(28), 0);
    EXPECT_EQ(pane.positionAt(28 + 34 * 3 + 5), 3);
    EXPECT_FALSE(pane.keyPressed(juce::KeyPress('x')));
    // A tiny non-smooth wheel notch still moves one row.
    juce::MouseWheelDetails notch{};
    notch.deltaY = -0.01f;
    pane.mouseWheelMove(mouseAt(pane, {50, 50}), notch);
    EXPECT_EQ(pane.scroll, 34);
    // A new ranking starts at its top.
    l.model.searchText = "5";
    l.model.refresh(false);
    pane.syncFromModel();
    EXPECT_EQ(pane.scroll, 0);
}

TEST_F(LibraryPanes, TheWheelMovesAtLeastARowPerNotchAndCarriesSmoothFractions)
{
    struct Case {
        const char* what;
        int scroll;
        float remainder, dy;
        bool smooth;
        int scrollAfter;
        float remainderAfter;
    } cases[] = {
        {"a tiny notch down moves one row", 100, 0.0f, -0.01f, false, 134, 0.0f},
        {"a tiny notch up moves one row", 100, 0.0f, 0.01f, false, 66, 0.0f},
        {"a smooth fraction is carried", 100, 0.0f, -0.05f, true, 123, 0.8f},
        {"the carried fraction completes a pixel", 100, 0.8f, -0.05f, true, 124, 0.6f},
        {"a full unit is 14 rows", 0, 0.0f, -1.0f, false, 476, 0.0f},
        {"at the limit the fraction goes", 990, 0.5f, -1.0f, true, 1000, 0.0f},
        {"above the top it stops at 0", 10, 0.0f, 1.0f, false, 0, 0.0f},
        {"a NaN delta moves nothing", 100, 0.0f, std::nanf(""), false, 100, 0.0f},
    };
    for (const Case& c : cases) {
        int scroll = c.scroll;
        float remainder = c.remainder;
        L::logic::wheelScroll(scroll, remainder, c.dy, c.smooth, 34, 1000);
        EXPECT_EQ(scroll, c.scrollAfter) << c.what;
        EXPECT_NEAR(remainder, c.remainderAfter, 1e-3) << c.what;
    }
}

TEST_F(LibraryPanes, TheScrollbarThumbFollowsTheDragAndAPressBesideItPages)
{
    Listed l(kicks(10));
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 200);
    pane.syncFromModel();
    // Content 374 in a 200 px view: the thumb is 200² / 374 px long and starts at the top.
    const float T = 200.0f * 200.0f / 374.0f;
    pane.mouseDown(mouseAt(pane, {295.0f, 10.0f}));
    EXPECT_FLOAT_EQ(pane.thumbGrab, 10.0f);
    EXPECT_EQ(l.model.selectedRow, 0) << "a scrollbar press selects nothing";
    pane.mouseDrag(mouseAt(pane, {295.0f, 40.0f}, {}, 1, true, {295.0f, 10.0f}));
    EXPECT_EQ(pane.scroll, static_cast<int>(std::lround(174.0f * 30.0f / (200.0f - T))));
    pane.mouseDrag(mouseAt(pane, {295.0f, 400.0f}, {}, 1, true, {295.0f, 10.0f}));
    EXPECT_EQ(pane.scroll, 174);
    pane.mouseUp(mouseAt(pane, {295.0f, 400.0f}));
    EXPECT_LT(pane.thumbGrab, 0.0f);
    // Above the thumb (now at the bottom) a press pages up by the view less a row.
    pane.mouseDown(mouseAt(pane, {295.0f, 5.0f}));
    EXPECT_EQ(pane.scroll, 174 - (200 - 34));
    EXPECT_LT(pane.thumbGrab, 0.0f);
}

TEST_F(LibraryPanes, TheRowMenuOffersWhatItsHooksAndTheRowAllow)
{
    Listed l({{"Kit", lib::DrumType::Kick}});
    RankedPane pane(l.model);
    const auto texts = [&] {
        std::string out;
        for (const auto& e : pane.menuEntries(0))
            out += (out.empty() ? "" : ", ") + e.text.toStdString() + (e.enabled ? "" : " (off)");
        return out;
    };
    EXPECT_EQ(texts(), "Preview (off), Delete..., Edit ZEM (off), Add to favorites (off)");
    l.model.previewEntry = [](int, const std::string&) {};
    pane.onEditZem = [](const juce::File&) {};
    pane.onShareZem = [](const juce::File&) {};
    pane.onFavouriteChanged = [](const std::string&, bool) {};
    l.model.rows[0].favourite = true;
    EXPECT_EQ(texts(), "Preview, Delete..., Edit ZEM, Remove from favorites, Share to Community\xe2\x80\xa6");
    pane.editZemEnabled = false;
    l.model.rows[0].path = "/k/Hit.wav";
    EXPECT_EQ(texts(), "Preview, Delete..., Remove from favorites") << "no Edit ZEM, and audio is not shared";
    EXPECT_TRUE(pane.menuEntries(1).empty()) << "a row not listed has no menu";
    // A press in the favourite column flips the row's favourite and selects nothing.
    std::vector<std::pair<std::string, bool>> flips;
    pane.onFavouriteChanged = [&](const std::string& p, bool on) { flips.emplace_back(p, on); };
    pane.setBounds(0, 0, 300, 200);
    pane.mouseDown(mouseAt(pane, {280.0f, static_cast<float>(pane.rowBox(0).getCentreY())}));
    EXPECT_EQ(flips, (std::vector<std::pair<std::string, bool>>{{"/k/Hit.wav", false}}));
    pumpFor(20);
    EXPECT_TRUE(l.loads.empty());
}

TEST_F(LibraryPanes, TheRowMenuActsOnTheRowItWasOpenedOnAfterARerank)
{
    Listed l({{"Kit A", lib::DrumType::Kick}, {"Kit B", lib::DrumType::Kick}});
    RankedPane pane(l.model);
    std::vector<std::pair<std::string, bool>> flips;
    pane.onFavouriteChanged = [&](const std::string& p, bool on) { flips.emplace_back(p, on); };
    std::vector<juce::File> shared;
    pane.onShareZem = [&](const juce::File& f) { shared.push_back(f); };
    const L::RankedRowKey a = pane.keyAt(0);
    const std::string pathA = l.model.rows[0].path;
    // Re-ranked while the menu was open: B now sits where A was.
    std::swap(l.model.rows[0], l.model.rows[1]);
    pane.menuChosen(a, 4);
    pane.menuChosen(a, 5);
    ASSERT_EQ(flips.size(), 1u);
    EXPECT_EQ(flips[0].first, pathA);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].getFullPathName().toStdString(), pathA);
    // Gone: nothing at all.
    l.model.rows.erase(l.model.rows.begin() + 1);
    pane.menuChosen(a, 4);
    pane.menuChosen(a, 5);
    EXPECT_EQ(flips.size(), 1u);
    EXPECT_EQ(shared.size(), 1u);
}

// The TRIGGER page's list over a library model and the LIBRARY page's partner model, both
// listing the named kicks.
struct PartnerLists {
    L::LibraryViewModel model, partner;
    ui::edit::IndexListModel unused;
    RankedPane pane{unused};

    explicit PartnerLists(std::initializer_list<const char*> names)
    {
        model.partner = &partner;
        partner.partner = &model;
        for (L::LibraryViewModel* m : {&model, &partner}) {
            for (const char* name : names) {
                L::ZemEntry e;
                e.name = name;
                e.path = std::string("/lib/") + name + ".zem";
                m->rows[1].push_back(e);
            }
            m->visibleDirty = true;
        }
        pane.library = &model;
        pane.paged = true;
        pane.setBounds(0, 0, 300, 400);
    }
};

// The TRIGGER page's list and the LIBRARY page's mirror each other. Keys typed into the
// list's search reach the partner at once: a reveal there (a re-rank after a take's
// analysis) mirrors its search back, and with a stale one "Pearl Kick" typed became "Pe".
TEST_F(LibraryPanes, ASearchTypedIntoTheListSurvivesARevealOnItsPartner)
{
    PartnerLists lists({"Pearl Kick", "Maple Kick"});
    L::LibraryViewModel &model = lists.model, &partner = lists.partner;
    RankedPane& pane = lists.pane;
    pane.syncFromModel();
    ASSERT_EQ(pane.rowCount(), 2);
    // As the field tells its owner after each key.
    for (const char* typed : {"P", "Pe", "Pea", "Pearl"}) {
        pane.searchBox.editor.setText(typed, juce::dontSendNotification);
        pane.searchBox.onTextChanged(typed);
    }
    EXPECT_EQ(partner.searchText, "Pearl");

    L::RowRef ref;
    ref.drumClass = 1;
    ref.path = "/lib/Pearl Kick.zem";
    partner.selectionRef = ref;
    partner.revealPending = true;
    partner.reapply();
    pane.syncFromModel();
    EXPECT_EQ(model.searchText, "Pearl");
    EXPECT_EQ(pane.searchBox.editor.getText(), "Pearl");
    EXPECT_EQ(pane.rowCount(), 1);
}

// A click's load waits for the paint that shows the row. An update of the model before
// then (the partner list mirroring a selection of its own, as a group switch on the
// LIBRARY page does) emptied the list's selection, and the clicked row never loaded.
TEST_F(LibraryPanes, AClickedRowLoadsWhenTheSelectionIsEmptiedBeforeItsLoad)
{
    PartnerLists lists({"Maple Kick", "Pearl Kick"});
    L::LibraryViewModel &model = lists.model, &partner = lists.partner;
    RankedPane& pane = lists.pane;
    std::vector<std::string> loads;
    model.loadRow = [&loads](std::int32_t lane, const L::ZemEntry& e) {
        loads.push_back(std::to_string(lane) + " " + e.name);
    };
    pane.dragOut.startDrag = [](const L::logic::ZemDrag&, juce::Component*) {};
    std::vector<std::string> lines;
    pane.onTrace = [&](const juce::String& line) { lines.push_back(line.toStdString()); };
    // The search as the field tells it, and a plain click on a row.
    const auto search = [&pane](const char* text) {
        pane.searchBox.editor.setText(text, juce::dontSendNotification);
        pane.searchBox.onTextChanged(text);
        pane.syncFromModel();
    };
    const auto click = [&pane](int i) {
        const juce::Point<float> at(60.0f, static_cast<float>(pane.rowBox(i).getCentreY()));
        pane.mouseDown(mouseAt(pane, at));
        pane.mouseUp(mouseAt(pane, at));
    };
    search("Pearl");
    ASSERT_EQ(pane.rowCount(), 1);
    click(0);
    ASSERT_EQ(pane.selectedIndex(), 0);
    // The partner still holds the row its own list showed first (Maple Kick, not listed here).
    partner.selectedIndex = 0;
    partner.refresh(true, true);
    ASSERT_EQ(pane.selectedIndex(), -1) << "the fixture no longer empties the selection";
    ASSERT_TRUE(pumpUntil([&] { return !loads.empty(); }, 2000)) << "the clicked row never loaded";
    EXPECT_EQ(loads, std::vector<std::string>{"1 Pearl Kick"});
    EXPECT_EQ(pane.selectedIndex(), 0);
    EXPECT_EQ(partner.selectionRef ? partner.selectionRef->path : "", "/lib/Pearl Kick.zem");
    const auto taken = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("D 0x077A", 0) == 0; });
    ASSERT_NE(taken, lines.end());
    EXPECT_EQ(*taken, "D 0x077A 0 0 0 | Maple Kick.zem");
    // A selection the user moved is never taken back: only an emptied one is.
    loads.clear();
    search("");
    ASSERT_EQ(pane.rowCount(), 2);
    click(0);
    pane.setSelectedIndex(1);
    ASSERT_TRUE(pumpUntil([&] { return !loads.empty(); }, 2000));
    EXPECT_EQ(loads, std::vector<std::string>{"1 Pearl Kick"}) << "the row now selected loads";
}

TEST_F(LibraryPanes, TheDetailCardShowsTheSelectedRowAndActsOnIt)
{
    L::LibraryViewModel model, partner;
    model.partner = &partner;
    partner.partner = &model;
    L::ZemEntry a;
    a.name = "Snare A";
    a.path = "/k/Snare A.zem";
    a.summary = "3 dynamics";
    model.rows[1] = {a};
    partner.rows[1] = {a};
    std::vector<std::string> loads;
    model.loadRow = [&loads](std::int32_t lane, const L::ZemEntry& e) {
        loads.push_back(std::to_string(lane) + " " + e.name);
    };
    L::DetailCard card(model);
    card.setSize(300, 120);
    // A favourite button wider than 34 takes its ideal width...
    const int f = card.favouriteButton.idealWidth();
    ASSERT_GT(f, 34);
    EXPECT_EQ(card.favouriteButton.getBounds(), juce::Rectangle<int>(300 - f - 14, 72, f, 34));
    EXPECT_EQ(card.loadButton.getBounds(), juce::Rectangle<int>(14, 72, 300 - f - 36, 34));
    // ...a narrower one gets 34.
    card.favouriteButton.textInset = 1.0;
    ASSERT_LE(card.favouriteButton.idealWidth(), 34);
    card.resized();
    EXPECT_EQ(card.favouriteButton.getBounds(), juce::Rectangle<int>(252, 72, 34, 34));
    EXPECT_EQ(card.loadButton.getBounds(), juce::Rectangle<int>(14, 72, 230, 34));
    EXPECT_EQ(card.getName(), "Library detail card");
    EXPECT_EQ(card.loadButton.getTitle(), "Load zem");

    model.selectedIndex = -1;
    auto none = recordWith([&](juce::Graphics& g) { card.paint(g); });
    EXPECT_NE(none.findText(juce::String::fromUTF8("\xE2\x80\x94")), nullptr) << none.dump();
    card.loadButton.onClick();
    card.favouriteButton.onClick();
    EXPECT_TRUE(loads.empty());
    EXPECT_FALSE(model.rows[1][0].isFavourite);

    model.selectedIndex = 0;
    auto shown = recordWith([&](juce::Graphics& g) { card.paint(g); });
    ASSERT_NE(shown.findText("SnareA"), nullptr) << shown.dump();
    EXPECT_NE(shown.findText("3dynamics"), nullptr);
    card.loadButton.onClick();
    card.loadButton.onClick();
    EXPECT_EQ(loads, (std::vector<std::string>{"1 Snare A", "1 Snare A"}));
    card.favouriteButton.onClick();
    EXPECT_TRUE(model.rows[1][0].isFavourite);
    EXPECT_TRUE(partner.rows[1][0].isFavourite);

    // A store row ranked into the selected place has no file yet: LOAD opens its store
    // panel (the model's detail row) and loads nothing.
    L::ZemEntry store;
    store.name = "Rock Pack";
    store.secondary = "Store";
    store.pinned = true;
    model.rows[1] = {store};
    model.visibleDirty = true;
    int panels = 0;
    model.onDetailRowChanged = [&panels] { ++panels; };
    loads.clear();
    card.loadButton.onClick();
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(panels, 1);
    ASSERT_TRUE(model.detailRow.has_value());
    EXPECT_EQ(model.detailRow->index, 0);
}

TEST_F(LibraryPanes, ThePageBarShowsTheCurrentPageWithItsNeighbours)
{
    const auto join = [](const std::vector<juce::String>& items) {
        juce::StringArray a;
        for (const auto& s : items)
            a.add(s);
        return a.joinIntoString(" ").toStdString();
    };
    struct Case {
        int current, last, spread;
        const char* items;
    } cases[] = {
        {2, 4, 2, "\xe2\x80\xb9 1 2 3 4 5 \xe2\x80\xba"},
        {9, 19, 2, "\xe2\x80\xb9 1 \xe2\x80\xa6 8 9 10 11 12 \xe2\x80\xa6 20 \xe2\x80\xba"},
        {9, 19, 1, "\xe2\x80\xb9 1 \xe2\x80\xa6 9 10 11 \xe2\x80\xa6 20 \xe2\x80\xba"},
        {9, 19, 0, "\xe2\x80\xb9 1 \xe2\x80\xa6 10 \xe2\x80\xa6 20 \xe2\x80\xba"},
        {0, 0, 2, "\xe2\x80\xb9 1 \xe2\x80\xba"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(join(RankedPane::pagerItems(c.current, c.last, c.spread)), c.items)
            << c.current << " of " << c.last << " spread " << c.spread;
    // Paged at 300 px: a 202 px view holds five rows a page; 23 rows make five pages.
    Listed l(kicks(23));
    RankedPane pane(l.model);
    pane.paged = true;
    pane.topPad = 0;
    pane.setBounds(0, 0, 300, 300);
    pane.syncFromModel();
    EXPECT_EQ(pane.rowsPerPage(), 5);
    EXPECT_EQ(pane.pageCount(), 5);
    EXPECT_TRUE(pane.keyPressed(juce::KeyPress(juce::KeyPress::pageDownKey)));
    EXPECT_EQ(pane.currentPage(), 1);
    EXPECT_EQ(pane.scroll, 5 * 34);
    EXPECT_TRUE(pane.keyPressed(juce::KeyPress(juce::KeyPress::pageUpKey)));
    EXPECT_EQ(pane.scroll, 0);
}

TEST_F(LibraryPanes, AClickSelectsARowAtOnceAndLoadsItAfterwards)
{
    Listed l(kicks(4));
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 300);
    pane.syncFromModel();
    int userChanges = 0;
    pane.onUserChange = [&] { ++userChanges; };
    const auto y = static_cast<float>(pane.rowBox(2).getCentreY());
    pane.mouseDown(mouseAt(pane, {60, y}));
    EXPECT_EQ(l.model.selectedRow, 2) << "the highlight moves with the press";
    EXPECT_TRUE(l.loads.empty()) << "nothing loads while the press may still become a drag";
    pane.mouseUp(mouseAt(pane, {60, y}));
    // Not on screen: the fence settles at once and the load follows on the message loop.
    EXPECT_EQ(pane.fence.reason, 2);
    ASSERT_TRUE(pumpUntil([&] { return !l.loads.empty(); }, 5000));
    EXPECT_EQ(l.loads, std::vector<std::string>{l.model.rows[2].path});
    EXPECT_EQ(userChanges, 1);
    // Down steps on and loads that row; a press below the rows selects nothing.
    EXPECT_TRUE(pane.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    ASSERT_TRUE(pumpUntil([&] { return l.loads.size() == 2; }, 5000));
    EXPECT_EQ(l.loads[1], l.model.rows[3].path);
    pane.mouseDown(mouseAt(pane, {60, static_cast<float>(pane.rowBox(6).getCentreY())}));
    pane.mouseUp(mouseAt(pane, {60, static_cast<float>(pane.rowBox(6).getCentreY())}));
    pumpFor(50);
    EXPECT_EQ(l.model.selectedRow, 3);
    EXPECT_EQ(l.loads.size(), 2u);
}

TEST_F(LibraryPanes, ASettledSelectionPreviewsOnlyWhileStoppedAndNotTooOften)
{
    Listed l(kicks(5));
    std::vector<std::string> previews;
    l.model.previewEntry = [&](int, const std::string& path) { previews.push_back(path); };
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 400);
    pane.syncFromModel();
    bool on = true;
    L::logic::ListPreviewTransport transport;
    unsigned now = 1000;
    pane.autoPreviewEnabled = [&] { return on; };
    pane.previewTransport = [&] { return transport; };
    pane.nowMs = [&] { return now; };
    const auto settle = [&] { return pumpUntil([&] { return !pane.fence.armed && pane.previewFlag == 0; }, 2000); };
    // Each step at `at` ms: whether it previewed. Key steps within 140 ms stay silent.
    struct Step {
        unsigned at;
        bool previews;
    } steps[] = {{1000, true}, {1100, false}, {1240, true}, {1300, false}, {1545, true}};
    for (const Step& s : steps) {
        now = s.at;
        const std::size_t before = previews.size();
        pane.stepSelection(1);
        ASSERT_TRUE(settle());
        EXPECT_EQ(previews.size() - before, s.previews ? 1u : 0u) << "step at " << s.at;
    }
    EXPECT_EQ(l.loads.size(), 5u) << "every step loads its row";
    // The same row clicked again within 400 ms previews once.
    const auto click = [&](unsigned at) {
        now = at;
        const float y = static_cast<float>(pane.rowBox(1).getCentreY());
        pane.mouseDown(mouseAt(pane, {60, y}));
        pane.mouseUp(mouseAt(pane, {60, y}));
        return settle();
    };
    std::size_t before = previews.size();
    ASSERT_TRUE(click(5000));
    ASSERT_TRUE(click(5300));
    EXPECT_EQ(previews.size() - before, 1u);
    // While the standalone transport plays, or with the switch off, nothing previews.
    transport.standalone = 1;
    transport.transportPlaying = 1;
    before = previews.size();
    ASSERT_TRUE(click(9000));
    transport.transportPlaying = 0;
    on = false;
    ASSERT_TRUE(click(12000));
    EXPECT_EQ(previews.size(), before);
}

TEST_F(LibraryPanes, TheHeaderTellsWhenTheLanesKitIsOutsideTheLibrary)
{
    Listed l(kicks(2));
    RankedPane pane(l.model);
    struct Case {
        const char* what;
        std::string reference;
        bool otherCategory;
        const char* stem;
    } cases[] = {
        {"no kit on the lane", "", false, ""},
        {"a listed kit", l.model.rows[0].path, false, ""},
        {"a kit elsewhere", "/elsewhere/My Kit.v2.zem", false, "My Kit.v2"},
        {"a name that is only an extension", "/elsewhere/.zem", false, ".zem"},
        {"while another category shows", "/elsewhere/My Kit.zem", true, ""},
    };
    for (const Case& c : cases) {
        l.model.showLane(0, {c.reference, {}, {}});
        l.model.classFilterSet = c.otherCategory;
        EXPECT_EQ(pane.outsideLibraryStem().toStdString(), c.stem) << c.what;
    }
}

// The header's priority: the kit-mode hint for the class shown, then the outside-library
// stem, then the label; a lasso selection silences both hints and is counted.
TEST_F(LibraryPanes, TheHeaderAsksForTheDrumInKitModeAndCountsALasso)
{
    const char* hints[] = {"Play the kick and stop to rank these.",   "Play the snare and stop to rank these.",
                           "Play the hi-hat and stop to rank these.", "Play the toms and stop to rank these.",
                           "Play the ride and stop to rank these.",   "Play the crash and stop to rank these."};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(RankedPane::kitModeHint(c), hints[c]);
    EXPECT_EQ(RankedPane::kitModeHint(6), "");
    EXPECT_EQ(RankedPane::kitModeHint(-1), "");

    Listed l(kicks(3));
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 200);
    int unranked = -1;
    pane.unrankedClass = [&] { return unranked; };
    struct Case {
        const char* what;
        int unranked, lasso;
        const char* hint;
        const char* label;
    } cases[] = {
        {"ranked", -1, 0, "", "RANKED BY SIMILARITY"},
        {"the shown kick unranked", 0, 0, "Play the kick and stop to rank these.", "RANKED BY SIMILARITY"},
        {"another class unranked", 1, 0, "", "RANKED BY SIMILARITY"},
        {"a lasso", 0, 3, "", "LASSO \xc2\xb7 3"},
    };
    for (const Case& c : cases) {
        unranked = c.unranked;
        pane.lassoCount = c.lasso;
        EXPECT_EQ(pane.activeKitModeHint(), juce::String::fromUTF8(c.hint)) << c.what;
        EXPECT_EQ(pane.headerLabel(), juce::String::fromUTF8(c.label)) << c.what;
        // Painted without fault at any width.
        for (int w : {0, 1, 36, 300, 20000}) {
            pane.setSize(w, 200);
            juce::Image image(juce::Image::ARGB, std::max(1, std::min(w, 400)), 200, true);
            juce::Graphics g(image);
            pane.paint(g);
        }
        pane.setSize(300, 200);
    }
}

// Row boxes and their name column: (8, 28 + 34 i - scroll, W - 16, 30); on a wide pane
// the name runs from 18 to W - 90; narrow panes give the glyph and percentage what is
// left and the name nothing, never a negative width.
TEST_F(LibraryPanes, RowBoxesAndNameColumnsFollowThePaneWidth)
{
    Listed l(kicks(10));
    RankedPane pane(l.model);
    struct Case {
        int width;
        juce::Rectangle<int> name0;
    } cases[] = {
        {300, {18, 28, 192, 30}}, {20000, {18, 28, 19892, 30}}, {120, {18, 28, 12, 30}},
        {60, {16, 28, 0, 30}},   {0, {-14, 28, 0, 30}},          {1, {-13, 28, 0, 30}},
    };
    for (const Case& c : cases) {
        pane.setBounds(0, 0, c.width, 200);
        pane.scroll = 0;
        EXPECT_EQ(pane.rowBox(0), juce::Rectangle<int>(8, 28, std::max(0, c.width - 16), 30)) << c.width;
        EXPECT_EQ(pane.nameArea(0), c.name0) << c.width;
    }
    pane.setBounds(0, 0, 300, 200);
    pane.scroll = 40;
    EXPECT_EQ(pane.rowBox(3), juce::Rectangle<int>(8, 28 + 102 - 40, 284, 30));
}

// A row's badge is its record's label in a pill at the right of the name area,
// (x + w - t - 12, y + 6, t + 12, 18), the name shortened to w - t - 18; none when the
// name would keep under 42 px. A press on it hands the path on (outcome 6).
TEST_F(LibraryPanes, ARecordsLabelIsABadgeThatShortensTheName)
{
    Listed l(kicks(3));
    for (auto& r : l.records.snapshot.mutableRecords())
        r.label = r.name == "Kick 01" ? "USER" : "";
    l.model.refresh(true);
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 200);
    const int t = static_cast<int>(std::ceil(
        ui::widgets::textWidth(ui::widgets::makeFont({10.5f, 800, 0.0f}), "USER").width));
    EXPECT_FALSE(pane.badgeAt(0).has_value()) << "no label, no badge";
    const auto badge = pane.badgeAt(1);
    ASSERT_TRUE(badge.has_value());
    EXPECT_EQ(badge->label, "USER");
    EXPECT_EQ(badge->box, juce::Rectangle<int>(18 + 192 - t - 12, 28 + 34 + 6, t + 12, 18));
    EXPECT_EQ(pane.nameArea(1).getWidth(), 192 - t - 18);
    std::vector<std::string> actions;
    pane.onPathAction = [&](const std::string& path) { actions.push_back(path); };
    std::vector<juce::String> trace;
    pane.onTrace = [&](const juce::String& line) { trace.push_back(line); };
    pane.mouseDown(mouseAt(pane, badge->box.getCentre().toFloat()));
    pane.mouseUp(mouseAt(pane, badge->box.getCentre().toFloat()));
    EXPECT_EQ(actions, std::vector<std::string>{l.model.rows[1].path});
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_TRUE(trace[0].startsWith("D 0x0778 0 6 ")) << trace[0];
    EXPECT_TRUE(l.loads.empty());
    // The badge needs w - (t + 12) >= 42.
    pane.setSize(18 + 12 + 76 + t + 12 + 42 + 2 - 1, 200);
    EXPECT_FALSE(pane.badgeAt(1).has_value()) << pane.nameArea(1).toString();
    pane.setSize(pane.getWidth() + 1, 200);
    EXPECT_TRUE(pane.badgeAt(1).has_value());
    // The lasso's close glyph at (W - 40, 4, 20, 20) clears it (outcome 7); without a
    // lasso a press there does nothing (outcome 2).
    int cleared = 0;
    pane.onLassoCleared = [&] { ++cleared; };
    trace.clear();
    pane.mouseDown(mouseAt(pane, {static_cast<float>(pane.getWidth() - 30), 10.0f}));
    EXPECT_EQ(cleared, 0);
    pane.lassoCount = 2;
    pane.mouseDown(mouseAt(pane, {static_cast<float>(pane.getWidth() - 30), 10.0f}));
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(pane.lassoCount, 0);
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_TRUE(trace[0].startsWith("D 0x0778 0 2 ")) << trace[0];
    EXPECT_TRUE(trace[1].startsWith("D 0x0778 0 7 ")) << trace[1];
}

TEST_F(LibraryPanes, TheSearchFieldFiltersTheListAndFollowsTheModel)
{
    Listed l({{"Deep Kick", lib::DrumType::Kick}, {"Big Kick", lib::DrumType::Kick}, {"Room Boom", lib::DrumType::Kick},
              {"Dry Snare", lib::DrumType::Snare}});
    RankedPane pane(l.model);
    pane.paged = true;
    pane.setBounds(0, 0, 300, 400);
    pane.resized();
    EXPECT_TRUE(pane.searchBox.isVisible()) << "the paged list shows its search field";
    EXPECT_EQ(pane.searchBox.getBounds(), juce::Rectangle<int>(8, 31, 284, 28));
    EXPECT_EQ(l.names(), (std::vector<std::string>{"Big Kick", "Deep Kick", "Room Boom"}));
    int userChanges = 0;
    pane.onUserChange = [&] { ++userChanges; };
    pane.searchBox.editor.setText("kick", true);  // told on the message loop
    ASSERT_TRUE(pumpUntil([&] { return userChanges == 1; }, 2000));
    EXPECT_EQ(l.model.searchText, "kick");
    EXPECT_EQ(l.names(), (std::vector<std::string>{"Big Kick", "Deep Kick"}));
    EXPECT_EQ(userChanges, 1);
    pane.searchBox.editor.setText("", true);
    ASSERT_TRUE(pumpUntil([&] { return userChanges == 2; }, 2000));
    EXPECT_EQ(l.names().size(), 3u);
    // The model's text shows in the field without telling the field's hook.
    l.model.searchText = "boom";
    l.model.refresh(false);
    pane.syncFromModel();
    EXPECT_EQ(pane.searchBox.editor.getText(), "boom");
    pumpFor(20);
    EXPECT_EQ(userChanges, 2);
}

TEST_F(LibraryPanes, ARowDraggedOutStartsTheDragAndKeepsTheEarlierSelection)
{
    Listed l(kicks(3));
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 300);
    pane.syncFromModel();
    std::vector<L::logic::ZemDrag> started;
    pane.dragOut.startDrag = [&](const L::logic::ZemDrag& d, juce::Component*) { started.push_back(d); };
    const float y = static_cast<float>(pane.rowBox(1).getCentreY());
    pane.mouseDown(mouseAt(pane, {60, y}));
    EXPECT_EQ(l.model.selectedRow, 1);
    pane.mouseDrag(mouseAt(pane, {60, y + 20}, {}, 1, true, {60, y}));
    EXPECT_TRUE(started.empty()) << "inside the list the press stays a press";
    pane.mouseDrag(mouseAt(pane, {400, y}, {}, 1, true, {60, y}));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].path, l.model.rows[1].path);
    EXPECT_EQ(started[0].name, "Kick 01");
    EXPECT_EQ(started[0].type, 0);
    EXPECT_EQ(l.model.selectedRow, 0) << "the selection from before the press comes back";
    pane.mouseUp(mouseAt(pane, {400, y}));
    pumpFor(50);
    EXPECT_TRUE(l.loads.empty()) << "a drag loads nothing";
}

TEST_F(LibraryPanes, TheMapPlacesTheListedRowsAndAClickedDotLoadsItsRow)
{
    Listed l(kicks(4));
    // Three measured kicks on the field; the fourth was never measured and has no dot.
    placeThree(l);
    L::panes::MapPane map(l.model);
    map.setBounds(0, 0, 228, 128);
    const auto dots = map.dots();
    ASSERT_EQ(dots.size(), 3u);
    // Fitted: the dots' box (200 x 200 world units) fills the height less the margin.
    map.fitToDots();
    EXPECT_DOUBLE_EQ(map.centreX, 200.0);
    EXPECT_DOUBLE_EQ(map.centreY, 200.0);
    EXPECT_NEAR(map.pixelScale(), 100.0 / 200.0, 1e-9);
    const auto atRow = [&](int row) {
        for (const auto& d : dots)
            if (d.row == row)
                return map.toScreen(d.x, d.y);
        return juce::Point<float>(-100.0f, -100.0f);
    };
    EXPECT_EQ(atRow(2), juce::Point<float>(114.0f, 114.0f));
    EXPECT_NEAR(map.toWorld(atRow(1)).x, 300.0, 1e-4);
    EXPECT_NEAR(map.toWorld(atRow(1)).y, 100.0, 1e-4);
    EXPECT_EQ(map.dotAt(atRow(1) + juce::Point<float>(5.0f, 5.0f)), 1) << "inside the 8 px pick radius";
    EXPECT_EQ(map.dotAt(atRow(1) + juce::Point<float>(7.0f, 7.0f)), -1);
    std::vector<int> chosen;
    map.onEntryChosen = [&](int i, const std::string&) { chosen.push_back(i); };
    map.mouseDown(mouseAt(map, atRow(2)));
    EXPECT_TRUE(l.loads.empty()) << "a click acts on its release";
    map.mouseUp(mouseAt(map, atRow(2)));
    EXPECT_EQ(l.model.selectedRow, 2);
    EXPECT_EQ(chosen, std::vector<int>{2});
    EXPECT_EQ(l.loads, std::vector<std::string>{l.model.rows[2].path});
    // Empty space selects nothing; the wheel zooms about the pointer.
    map.mouseDown(mouseAt(map, {220.0f, 5.0f}));
    map.mouseUp(mouseAt(map, {220.0f, 5.0f}));
    EXPECT_EQ(l.loads.size(), 1u);
    const juce::Point<double> under = map.toWorld({50.0f, 40.0f});
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    map.mouseWheelMove(mouseAt(map, {50.0f, 40.0f}), wheel);
    EXPECT_GT(map.zoom, 1.0);
    EXPECT_NEAR(map.toWorld({50.0f, 40.0f}).x, under.x, 1e-6);
    EXPECT_NEAR(map.toWorld({50.0f, 40.0f}).y, under.y, 1e-6);
}

// Six measured kicks, record i at (100 + 60 i, 80 + 40 i).
void placeSix(Listed& l)
{
    auto& records = l.records.snapshot.mutableRecords();
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].hasDescriptor = true;
        records[i].mapX = 100.0 + 60.0 * static_cast<double>(i);
        records[i].mapY = 80.0 + 40.0 * static_cast<double>(i);
    }
    l.model.refresh(true);
}

std::vector<std::tuple<int, double, double>> dotList(const L::panes::MapPane& map)
{
    std::vector<std::tuple<int, double, double>> out;
    for (const auto& d : map.dots())
        out.emplace_back(d.row, d.x, d.y);
    return out;
}

// The map keeps its dots between calls (a paint asks four times, over 100,000 records
// each a search of the index). Every input changed after the dots were kept gives the
// dots a new pane finds: the rows rebuilt, dropped or replaced, another list of records,
// a new generation or a record fewer in the same list, no index at all.
TEST_F(LibraryPanes, TheMapsKeptDotsFollowEveryChangeOfTheRowsAndTheIndex)
{
    using Records = std::vector<lib::IndexRecord>;
    const struct Case {
        const char* what;
        std::function<void(Listed&)> change;
    } cases[] = {
        {"the rows rebuilt for a search",
         [](Listed& l) {
             l.model.searchText = "3";
             l.model.refresh(false);
         }},
        {"the rows dropped without a rebuild", [](Listed& l) { l.model.clearCachedRows(); }},
        {"the rows replaced in a new list of the same length",
         [](Listed& l) { l.model.rows = std::vector<ui::edit::SampleRow>(l.model.rows.rbegin(), l.model.rows.rend()); }},
        {"another list of records at the same generation",
         [](Listed& l) {
             auto moved = std::make_shared<Records>(*l.records.snapshot.records);
             (*moved)[1].mapX = 900.0;
             l.records.snapshot.records = moved;
         }},
        {"the same list at a new generation",
         [](Listed& l) {
             l.records.snapshot.mutableRecords()[2].mapY = 500.0;
             ++l.records.snapshot.generation;
         }},
        {"a record fewer in the same list at the same generation",
         [](Listed& l) {
             auto& records = l.records.snapshot.mutableRecords();
             records.erase(records.begin() + 3);
         }},
        {"no index", [](Listed& l) { l.model.snapshot = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listed l(kicks(6));
        placeSix(l);
        L::panes::MapPane map(l.model);
        const auto before = dotList(map);
        ASSERT_EQ(before.size(), 6u);
        EXPECT_EQ(dotList(map), before) << "kept while nothing changes";
        c.change(l);
        L::panes::MapPane fresh(l.model);
        const auto expected = dotList(fresh);
        EXPECT_NE(expected, before) << "the change moves the dots";
        EXPECT_EQ(dotList(map), expected);
    }
}

// A pane painted, its index moved and painted again draws what a new pane in the same
// view draws over the moved index: the ring of the selected row, the dots and the hover
// card all at the new places.
TEST_F(LibraryPanes, AMapPaintedAgainAfterTheIndexMovedDrawsWhatANewPaneDraws)
{
    Listed l(kicks(6));
    placeSix(l);
    l.model.selectedRow = 1;
    const auto paintOf = [](L::panes::MapPane& map) {
        juce::Image image(juce::Image::ARGB, map.getWidth(), map.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        map.paintEntireComponent(g, true);
        return image;
    };
    const auto same = [](const juce::Image& a, const juce::Image& b) {
        int differ = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differ += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return differ;
    };
    L::panes::MapPane map(l.model);
    map.setBounds(0, 0, 400, 240);
    map.hoverDot = 2;
    const juce::Image first = paintOf(map);
    auto moved = std::make_shared<std::vector<lib::IndexRecord>>(*l.records.snapshot.records);
    for (auto& r : *moved)
        r.mapX = 1000.0 - r.mapX;
    l.records.snapshot.records = moved;
    ++l.records.snapshot.generation;
    const juce::Image again = paintOf(map);

    L::panes::MapPane fresh(l.model);
    fresh.setBounds(0, 0, 400, 240);
    fresh.autoFit = false;
    fresh.fitPending = false;
    fresh.zoom = map.zoom;
    fresh.centreX = map.centreX;
    fresh.centreY = map.centreY;
    fresh.hoverDot = 2;
    const juce::Image expected = paintOf(fresh);
    EXPECT_GT(same(first, expected), 0) << "the index moved the dots";
    EXPECT_EQ(same(again, expected), 0);
}

// The map's gestures: a press moved up to 8 px is still a click, further it pans (with
// shift it draws a lasso whose dots become the set, an empty one clears it); a dot
// hovered for 90 ms previews once, one left earlier never.
TEST_F(LibraryPanes, TheMapClicksPansLassoesAndPreviewsAHoveredDotOnce)
{
    Listed l(kicks(3));
    placeThree(l);
    L::panes::MapPane map(l.model);
    map.setBounds(0, 0, 228, 128);
    map.fitToDots();
    const auto at = [&](int row) {
        for (const auto& d : map.dots())
            if (d.row == row)
                return map.toScreen(d.x, d.y);
        return juce::Point<float>(-100.0f, -100.0f);
    };
    int interactions = 0;
    map.onMapInteraction = [&] { ++interactions; };
    const auto press = [&](juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {}) {
        map.mouseDown(mouseAt(map, from, mods));
        map.mouseDrag(mouseAt(map, to, mods, 1, true, from));
        map.mouseUp(mouseAt(map, to, mods, 1, true, from));
    };
    // A press moved exactly 8 px is a click on the dot; 9 px pans and loads nothing.
    const double cx = map.centreX;
    press(at(0) + juce::Point<float>(-4.0f, 0.0f), at(0) + juce::Point<float>(4.0f, 0.0f));
    ASSERT_EQ(l.loads.size(), 1u);
    EXPECT_EQ(l.loads[0], l.model.rows[0].path);
    EXPECT_EQ(map.centreX, cx) << "a click does not pan";
    EXPECT_EQ(interactions, 1);
    press(at(1), at(1) + juce::Point<float>(9.0f, 0.0f));
    EXPECT_EQ(l.loads.size(), 1u);
    EXPECT_NE(map.centreX, cx);
    EXPECT_EQ(interactions, 1) << "a pan is no interaction";
    map.fitToDots();

    // A shift lasso around the two upper dots sets them; one around empty space clears.
    std::vector<std::vector<std::string>> told;
    map.onLassoChanged = [&](const std::vector<std::string>& paths) { told.push_back(paths); };
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    press(at(0) - juce::Point<float>(3.0f, 3.0f), at(1) + juce::Point<float>(3.0f, 3.0f), shift);
    std::vector<std::string> upper{l.model.rows[0].path, l.model.rows[1].path};
    std::sort(upper.begin(), upper.end());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], upper);
    EXPECT_EQ(map.lassoPaths, upper);
    EXPECT_EQ(l.loads.size(), 1u) << "a lasso loads nothing";
    EXPECT_EQ(interactions, 2);
    press(at(2), at(2) + juce::Point<float>(0.0f, 0.01f), shift);
    EXPECT_TRUE(told.size() == 1u) << "a press moved under 8 px is no lasso";
    press({1.0f, 1.0f}, {12.0f, 12.0f}, shift);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].empty());
    EXPECT_TRUE(map.lassoPaths.empty());

    // Hover previews after 90 ms of rest, once; a dot left earlier never.
    std::vector<std::string> previews;
    std::vector<double> previewAt;
    l.model.previewEntry = [&](int, const std::string& path) {
        previews.push_back(path);
        previewAt.push_back(juce::Time::getMillisecondCounterHiRes());
    };
    const double start = juce::Time::getMillisecondCounterHiRes();
    map.mouseMove(mouseAt(map, at(2)));
    map.mouseMove(mouseAt(map, at(2) + juce::Point<float>(1.0f, 0.0f)));
    pumpFor(50);
    EXPECT_TRUE(previews.empty()) << "not before its 90 ms";
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }, 5000));
    pumpFor(200);
    ASSERT_EQ(previews, std::vector<std::string>{l.model.rows[2].path});
    EXPECT_GE(previewAt[0] - start, 90.0);
    map.mouseMove(mouseAt(map, at(1)));
    map.mouseExit(mouseAt(map, {1.0f, 1.0f}));
    pumpFor(200);
    EXPECT_EQ(previews.size(), 1u) << "left before its 90 ms";
    map.previewsOn = false;
    map.mouseMove(mouseAt(map, at(0)));
    pumpFor(200);
    EXPECT_EQ(previews.size(), 1u) << "previews switched off";
}

// The map's wheel: z x 2^(1.5 dy), out no further than the dots' fit or 1, in no further
// than 8, a view already beyond either kept; a NaN or zero delta does nothing, and a
// zoom by hand ends the automatic fit.
TEST_F(LibraryPanes, TheMapWheelZoomsWithinItsLimits)
{
    Listed l(kicks(3));
    placeThree(l);
    struct Case {
        const char* what;
        double from;
        float delta;
        double to;
    } cases[] = {
        {"a notch in", 2.0, 0.5f, 2.0 * std::pow(2.0, 0.75)},
        {"a notch out", 4.0, -0.5f, 4.0 * std::pow(2.0, -0.75)},
        {"in to the limit", 6.0, 1.0f, 8.0},
        {"a huge delta in", 2.0, 1.0e6f, 8.0},
        {"beyond the limit stays", 12.0, 1.0f, 12.0},
        {"out to 1, the dots fitting closer", 3.0, -1.0e6f, 1.0},
        {"out from below the fit stays", 0.5, -1.0f, 0.5},
        {"NaN", 3.0, std::nanf(""), 3.0},
        {"zero", 3.0, 0.0f, 3.0},
    };
    for (const Case& c : cases) {
        L::panes::MapPane map(l.model);
        map.setBounds(0, 0, 228, 128);
        map.zoom = c.from;
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = c.delta;
        map.mouseWheelMove(mouseAt(map, {60.0f, 40.0f}), wheel);
        EXPECT_NEAR(map.zoom, c.to, 1e-9) << c.what;
        EXPECT_TRUE(std::isfinite(map.centreX) && std::isfinite(map.centreY)) << c.what;
        EXPECT_EQ(map.autoFit, !(c.delta != 0.0f && std::isfinite(c.delta))) << c.what;
    }
    // On a pane too small for the dots at 1, out to their fit: min(12 / 8, 2 / 8).
    L::panes::MapPane small(l.model);
    small.setBounds(0, 0, 40, 30);
    small.zoom = 3.0;
    juce::MouseWheelDetails out{};
    out.deltaY = -1.0e6f;
    small.mouseWheelMove(mouseAt(small, {20.0f, 15.0f}), out);
    EXPECT_NEAR(small.zoom, 0.25, 1e-9);
}

TEST_F(LibraryPanes, TheDragOutArmTakesKitsAndAudioFilesOnly)
{
    struct Case {
        const char* path;
        bool withStart;
        bool arms;
    } cases[] = {
        {"/k/Kit.zem", true, true}, {"/k/Kit.ZEM", true, true}, {"/k/Hit.wav", true, true},
        {"/k/Notes.txt", true, false}, {"", true, false}, {"/k/Kit.zem", false, false},
    };
    for (const Case& c : cases) {
        L::logic::DragOutArm arm;
        if (c.withStart)
            arm.startDrag = [](const L::logic::ZemDrag&, juce::Component*) {};
        EXPECT_EQ(arm.arm({c.path, 0, 5, "x"}, {}), c.arms) << c.path << " start " << c.withStart;
        EXPECT_EQ(arm.armed, c.arms);
    }
}

TEST_F(LibraryPanes, TheFenceFiresOnceAndAtOnceOffScreen)
{
    L::ClickLoadFence fence;
    juce::Component owner;
    fence.owner = &owner;
    int posted = 0;
    fence.callback = [&] { ++posted; };
    fence.arm();
    EXPECT_FALSE(fence.armed);
    EXPECT_EQ(fence.reason, 2);
    EXPECT_LT(fence.elapsedMs, 100.0);
    fence.fire(1);  // not armed: ignored
    ASSERT_TRUE(pumpUntil([&] { return posted == 1; }, 2000));
    pumpFor(20);
    EXPECT_EQ(posted, 1);
    // Held, the arm waits for the release.
    fence.held = true;
    fence.arm();
    EXPECT_TRUE(fence.armed);
    fence.settle();
    EXPECT_FALSE(fence.armed);
    ASSERT_TRUE(pumpUntil([&] { return posted == 2; }, 2000));
}

TEST_F(LibraryPanes, TheNameSearchIsAnAsciiCaselessSubstring)
{
    struct Case {
        const char* name;
        const char* text;
        bool match;
    } cases[] = {{"Big Kick", "", true}, {"Big Kick", "KICK", true}, {"Big Kick", "g k", true},
                 {"Big Kick", "snare", false}, {"\xc3\x84rger", "\xc3\xa4", false}};
    for (const Case& c : cases)
        EXPECT_EQ(L::matchesSearch(c.name, c.text), c.match) << c.name << " / " << c.text;
}

TEST_F(LibraryPanes, TheHeatRampRunsThroughItsStops)
{
    struct Case {
        float value;
        std::uint32_t rgb;
    } cases[] = {{0.0f, 0x6E5AB8}, {0.125f, 0x5C71C8}, {0.5f, 0x4FBF7A}, {1.0f, 0xF5B042},
                 {-3.0f, 0x6E5AB8}, {7.0f, 0xF5B042}, {std::nanf(""), 0x6E5AB8}};
    for (const Case& c : cases)
        EXPECT_EQ(L::heatColour(c.value).getARGB() & 0xFFFFFF, c.rgb) << c.value;
    L::HeatmapToggle heat("Sample heatmap", true);
    EXPECT_TRUE(heat.getToggleState());
    heat.triggerClick();
    pumpFor(20);
    EXPECT_FALSE(heat.getToggleState()) << "a click flips it";
    EXPECT_EQ(heat.getProperties()["kv6NameTip"].toString(), "Heatmap");
}

TEST_F(LibraryPanes, AttachedToTheSamplePaneThePanesShowTheirTabsSets)
{
    Records records({{"Deep Kick", lib::DrumType::Kick}, {"Big Kick", lib::DrumType::Kick}});
    // The panes outlive the pane, as the pane's own properties keep them in the editor.
    L::SamplePaneParts::Ptr parts;
    ui::edit::SamplePane pane;
    for (auto* m : {pane.matchModel.get(), pane.browseModel.get()})
        m->snapshot = [&records] { return records.snapshot; };
    parts = new L::SamplePaneParts(pane);
    ui::edit::SamplePane::Library attached = parts->parts();
    attached.libraryFolders = [&records] { return std::vector<juce::String>{records.root.getFullPathName()}; };
    pane.attachLibrary(attached);
    pane.setBounds(0, 0, 420, 700);
    pane.showLane(0);
    const auto g = pane.currentGeometry();
    EXPECT_EQ(parts->rankedList.getBounds(), g.rankedList);
    EXPECT_TRUE(parts->rankedList.isVisible());
    EXPECT_EQ(parts->matchMap.getBounds(), g.matchMap);
    EXPECT_TRUE(parts->matchMap.isVisible()) << "the map is open on first start";
    EXPECT_FALSE(parts->browseMap.isVisible());
    EXPECT_FALSE(parts->fileBrowser.isVisible());
    EXPECT_EQ(parts->rankedList.getName(), "Sample ranked");
    EXPECT_EQ(pane.matchModel->rows.size(), 2u);
    // The browser opens on the first library folder, listing its kits.
    EXPECT_EQ(parts->fileBrowser.folder, records.root.getFullPathName());
    EXPECT_EQ(parts->fileBrowser.entries.size(), 2u);
    // BROWSE: the browser and its search field; the search narrows the folder.
    pane.tabs.onChange(1);
    EXPECT_TRUE(parts->fileBrowser.isVisible());
    EXPECT_TRUE(parts->browseSearch.isVisible());
    EXPECT_FALSE(parts->rankedList.isVisible());
    EXPECT_EQ(parts->browseSearch.editor.getTextToShowWhenEmpty(), "Search this folder");
    parts->browseSearch.editor.setText("deep", true);
    ASSERT_TRUE(pumpUntil([&] { return pane.browseModel->searchText == "deep"; }, 2000));
    parts->fileBrowser.ensureListed();
    ASSERT_EQ(parts->fileBrowser.entries.size(), 1u);
    EXPECT_EQ(parts->fileBrowser.entries[0].name, "Deep Kick.zem");
    // A lasso on the match map narrows the list and the map to its dots; the list's
    // close glyph shows every row again, the selected row still selected.
    pane.tabs.onChange(0);
    auto& m = *pane.matchModel;
    ASSERT_EQ(m.rows.size(), 2u);
    m.selectedRow = 1;
    const std::string kept = m.rows[1].path;
    parts->matchMap.onLassoChanged({kept});
    EXPECT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0].path, kept);
    EXPECT_EQ(m.selectedRow, 0);
    EXPECT_EQ(parts->rankedList.lassoCount, 1);
    EXPECT_EQ(parts->rankedList.headerLabel(), juce::String::fromUTF8("LASSO \xc2\xb7 1"));
    parts->rankedList.mouseDown(mouseAt(parts->rankedList, {static_cast<float>(parts->rankedList.getWidth() - 30), 10.0f}));
    EXPECT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(m.rows[static_cast<std::size_t>(m.selectedRow)].path, kept);
    EXPECT_EQ(parts->rankedList.lassoCount, 0);
    // Letting go of the panes takes them out of the pane.
    pane.attachLibrary({});
    EXPECT_EQ(parts->rankedList.getParentComponent(), nullptr);
}

// n snare rows "snare i" at "/lib/snare i.zem", matching 90 - 10 i percent, with a label.
void listSnares(L::LibraryViewModel& m, int n, const std::string& label = {})
{
    m.currentClass = 1;
    for (int i = 0; i < n; ++i) {
        L::ZemEntry e;
        e.name = "snare " + std::to_string(i);
        e.path = "/lib/snare " + std::to_string(i) + ".zem";
        e.label = label;
        e.matchPercent = 90 - 10 * i;
        m.rows[1].push_back(e);
    }
    m.visibleDirty = true;
}

// A ranked list over a library model of n snares, laid out 300 x 300.
struct RankedOverSnares {
    explicit RankedOverSnares(int n, const std::string& label = {})
    {
        listSnares(m, n, label);
        pane.library = &m;
        pane.setBounds(0, 0, 300, 300);
        pane.syncFromModel();
    }
    L::LibraryViewModel m;
    ui::edit::IndexListModel unused;
    RankedPane pane{unused};
};

// Over the library's model the ranked list lists its visible rows with their match
// percentages; a press selects through the model and the settled click loads through its
// loadRow; a press the list re-ranks under is released onto the pressed row; the heart
// and the row menu flip the model's favourite on the row right-clicked; a search typed
// into the model narrows the list and shows in the field.
TEST_F(LibraryPanes, OverTheLibraryModelTheRankedListActsOnTheModel)
{
    RankedOverSnares over(5);
    L::LibraryViewModel& m = over.m;
    RankedPane& pane = over.pane;
    std::vector<std::string> loads;
    m.loadRow = [&](std::int32_t lane, const L::ZemEntry& e) { loads.push_back(std::to_string(lane) + " " + e.name); };
    ASSERT_EQ(pane.rowCount(), 5);
    m.ensureVisibleRows();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pane.rowAt(i).name, m.visibleRows[static_cast<std::size_t>(i)].name);
    const int of70 = m.visibleIndexOf(1, 2);
    EXPECT_DOUBLE_EQ(pane.rowData(of70).score, 0.7);
    // A click: selected at once, loaded once settled.
    const auto centre = [&](int i) { return juce::Point<float>(60.0f, static_cast<float>(pane.rowBox(i).getCentreY())); };
    pane.mouseDown(mouseAt(pane, centre(of70)));
    EXPECT_EQ(m.selectedIndex, of70);
    EXPECT_TRUE(loads.empty());
    pane.mouseUp(mouseAt(pane, centre(of70)));
    ASSERT_TRUE(pumpUntil([&] { return !loads.empty(); }, 5000));
    EXPECT_EQ(loads, std::vector<std::string>{"1 snare 2"});
    // Pressed, re-ranked, released: the pressed row is selected wherever it went.
    pane.dragOut.startDrag = [](const L::logic::ZemDrag&, juce::Component*) {};
    const std::string pressed = pane.rowAt(0).path;
    pane.mouseDown(mouseAt(pane, centre(0)));
    std::reverse(m.rows[1].begin(), m.rows[1].end());
    for (auto& e : m.rows[1])
        e.matchPercent = 100 - e.matchPercent;
    m.visibleDirty = true;
    ++m.generation;
    pane.mouseUp(mouseAt(pane, centre(0)));
    ASSERT_GE(m.selectedIndex, 0);
    EXPECT_EQ(pane.rowAt(m.selectedIndex).path, pressed);
    // The heart and the menu's favourites entry flip the model's row.
    const L::RankedRowKey first = pane.keyAt(0);
    pane.toggleFavourite(0);
    EXPECT_TRUE(pane.rowData(pane.indexOfKey(first)).favourite);
    const L::RankedRowKey key = pane.keyAt(3);
    const auto entries = pane.menuEntries(3);
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[3].text, "Add to favorites");
    EXPECT_TRUE(entries[3].enabled) << "the model flips favourites without the owner's hook";
    std::rotate(m.rows[1].begin(), m.rows[1].begin() + 1, m.rows[1].end());
    m.visibleDirty = true;
    ++m.generation;
    pane.menuChosen(key, 4);
    EXPECT_TRUE(pane.rowData(pane.indexOfKey(key)).favourite) << "the row right-clicked, not the row now at 3";
    // A search set in the model narrows the list and shows in the field.
    m.searchText = "snare 4";
    m.reapply();
    pane.syncFromModel();
    EXPECT_EQ(pane.rowCount(), 1);
    EXPECT_EQ(pane.searchBox.text, "snare 4");
    // Favourites only: the two hearts are listed, and unhearting one unlists it.
    m.searchText.clear();
    m.favouritesOnly = true;
    m.reapply();
    ASSERT_EQ(pane.rowCount(), 2);
    pane.toggleFavourite(0);
    EXPECT_EQ(pane.rowCount(), 1);
    EXPECT_TRUE(pane.rowData(0).favourite);
}

// What a row paints, read back from the drawing record, on the LIBRARY page's 336 px
// column and on a wide pane: the percentage right-aligned in x W - 82 to W - 38, the heart
// inside W - 32 to W - 12 (palette 14 for a favourite, else 9), the name from x 18 and
// ending before W - 90, or before its badge's pill where the row has a label.
TEST_F(LibraryPanes, ARowPaintsItsNamePercentageAndHeartInTheirColumns)
{
    for (const int W : {336, 900}) {
        RankedOverSnares over(3);
        over.m.rows[1][0].isFavourite = true;
        over.m.rows[1][2].label = "USER";
        over.m.rows[1][2].name = "snare two with a name long enough to be cut short at the badge of its row";
        over.m.visibleDirty = true;
        RankedPane& pane = over.pane;
        pane.setBounds(0, 0, W, 300);
        pane.syncFromModel();
        ASSERT_EQ(pane.rowCount(), 3);
        const RecordingContext rec = record(pane);
        for (int i = 0; i < 3; ++i) {
            const auto box = pane.rowBox(i);
            SCOPED_TRACE(testing::Message() << "W " << W << ", row " << i);
            EXPECT_EQ(box, juce::Rectangle<int>(8, 28 + 34 * i, W - 16, 30));
            const RankedPane::RowData row = pane.rowData(i);
            const bool labelled = row.name.rfind("snare two", 0) == 0;
            const DrawOp* pct = rec.findText(juce::String(std::lround(row.score * 100.0)) + "%");
            ASSERT_NE(pct, nullptr) << rec.dump();
            EXPECT_GE(pct->rect.getX(), W - 82.0f);
            EXPECT_LE(pct->rect.getRight(), W - 38.0f + 0.5f) << "right-aligned at W - 38";
            EXPECT_GE(pct->rect.getRight(), W - 38.0f - 3.0f);
            EXPECT_GE(pct->rect.getY(), static_cast<float>(box.getY()));
            EXPECT_LE(pct->rect.getBottom(), static_cast<float>(box.getBottom()));
            // The heart: a filled path in its colour, inside its column.
            const juce::Colour heart = role(row.favourite ? ui::bad : ui::textMuted);
            const juce::Rectangle<float> column(W - 32.0f, static_cast<float>(box.getY()), 20.0f, 30.0f);
            bool found = false;
            for (const DrawOp* op : rec.inColour(heart))
                found = found || (op->kind == DrawOp::Kind::fillPath &&
                                  column.expanded(0.01f).contains(op->path.getBounds()));
            EXPECT_TRUE(found) << rec.dump();
            // The name: the row's text run starting at x 18 and ending before its limit.
            const DrawOp* name = nullptr;
            for (const DrawOp* op : rec.textRuns())
                if (op->rect.getY() >= box.getY() && op->rect.getBottom() <= box.getBottom() && op->rect.getX() < 24.0f)
                    name = op;
            ASSERT_NE(name, nullptr) << rec.dump();
            EXPECT_GE(name->rect.getX(), 18.0f);
            const auto badge = pane.badgeAt(i);
            EXPECT_EQ(badge.has_value(), labelled);
            const float limit = badge ? static_cast<float>(badge->box.getX() - 6) : W - 90.0f;
            EXPECT_LE(name->rect.getRight(), limit + 0.5f);
            if (badge) {
                const DrawOp* label = rec.findText("USER");
                ASSERT_NE(label, nullptr);
                EXPECT_TRUE(badge->box.toFloat().contains(label->rect)) << label->rect.toString();
                EXPECT_EQ(badge->box.getRight(), W - 90) << "the pill ends where the name area does";
            }
        }
    }
}

// The row menu over the library's model, one row a case: which entries show and which
// are on follows the row (a kit or a WAV, a store pin, a set of samples, a row without a
// file) and the owner's hooks. "Edit ZEM" is off for a WAV and gone when the pane turns it
// off; only a kit file is shared.
TEST_F(LibraryPanes, TheRowMenuOverTheLibraryModelFollowsTheRowAndTheHooks)
{
    const std::string kit = "Preview, Delete..., Edit ZEM, Add to favorites, Share to Community\xe2\x80\xa6";
    struct Case {
        const char* what;
        std::function<void(L::ZemEntry&)> row;
        bool hooks, editZem;
        std::string expected;
    } cases[] = {
        {"a kit", [](L::ZemEntry&) {}, true, true, kit},
        {"a kit, extension in capitals", [](L::ZemEntry& e) { e.path = "/lib/Deep.ZEM"; }, true, true, kit},
        {"a WAV", [](L::ZemEntry& e) { e.path = "/lib/Deep.wav"; }, true, true,
         "Preview, Delete..., Edit ZEM (off), Add to favorites"},
        {"a kit, Edit ZEM turned off", [](L::ZemEntry&) {}, true, false,
         "Preview, Delete..., Add to favorites, Share to Community\xe2\x80\xa6"},
        {"a WAV, Edit ZEM turned off", [](L::ZemEntry& e) { e.path = "/lib/Deep.wav"; }, true, false,
         "Preview, Delete..., Add to favorites"},
        {"a kit, no hooks", [](L::ZemEntry&) {}, false, true, "Preview (off), Delete..., Edit ZEM (off), Add to favorites"},
        {"a favourite", [](L::ZemEntry& e) { e.isFavourite = true; }, true, true,
         "Preview, Delete..., Edit ZEM, Remove from favorites, Share to Community\xe2\x80\xa6"},
        {"a store pin", [](L::ZemEntry& e) { e.pinned = true; }, true, true,
         "Preview, Delete... (off), Edit ZEM (off), Add to favorites (off)"},
        {"a direct pin", [](L::ZemEntry& e) { e.pinned = e.direct = true; }, true, true, kit},
        {"an empty set of samples", [](L::ZemEntry& e) { e.sampleSet = true; }, true, true,
         "Preview (off), Delete..., Edit ZEM, Add to favorites"},
        {"a set of three samples", [](L::ZemEntry& e) { e.sampleSet = true, e.sampleCount = 3; }, true, true,
         "Preview, Delete..., Edit ZEM, Add to favorites"},
        {"no file", [](L::ZemEntry& e) { e.path.clear(); }, true, true,
         "Preview, Delete... (off), Edit ZEM (off), Add to favorites (off)"},
    };
    for (const Case& c : cases) {
        L::LibraryViewModel m;
        m.currentClass = 1;
        L::ZemEntry e;
        e.name = "Deep";
        e.path = "/lib/Deep.zem";
        c.row(e);
        m.rows[1].push_back(e);
        m.visibleDirty = true;
        ui::edit::IndexListModel unused;
        RankedPane pane(unused);
        pane.library = &m;
        pane.editZemEnabled = c.editZem;
        if (c.hooks) {
            m.previewRow = [](std::int32_t, const L::ZemEntry&, std::int32_t) {};
            pane.onEditZem = pane.onShareZem = [](const juce::File&) {};
        }
        ASSERT_EQ(pane.rowCount(), 1) << c.what;
        std::string shown;
        for (const auto& entry : pane.menuEntries(0))
            shown += (shown.empty() ? "" : ", ") + entry.text.toStdString() + (entry.enabled ? "" : " (off)");
        EXPECT_EQ(shown, c.expected) << c.what;
    }
}

// Over the library's model a kit's community mark takes the label's place: "UPDATE"
// plain, a download's percent busy; a row without a mark keeps its label, and a press on
// a mark hands the row's path on.
// One kit file's two articulations are two rows with one path: only the row's key tells
// them apart. A press the list re-ranks under is released onto the pressed articulation,
// and a row menu answered after a re-rank previews the articulation it was opened on, or
// nothing once that row is gone.
TEST_F(LibraryPanes, PressReRankReleaseSelectsThePressedRowByKey)
{
    L::LibraryViewModel m;
    m.currentClass = 1;
    const auto articulation = [](const char* name, std::uint64_t art, int percent) {
        L::ZemEntry e;
        e.name = name;
        e.path = "/lib/Brush Snare.zem";
        e.articulation = art;
        e.hasArticulation = true;
        e.matchPercent = percent;
        return e;
    };
    m.rows[1] = {articulation("Brush Snare (center)", 1, 90), articulation("Brush Snare (rim)", 2, 80)};
    L::ZemEntry other;
    other.name = "Dry Snare";
    other.path = "/lib/Dry Snare.zem";
    other.matchPercent = 70;
    m.rows[1].push_back(other);
    m.visibleDirty = true;
    std::vector<std::pair<std::string, std::int32_t>> previews;
    m.previewRow = [&](std::int32_t, const L::ZemEntry& e, std::int32_t sample) { previews.emplace_back(e.name, sample); };
    ui::edit::IndexListModel unused;
    RankedPane pane(unused);
    pane.library = &m;
    pane.setBounds(0, 0, 300, 300);
    pane.syncFromModel();
    ASSERT_EQ(pane.rowCount(), 3);
    const auto nameAt = [&](int i) { return pane.rowAt(i).name; };
    const auto centre = [&](int i) { return juce::Point<float>(60.0f, static_cast<float>(pane.rowBox(i).getCentreY())); };
    // A re-rank: the rows in a new order, ranked by it.
    const auto reRank = [&](auto&& change) {
        change(m.rows[1]);
        for (std::size_t k = 0; k < m.rows[1].size(); ++k)
            m.rows[1][k].matchPercent = 90 - 10 * static_cast<int>(k);
        m.visibleDirty = true;
        ++m.generation;
    };
    const auto toFront = [](std::size_t k) { return [k](auto& rows) { std::rotate(rows.begin(), rows.begin() + k, rows.end()); }; };
    ASSERT_EQ(nameAt(1), "Brush Snare (rim)");
    pane.dragOut.startDrag = [](const L::logic::ZemDrag&, juce::Component*) {};
    pane.mouseDown(mouseAt(pane, centre(1)));
    EXPECT_EQ(pane.dragOut.payload.art, 2) << "the drag carries the pressed articulation";
    // Re-ranked during the press: Dry Snare goes first, the rim row down to the third.
    reRank(toFront(2));
    ASSERT_EQ(nameAt(1), "Brush Snare (center)");
    ASSERT_EQ(nameAt(2), "Brush Snare (rim)");
    pane.mouseUp(mouseAt(pane, centre(1)));
    EXPECT_EQ(pane.selectedIndex(), 2);
    EXPECT_EQ(nameAt(pane.selectedIndex()), "Brush Snare (rim)") << "not the other articulation of its file";
    EXPECT_FALSE(pane.pressedKey.has_value());

    // The menu opened on the rim row, answered after a re-rank put the center row where
    // the file's first row was: the rim row previews, its own articulation.
    const L::RankedRowKey opened = pane.keyAt(2);
    reRank(toFront(1));
    ASSERT_EQ(nameAt(0), "Brush Snare (center)");
    ASSERT_EQ(nameAt(1), "Brush Snare (rim)");
    pane.menuChosen(opened, 1);
    EXPECT_EQ(previews, (std::vector<std::pair<std::string, std::int32_t>>{{"Brush Snare (rim)", 2}}));
    // Gone before the answer: nothing is previewed, nothing else either.
    reRank([](auto& rows) {
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const L::ZemEntry& e) { return e.articulation == 2; }),
                   rows.end());
    });
    ASSERT_EQ(pane.rowCount(), 2);
    pane.menuChosen(opened, 1);
    pane.menuChosen(opened, 4);
    EXPECT_EQ(previews.size(), 1u);
    for (int i = 0; i < pane.rowCount(); ++i)
        EXPECT_FALSE(pane.rowData(i).favourite) << nameAt(i);

    // A row that came to pin on select during the press (the store took it back): the
    // release leaves the selection where it was.
    pane.setSelectedIndex(0);
    const int was = pane.selectedIndex();
    ASSERT_EQ(nameAt(1), "Dry Snare");
    pane.mouseDown(mouseAt(pane, centre(1)));
    ASSERT_TRUE(pane.dragOut.armed);
    pane.setSelectedIndex(was);
    for (L::ZemEntry& e : m.rows[1])
        if (e.name == "Dry Snare") {
            e.pinned = true;
            e.direct = false;
        }
    m.visibleDirty = true;
    ++m.generation;
    pane.mouseUp(mouseAt(pane, centre(1)));
    EXPECT_EQ(nameAt(pane.selectedIndex()), nameAt(was)) << "a pin is never selected";
}

// The match map draws the ranked list's library model, whose visible rows are not the
// list's positions once the list is searched: a dot's menu goes to the list's row of the
// dot's file, also after a re-rank, and to none for a file the list does not show. Over a library model the map itself names the
// visible row of a right-clicked dot and loads nothing.
TEST_F(LibraryPanes, ADotsMenuIsTheMenuOfItsFilesRowInTheList)
{
    Records records({{"Deep Kick", lib::DrumType::Kick}, {"Big Kick", lib::DrumType::Kick}, {"Room Kick", lib::DrumType::Kick}});
    PaneWithParts shown(records);
    auto& [parts, pane] = shown;
    const auto& match = *pane.matchModel;
    ASSERT_EQ(match.rows.size(), 3u);
    L::LibraryViewModel lib;
    placeKicks(lib, records, {"Room Kick", "Deep Kick", "Big Kick"});
    const auto dotOf = [&](const std::string& name) {
        lib.ensureVisibleRows();
        for (std::size_t i = 0; i < lib.visibleRows.size(); ++i)
            if (lib.visibleRows[i].name == name)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_EQ(parts->matchMap.library, nullptr);
    EXPECT_EQ(parts->listedRowOfDot(dotOf("Room Kick")), -1) << "no library model listed yet";
    parts->attachLibrary(&lib);
    EXPECT_EQ(parts->matchMap.library, &lib) << "the match map draws the list's model";
    const auto& ranked = parts->rankedList;
    ASSERT_EQ(ranked.rowCount(), 3);
    const auto listedName = [&](const std::string& name) {
        const int at = parts->listedRowOfDot(dotOf(name));
        return at >= 0 ? ranked.rowAt(at).name : std::string("none");
    };
    for (const char* name : {"Room Kick", "Deep Kick", "Big Kick"})
        EXPECT_EQ(listedName(name), name);
    // Re-ranked: still each dot's own row.
    std::reverse(lib.rows[0].begin(), lib.rows[0].end());
    for (std::size_t k = 0; k < lib.rows[0].size(); ++k)
        lib.rows[0][k].matchPercent = 90 - 10 * static_cast<int>(k);
    lib.visibleDirty = true;
    ++lib.generation;
    for (const char* name : {"Room Kick", "Deep Kick", "Big Kick"})
        EXPECT_EQ(listedName(name), name);
    // A file the list does not show (searched away) has no row and no menu.
    lib.searchText = "room";
    lib.reapply();
    EXPECT_EQ(listedName("Room Kick"), "Room Kick");
    ASSERT_EQ(dotOf("Room Kick"), 2);
    EXPECT_EQ(parts->listedRowOfDot(2), 0) << "the dot's row, not the list's third";
    EXPECT_EQ(listedName("Big Kick"), "none");
    EXPECT_EQ(parts->listedRowOfDot(-1), -1);
    EXPECT_EQ(parts->listedRowOfDot(7), -1);
    lib.searchText.clear();
    lib.reapply();
    // Detached, the map draws the match model's rows and the pane's own dot menu serves.
    const int roomDot = dotOf("Room Kick");
    parts->attachLibrary(nullptr);
    EXPECT_EQ(parts->matchMap.library, nullptr);
    EXPECT_TRUE(static_cast<bool>(parts->matchMap.onContextRequest));
    EXPECT_EQ(parts->listedRowOfDot(roomDot), -1);
    pane.attachLibrary({});

    // A map over the library's model: a right click names the dot's visible row.
    L::panes::MapPane map(pane.matchModel.operator*());
    map.library = &lib;
    map.setBounds(0, 0, 300, 200);
    map.fitToDots();
    std::vector<std::string> menus, loads;
    lib.loadRow = [&](std::int32_t, const L::ZemEntry& e) { loads.push_back(e.name); };
    map.onDotMenu = [&](int v, juce::Point<int>) { menus.push_back(lib.visibleRowAt(v)->name); };
    lib.ensureVisibleRows();
    for (const auto& e : lib.visibleRows) {
        const juce::Point<float> at = map.toScreen(e.mapPos.x, e.mapPos.y);
        map.mouseDown(mouseAt(map, at, juce::ModifierKeys::rightButtonModifier));
        map.mouseUp(mouseAt(map, at, juce::ModifierKeys::rightButtonModifier));
    }
    EXPECT_EQ(menus, (std::vector<std::string>{lib.visibleRows[0].name, lib.visibleRows[1].name, lib.visibleRows[2].name}));
    EXPECT_TRUE(loads.empty());
    map.mouseDown(mouseAt(map, {2.0f, 2.0f}, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(menus.size(), 3u) << "no dot, no menu";
    // With the model's map off (it draws no dots) a dot is neither hovered, previewed,
    // clicked nor given a menu, and neither the wheel nor a double click moves the view
    // or ends its automatic fit; on again, a click selects and loads.
    std::vector<std::string> previews;
    lib.previewRow = [&](std::int32_t, const L::ZemEntry& e, std::int32_t) { previews.push_back(e.name); };
    const juce::Point<float> first = map.toScreen(lib.visibleRows[0].mapPos.x, lib.visibleRows[0].mapPos.y);
    lib.mapEnabled = false;
    map.mouseMove(mouseAt(map, first));
    EXPECT_FALSE(map.hoverRef.found());
    pumpFor(200);
    EXPECT_TRUE(previews.empty());
    map.mouseDown(mouseAt(map, first, juce::ModifierKeys::rightButtonModifier));
    map.mouseDown(mouseAt(map, first));
    map.mouseUp(mouseAt(map, first));
    EXPECT_EQ(menus.size(), 3u);
    EXPECT_TRUE(loads.empty());
    const double fittedZoom = map.zoom;
    const bool wasAutoFit = map.autoFit;
    map.zoom = 2.0;
    map.autoFit = true;
    juce::MouseWheelDetails notch{};
    notch.deltaY = 0.5f;
    map.mouseWheelMove(mouseAt(map, first), notch);
    map.mouseDoubleClick(mouseAt(map, {2.0f, 2.0f}, {}, 2));
    EXPECT_EQ(map.zoom, 2.0);
    EXPECT_TRUE(map.autoFit);
    map.zoom = fittedZoom;
    map.autoFit = wasAutoFit;
    lib.mapEnabled = true;
    map.mouseMove(mouseAt(map, first));
    EXPECT_TRUE(map.hoverRef.found());
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }, 5000));
    EXPECT_EQ(previews, std::vector<std::string>{lib.visibleRows[0].name});
    map.mouseDown(mouseAt(map, first));
    map.mouseUp(mouseAt(map, first));
    EXPECT_EQ(loads, std::vector<std::string>{lib.visibleRows[0].name});
    // As a browse map (clicks do not load) a click selects the dot's row, names its file
    // and loads nothing.
    map.loadsOnClick = false;
    std::vector<std::string> chosen;
    map.onEntryChosen = [&](int, const std::string& path) { chosen.push_back(path); };
    const juce::Point<float> second = map.toScreen(lib.visibleRows[1].mapPos.x, lib.visibleRows[1].mapPos.y);
    map.mouseDown(mouseAt(map, second));
    map.mouseUp(mouseAt(map, second));
    EXPECT_EQ(lib.selectedIndex, 1);
    EXPECT_EQ(chosen, std::vector<std::string>{lib.visibleRows[1].path});
    EXPECT_EQ(loads.size(), 1u);

    // The parts' browse map over a map model: the model follows the pane's lane; let go,
    // the model keeps no callback of theirs; a model gone first is not touched when the
    // parts go.
    auto mapModel = std::make_unique<L::LibraryViewModel>();
    ASSERT_EQ(mapModel->currentClass, 1u);
    parts->attachMapModel(mapModel.get());
    EXPECT_EQ(parts->browseMap.library, mapModel.get());
    EXPECT_EQ(mapModel->currentClass, 0u) << "the pane shows the kick lane";
    ASSERT_TRUE(static_cast<bool>(mapModel->onChanged));
    mapModel->notify();
    parts->attachMapModel(nullptr);
    EXPECT_EQ(parts->browseMap.library, nullptr);
    EXPECT_FALSE(static_cast<bool>(mapModel->onChanged));
    parts->attachMapModel(mapModel.get());
    mapModel.reset();
    parts = nullptr;
}

// On the edit page a lasso that leaves the selected kit out narrows the list and the
// pane's own rows, and the library's selection stays on that kit, unlisted: no other
// kit is picked in its place (the pane's rows shrank under its selected index).
TEST_F(LibraryPanes, ALassoLeavingTheSelectedKitOutKeepsItSelected)
{
    Records records({{"Big Kick", lib::DrumType::Kick}, {"Deep Kick", lib::DrumType::Kick}, {"Room Kick", lib::DrumType::Kick}});
    PaneWithParts shown(records);
    auto& [parts, pane] = shown;
    L::LibraryViewModel lib;
    lib.mapEnabled = true;
    placeKicks(lib, records, {"Big Kick", "Deep Kick", "Room Kick"});
    std::vector<std::string> loads;
    lib.loadRow = [&](std::int32_t, const L::ZemEntry& e) { loads.push_back(e.name); };
    parts->attachLibrary(&lib);
    auto& map = parts->matchMap;
    const auto& ranked = parts->rankedList;
    map.setBounds(0, 0, 300, 200);
    map.fitToDots();
    const auto dotOf = [&](const std::string& name) { return dotOfRow(lib, map, name); };
    const auto press = [&](juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {}) {
        pressDrag(map, from, to, mods);
    };
    const auto selectedName = [&] {
        const L::ZemEntry* row = lib.visibleRowAt(lib.selectedIndex);
        return row != nullptr ? row->name : std::string("none");
    };
    press(dotOf("Room Kick"), dotOf("Room Kick"));
    ASSERT_EQ(selectedName(), "Room Kick");
    ASSERT_EQ(loads, std::vector<std::string>{"Room Kick"});
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    // Around the first kit, then around the second: each lasso leaves the selection out.
    for (const char* lassoed : {"Big Kick", "Deep Kick"}) {
        SCOPED_TRACE(lassoed);
        const juce::Point<float> at = dotOf(lassoed), pad(6.0f, 6.0f);
        press(at - pad, at + pad, shift);
        ASSERT_EQ(ranked.rowCount(), 1);
        EXPECT_EQ(ranked.rowAt(0).name, lassoed);
        EXPECT_EQ(selectedName(), "Room Kick") << "the lasso picks no other kit";
        EXPECT_EQ(loads.size(), 1u) << "and loads nothing";
        // The close glyph lists every row again, the selection where it was.
        auto& list = parts->rankedList;
        const juce::Point<float> glyph(static_cast<float>(list.getWidth() - 30), 10.0f);
        list.mouseDown(mouseAt(list, glyph));
        list.mouseUp(mouseAt(list, glyph));
        ASSERT_EQ(ranked.rowCount(), 3);
        EXPECT_EQ(selectedName(), "Room Kick");
        EXPECT_EQ(ranked.rowAt(ranked.selectedIndex()).name, "Room Kick");
    }
    parts->attachLibrary(nullptr);
    pane.attachLibrary({});
}

TEST_F(LibraryPanes, CommunityMarksOverTheLibraryModelWinOverLabels)
{
    RankedOverSnares over(3, "USER");
    L::LibraryViewModel& m = over.m;
    RankedPane& pane = over.pane;
    ASSERT_EQ(pane.rowCount(), 3);
    const int at0 = m.visibleIndexOf(1, 0), at1 = m.visibleIndexOf(1, 1), at2 = m.visibleIndexOf(1, 2);
    m.badges["/lib/snare 0.zem"] = {"UPDATE", false};
    m.badges["/lib/snare 1.zem"] = {"42%", true};
    struct Case {
        int row;
        const char* label;
        bool busy;
    } cases[] = {{at0, "UPDATE", false}, {at1, "42%", true}, {at2, "USER", false}};
    for (const Case& c : cases) {
        const auto badge = pane.badgeAt(c.row);
        ASSERT_TRUE(badge.has_value()) << c.label;
        EXPECT_EQ(badge->label, c.label);
        EXPECT_EQ(badge->busy, c.busy) << c.label;
    }
    std::vector<std::string> actions;
    pane.onPathAction = [&](const std::string& path) { actions.push_back(path); };
    const auto centre = pane.badgeAt(at0)->box.getCentre().toFloat();
    pane.mouseDown(mouseAt(pane, centre));
    pane.mouseUp(mouseAt(pane, centre));
    EXPECT_EQ(actions, std::vector<std::string>{"/lib/snare 0.zem"});
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

// A page that hosts hover names, as the edit page does, with the ranked list in it.
struct HoverHost {
    juce::Component page;
    ui::widgets::K6HoverName label;
    HoverHost(juce::Component& pane, juce::Rectangle<int> bounds)
    {
        page.getProperties().set("kv6HoverNameHost", true);
        page.setBounds(0, 0, 600, 600);
        page.addChildComponent(label);
        page.addAndMakeVisible(pane);
        pane.setBounds(bounds);
    }
    bool shows(const juce::Component& pane) const { return label.isVisible() && label.target == &pane; }
};

TEST_F(LibraryPanes, TheViewRadioNamesTheModeOfThePickedSegment)
{
    EXPECT_EQ(L::viewModeOfSegment(0), "map");
    EXPECT_EQ(L::viewModeOfSegment(1), "browser");
    EXPECT_EQ(L::viewModeOfSegment(2), "community");
    EXPECT_EQ(L::viewModeOfSegment(7), "map");
    EXPECT_EQ(L::viewModeOfSegment(-1), "map");
    L::LibViewRadio radio;
    EXPECT_EQ(radio.getName(), "Library view radio");
    EXPECT_EQ(radio.getTitle(), "Library view");
    EXPECT_EQ(radio.labels, juce::StringArray({"MATCH", "BROWSER"}));
    std::vector<juce::String> modes;
    radio.onViewMode = [&modes](const juce::String& m) { modes.push_back(m); };
    radio.pick(1);
    radio.pick(0);
    EXPECT_EQ(modes, (std::vector<juce::String>{"browser", "map"}));
}

TEST_F(LibraryPanes, TheLoadedSampleLineKeepsTheDetailWholeAndCutsTheName)
{
    L::LoadedSampleLine line;
    HoverHost host(line, {0, 0, 100, 24});
    line.sampleName = "A snare sample with a very long name indeed";
    line.detail = " \xC2\xB7 44.1 kHz";
    const int L0 = line.layout().L;
    ASSERT_GT(L0, 0);
    line.setSize(L0 + 47, 24);
    EXPECT_FALSE(line.layout().drawn);
    EXPECT_TRUE(recordWith([&](juce::Graphics& g) { line.paint(g); }).ops.empty());
    line.setSize(L0 + 48, 24);
    EXPECT_TRUE(line.layout().drawn);
    EXPECT_NE(recordWith([&](juce::Graphics& g) { line.paint(g); }).findText("SAMPLE:"), nullptr);

    line.setSize(L0 + 8 + 160, 24);
    const auto l = line.layout();
    EXPECT_EQ(l.Dw, l.D);  // the detail keeps its width
    EXPECT_EQ(l.Nw, 160 - l.D);
    EXPECT_FALSE(l.fits());
    const auto rec = recordWith([&](juce::Graphics& g) { line.paint(g); });
    // One run on the baseline: the name cut with an ellipsis, then the whole detail.
    bool cut = false;
    for (const auto* run : rec.textRuns())
        cut = cut || (run->text.startsWith("Asnare") && run->text.contains("...") && run->text.endsWith("44.1kHz") &&
                      !run->text.contains("indeed"));
    EXPECT_TRUE(cut) << rec.dump();
    // Over the name: the whole text; over the label: nothing; leaving: nothing.
    line.mouseMove(mouseAt(line, {static_cast<float>(L0 + 20), 12.0f}));
    EXPECT_TRUE(host.shows(line));
    EXPECT_EQ(host.label.text, juce::String::fromUTF8((line.sampleName + line.detail).c_str()));
    line.mouseMove(mouseAt(line, {2.0f, 12.0f}));
    EXPECT_FALSE(host.shows(line));
    line.mouseEnter(mouseAt(line, {static_cast<float>(L0 + 20), 12.0f}));
    EXPECT_TRUE(host.shows(line));
    line.mouseExit(mouseAt(line, {static_cast<float>(L0 + 20), 40.0f}));
    EXPECT_FALSE(host.shows(line));
    // Both fit: nothing on hover.
    line.sampleName = "Snare";
    line.setSize(600, 24);
    EXPECT_TRUE(line.layout().fits());
    line.mouseMove(mouseAt(line, {static_cast<float>(L0 + 12), 12.0f}));
    EXPECT_FALSE(host.shows(line));
    // No name: nothing drawn.
    line.sampleName.clear();
    EXPECT_TRUE(recordWith([&](juce::Graphics& g) { line.paint(g); }).ops.empty());
}

TEST_F(LibraryPanes, AHoveredNameTheRowCutsShowsWholeWhileTheRowIsInView)
{
    const std::string longName = "Kick with a name far too long for the narrow list";
    std::vector<std::pair<std::string, lib::DrumType>> items = kicks(7);
    items.emplace_back(longName, lib::DrumType::Kick);
    Listed l(items);
    RankedPane pane(l.model);
    HoverHost host(pane, {10, 10, 220, 200});
    pane.syncFromModel();
    int cut = -1, whole = -1;
    for (int i = 0; i < static_cast<int>(l.model.rows.size()); ++i)
        (l.model.rows[static_cast<std::size_t>(i)].name == longName ? cut : whole) = i;
    ASSERT_GE(cut, 0);
    ASSERT_GE(whole, 0);
    const auto rowY = [&](int i) { return pane.rowBox(i).getCentreY(); };
    const auto hover = [&](int y) {
        const auto e = mouseAt(pane, {60, static_cast<float>(y)});
        pane.mouseEnter(e);
        pane.mouseMove(e);
    };
    // Scroll the cut row into the view's middle first.
    pane.scroll = std::clamp(34 * cut - 60, 0, pane.maxScroll());
    struct Row {
        const char* what;
        std::function<int()> y;
        bool shown;
    } rows[] = {
        {"the cut name", [&] { return rowY(cut); }, true},
        {"a name that fits", [&] { return rowY(whole); }, false},
        {"the header", [] { return 10; }, false},
    };
    for (const auto& r : rows) {
        hover(r.y());
        EXPECT_EQ(host.shows(pane), r.shown) << r.what;
        if (r.shown) {
            EXPECT_EQ(host.label.text, juce::String(longName));
            // Over the name's area, from 6 px left of it.
            const auto name = host.page.getLocalArea(&pane, pane.nameArea(cut));
            EXPECT_EQ(host.label.getX(), name.getX() - 6);
            EXPECT_GE(host.label.getRight(), name.getRight());
        }
    }
    // Leaving the list hides it.
    hover(rowY(cut));
    ASSERT_TRUE(host.shows(pane));
    pane.mouseExit(mouseAt(pane, {60, static_cast<float>(rowY(cut))}));
    EXPECT_FALSE(host.label.isVisible());
    // A row the view's bottom edge cuts shows nothing, even under the pointer.
    const int viewBottom = pane.listTop() + pane.listHeight();
    pane.scroll = 34 * cut - pane.listHeight() + 15;
    ASSERT_LE(pane.scroll, pane.maxScroll());
    const auto box = pane.rowBox(cut);
    ASSERT_LT(box.getY(), viewBottom - 4);
    ASSERT_GT(box.getBottom(), viewBottom) << "the row is not cut by the view";
    hover(viewBottom - 2);
    ASSERT_EQ(pane.hoverIndex, cut);
    EXPECT_FALSE(host.shows(pane));
    // End scrolls the cut row, whole, under a pointer that rested on another row.
    pane.scroll = 0;
    const int pointer = pane.listTop() + 34 * cut - pane.maxScroll() + 15;
    hover(pointer);
    ASSERT_NE(pane.positionAt(pointer), cut);
    EXPECT_FALSE(host.shows(pane));
    EXPECT_TRUE(pane.keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
    ASSERT_EQ(pane.positionAt(pointer), cut);
    EXPECT_TRUE(host.shows(pane));
}

// Every press writes one 0x0778 line: the list's id, the outcome, the list position and
// row pressed, the scroll, the selection before and after, focus and the fence; the
// settled follow-up writes 0x0779 with the fence's reason and the selection.
TEST_F(LibraryPanes, PressesAndSettledSelectionsWriteTheirTraceLines)
{
    Listed l(kicks(20));
    RankedPane pane(l.model);
    pane.traceId = 1;
    pane.setBounds(0, 0, 300, 300);
    pane.syncFromModel();
    std::vector<std::string> lines;
    pane.onTrace = [&](const juce::String& line) { lines.push_back(line.toStdString()); };
    const auto rowY = [&](int i) { return static_cast<float>(pane.rowBox(i).getCentreY()); };
    struct Press {
        const char* what;
        juce::Point<float> at;
        std::string line;  // the fields after "D 0x0778 1", focus fields last
    } presses[] = {
        // A new list selects its first row.
        {"the header", {60, 10}, "2 -1 -1 0 0 0 0 0 0"},
        {"row 2", {60, rowY(2)}, "0 2 2 0 0 2 0 0 0"},
        {"row 3's heart", {290 - 16, rowY(3)}, "4 3 3 0 2 2 0 0 0"},
        // Paged down by the view less a row: 300 - 34.
        {"the scrollbar below its thumb", {295, 280}, "8 -1 -1 266 2 2 0 0 0"},
    };
    for (const auto& p : presses) {
        lines.clear();
        pane.mouseDown(mouseAt(pane, p.at));
        pane.mouseUp(mouseAt(pane, p.at));
        ASSERT_EQ(lines.size(), 1u) << p.what;
        EXPECT_EQ(lines[0], "D 0x0778 1 " + p.line) << p.what;
    }
    // The press on row 2 settled off screen (reason 2): its follow-up's line, on the loop.
    lines.clear();
    ASSERT_TRUE(pumpUntil([&] { return !l.loads.empty(); }, 5000));
    // The list, the reason, the milliseconds since the fence was armed, the selection.
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream fields(lines[0]);
    std::string d, code;
    int list = -1, reason = -1, selected = -1;
    double elapsed = -1.0;
    fields >> d >> code >> list >> reason >> elapsed >> selected;
    EXPECT_EQ(d + " " + code, "D 0x0779");
    EXPECT_EQ(list, 1);
    EXPECT_EQ(reason, 2);
    EXPECT_GE(elapsed, 0.0);
    EXPECT_EQ(selected, 2);

    // A press below the rows of a short list is outcome 3, its position past the rows.
    Listed few(kicks(3));
    RankedPane shortPane(few.model);
    shortPane.setBounds(0, 0, 300, 300);
    shortPane.syncFromModel();
    std::vector<std::string> shortLines;
    shortPane.onTrace = [&](const juce::String& line) { shortLines.push_back(line.toStdString()); };
    shortPane.mouseDown(mouseAt(shortPane, {60, static_cast<float>(shortPane.rowBox(5).getCentreY())}));
    ASSERT_EQ(shortLines.size(), 1u);
    EXPECT_EQ(shortLines[0], "D 0x0778 0 3 5 -1 0 0 0 0 0 0");
}

// Paired maps share zoom, centre and fit rectangle: the pane in auto-fit follows one
// that is not, the fit applies the 34 (compact 28) px margins, and a zero-size pane
// never fits.
TEST_F(LibraryPanes, PairedMapsShareTheirViewAndFitTheSameRectangle)
{
    Listed l(kicks(2));
    using Map = L::panes::MapPane;
    {
        Map map(l.model);
        map.setBounds(0, 0, 1000, 520);
        map.pairWith(map);
        EXPECT_EQ(map.partner.getComponent(), nullptr) << "pairing with itself changes nothing";
        EXPECT_TRUE(map.autoFit);
    }
    struct FitCase {
        bool compact;
        double w, h;
        double zoom, cx, cy;
    } fits[] = {
        {false, 0.0, 0.0, 8.0, 40.0, 30.0},
        {false, 100.0, 10.0, 9.66, 90.0, 35.0},
        {true, 100.0, 10.0, 9.72, 90.0, 35.0},
    };
    for (const FitCase& c : fits) {
        Map map(l.model);
        map.compact = c.compact;
        map.setBounds(0, 0, 1000, 520);
        map.fitView(40.0, 30.0, c.w, c.h);
        EXPECT_NEAR(map.zoom, c.zoom, 1e-9) << c.w << " x " << c.h << " compact " << c.compact;
        EXPECT_DOUBLE_EQ(map.centreX, c.cx);
        EXPECT_DOUBLE_EQ(map.centreY, c.cy);
        EXPECT_FALSE(map.fitRectSet) << "the fit stores no rectangle";
    }
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 300}, std::pair{1000, 0}}) {
        Map map(l.model);
        map.setBounds(0, 0, w, h);
        map.fitView(40.0, 30.0, 100.0, 10.0);
        EXPECT_EQ(map.zoom, 1.0) << w << " x " << h << " px never fits";
        EXPECT_EQ(map.centreX, 500.0);
    }

    // The pane in auto-fit takes the other's view; both leave auto-fit.
    auto a = std::make_unique<Map>(l.model);
    Map b(l.model);
    a->setBounds(0, 0, 500, 260);
    b.setBounds(0, 0, 1000, 520);
    b.autoFit = false;
    b.zoom = 3.0;
    b.centreX = 120.0;
    b.centreY = 80.0;
    a->pairWith(b);
    EXPECT_EQ(a->partner.getComponent(), &b);
    EXPECT_EQ(b.partner.getComponent(), a.get());
    EXPECT_EQ(a->zoom, 3.0);
    EXPECT_EQ(a->centreX, 120.0);
    EXPECT_EQ(a->centreY, 80.0);
    EXPECT_FALSE(a->autoFit);
    EXPECT_FALSE(b.autoFit);
    // A leader with a fit rectangle gives it to both, each fitted to its own size.
    a->fitX = 100.0;
    a->fitY = 100.0;
    a->fitW = 200.0;
    a->fitH = 100.0;
    a->fitRectSet = true;
    a->pairWith(b);
    EXPECT_TRUE(b.fitRectSet);
    EXPECT_EQ(b.fitW, 200.0);
    EXPECT_NEAR(b.zoom, (1000.0 - 28.0) / 200.0, 1e-9) << "the width binds on the wide pane";
    EXPECT_NEAR(a->zoom, (260.0 - 28.0) / (0.5 * 100.0), 1e-9) << "the height binds on the small one";
    EXPECT_EQ(a->centreX, 200.0);
    EXPECT_EQ(b.centreY, 150.0);
    // The wheel and a pan on one are mirrored on the other.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    a->mouseWheelMove(mouseAt(*a, {100.0f, 60.0f}), wheel);
    EXPECT_EQ(b.zoom, a->zoom);
    EXPECT_EQ(b.centreX, a->centreX);
    EXPECT_EQ(b.centreY, a->centreY);
    a->mouseDown(mouseAt(*a, {250.0f, 130.0f}));
    a->mouseDrag(mouseAt(*a, {280.0f, 150.0f}));
    EXPECT_EQ(b.centreX, a->centreX);
    EXPECT_EQ(b.centreY, a->centreY);
    // Either pane may go first.
    a.reset();
    EXPECT_EQ(b.partner.getComponent(), nullptr);
    b.mouseWheelMove(mouseAt(b, {100.0f, 60.0f}), wheel);
}

// Paired ranked lists: scrolling one brings the first item of its view the other also
// lists to the other's top, looking down first and then up; an item the pane does not
// list (or one without a file) scrolls nothing.
TEST_F(LibraryPanes, APairedRankedListScrollsItsPartnerToTheFirstSharedItem)
{
    Listed l(kicks(10));
    RankedPane pane(l.model);
    pane.setBounds(0, 0, 300, 200);
    ASSERT_EQ(pane.maxScroll(), 174);
    const auto others = [](int n) {
        std::vector<ui::edit::SampleRow> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({"/elsewhere/Other " + std::to_string(i) + ".zem", "Other " + std::to_string(i), 0});
        return rows;
    };
    const auto& rows = l.model.rows;
    struct Case {
        const char* what;
        std::vector<ui::edit::SampleRow> partnerRows;
        int partnerScroll;
    } cases[] = {
        // Row 2 is at the top of the view (offset 70); the partner lists it third.
        {"the top row itself", {rows[5], rows[9], rows[2], rows[0]}, 68},
        {"the row itself further down", [&] { auto r = others(8); r.push_back(rows[2]); return r; }(), 272},
        // Without row 2 the next row down is taken before any row above.
        {"the next row down", [&] { auto r = others(6); r.push_back(rows[0]); r.push_back(rows[7]); return r; }(), 238},
        {"a row above when none below is listed", [&] { auto r = others(12); r.push_back(rows[1]); r.push_back(rows[0]); return r; }(), 408},
    };
    for (Case& c : cases) {
        ui::edit::IndexListModel other;
        other.rows = c.partnerRows;
        RankedPane partner(other);
        partner.setBounds(0, 0, 300, 40);
        partner.scroll = 17;
        pane.partner = &partner;
        pane.scroll = 70;
        pane.syncPartnerScroll();
        ASSERT_GE(partner.maxScroll(), c.partnerScroll) << c.what;
        EXPECT_EQ(partner.scroll, c.partnerScroll) << c.what;
    }
    EXPECT_FALSE(pane.scrollToItem({0, "/elsewhere/Nowhere.zem", "Nowhere"}));
    EXPECT_FALSE(pane.scrollToItem({}));
    auto renamed = pane.rowAt(4);
    renamed.name = "Another name";
    EXPECT_FALSE(pane.scrollToItem(renamed)) << "the same file under another name is another item";
    EXPECT_TRUE(pane.scrollToItem(pane.rowAt(9)));
    EXPECT_EQ(pane.scroll, 174) << "as far as the list allows";
    // The key scroll follows on a partner; a partner gone is none.
    {
        ui::edit::IndexListModel other;
        other.rows = others(20);
        other.rows.push_back(rows[0]);
        RankedPane partner(other);
        partner.setBounds(0, 0, 300, 40);
        pane.partner = &partner;
        pane.keyPressed(juce::KeyPress(juce::KeyPress::homeKey));
        EXPECT_EQ(partner.scroll, 20 * 34);
    }
    EXPECT_EQ(pane.partner.getComponent(), nullptr);
    pane.keyPressed(juce::KeyPress(juce::KeyPress::endKey));
    EXPECT_EQ(pane.scroll, 174);
}

}  // namespace
}  // namespace kv6::test
