// The ranked list over the library's model: when a selection made elsewhere scrolls
// into view (the model's reveal and scroll serials, the visible rows' hash), and the
// TRIGGER page's sample pane listing the library's model in its ranked list.
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/SamplePaneParts.h"
#include "ui/library/panes/RankedMatchPane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

namespace L = ui::library;
using L::panes::RankedPane;

class RankedReveal : public WidgetTest {};

// n snares "snare i" at "/lib/snare i.zem", matching 99 - i percent, in a 300 x 300 list
// (not paged: 28 px header, view 300, rows 34 px apart, 20 rows scroll to 414).
struct Snares {
    explicit Snares(int n)
    {
        m.currentClass = 1;
        for (int i = 0; i < n; ++i) {
            L::ZemEntry e;
            e.name = "snare " + std::to_string(i);
            e.path = "/lib/snare " + std::to_string(i) + ".zem";
            e.matchPercent = 99 - i;
            m.rows[1].push_back(e);
        }
        m.visibleDirty = true;
        pane.library = &m;
        pane.setBounds(0, 0, 300, 300);
        pane.setVisible(true);
        pane.syncFromModel();
    }
    // Selects the row from outside, as a caller of the reveal cycle does.
    void reveal(int i, bool scroll)
    {
        L::RowRef ref;
        ref.drumClass = 1;
        ref.path = "/lib/snare " + std::to_string(i) + ".zem";
        m.selectionRef = ref;
        m.revealPending = true;
        m.scrollPending = scroll;
        m.refresh(false, false);
        pane.syncFromModel();
    }
    std::string selectedName() { return pane.rowAt(pane.selectedIndex()).name; }
    L::LibraryViewModel m;
    ui::edit::IndexListModel unused;
    RankedPane pane{unused};
};

// A reveal that asks for a scroll puts the row at the top and remembers it; one that does
// not moves the list the least; a re-ranked list (new hash, same row) puts the remembered
// row at the top again; a sync with nothing new leaves the user's scroll alone.
TEST_F(RankedReveal, TheModelsSerialsSayWhenTheSelectionScrollsIntoView)
{
    Snares s(20);
    ASSERT_EQ(s.pane.maxScroll(), 414);
    s.reveal(8, true);
    EXPECT_EQ(s.selectedName(), "snare 8");
    EXPECT_EQ(s.m.scrollSerial, s.m.revealSerial);
    EXPECT_EQ(s.pane.scroll, 8 * 34) << "a reveal asking for a scroll shows the row at the top";
    EXPECT_EQ(s.pane.lastRevealSerial, s.m.revealSerial);
    EXPECT_TRUE(s.pane.rememberedKeyValid);
    // The scores change, the order and the selection do not: the hash tells a new list,
    // and the remembered row goes to the top again rather than the list to its start.
    for (auto& e : s.m.rows[1])
        e.matchPercent -= 1;
    s.m.reapply();
    s.pane.syncFromModel();
    EXPECT_EQ(s.pane.scroll, 8 * 34);
    // The user scrolls; a sync with the same row, hash and serial leaves it there.
    s.pane.scroll = 100;
    s.pane.syncFromModel();
    EXPECT_EQ(s.pane.scroll, 100);
    // A reveal without a scroll request (its serial is not the scroll serial) brings the
    // row into view with the least movement: row 2 (top 68) above the view.
    s.reveal(2, false);
    EXPECT_EQ(s.selectedName(), "snare 2");
    EXPECT_NE(s.m.scrollSerial, s.m.revealSerial);
    EXPECT_EQ(s.pane.scroll, 68);
    EXPECT_FALSE(s.pane.rememberedKeyValid);
    // Row 15 (bottom 544) below the 272 px list: its bottom at the list's bottom.
    s.reveal(15, false);
    EXPECT_EQ(s.pane.scroll, 544 - 272);
}

// A hidden list or one in "browser" mode keeps its reveal until it is shown again; a
// press clears the remembered row, so a re-rank after it starts the list from its top.
TEST_F(RankedReveal, AHiddenListScrollsToTheRevealedRowWhenShown)
{
    Snares s(20);
    s.pane.setVisible(false);
    s.reveal(10, true);
    EXPECT_EQ(s.pane.scroll, 0);
    EXPECT_NE(s.pane.lastRevealSerial, s.m.revealSerial);
    s.pane.setVisible(true);
    EXPECT_EQ(s.pane.scroll, 10 * 34);
    EXPECT_EQ(s.pane.lastRevealSerial, s.m.revealSerial);

    // In "browser" the reveal waits (the browser shows the files) and the list stays.
    const std::uint64_t before = s.m.revealSerial;
    s.m.viewMode = "browser";
    s.reveal(3, true);
    EXPECT_EQ(s.m.revealSerial, before);
    EXPECT_EQ(s.pane.scroll, 10 * 34);
    // Back on the map the next refresh completes it, and the row goes to the top.
    s.m.viewMode = "map";
    s.m.refresh(false, false);
    s.pane.syncFromModel();
    EXPECT_EQ(s.m.revealSerial, before + 1);
    EXPECT_EQ(s.pane.scroll, 3 * 34);
    EXPECT_TRUE(s.pane.rememberedKeyValid);

    // A press anywhere forgets the remembered row: a new hash then starts at the top,
    // with the selection (row 3, in view) left where it is.
    s.pane.mouseDown(mouseAt(s.pane, {150.0f, 10.0f}));
    EXPECT_FALSE(s.pane.rememberedKeyValid);
    for (auto& e : s.m.rows[1])
        e.matchPercent -= 1;
    s.m.reapply();
    s.pane.syncFromModel();
    EXPECT_EQ(s.pane.scroll, 0);
}

// Three kick kits as index records for the pane's match model (lane 0), and the same
// kits in a library model ranked the other way round.
struct KickPane {
    juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ranked-reveal");
    lib::IndexSnapshot snapshot;
    L::LibraryViewModel library;
    std::vector<std::string> loads;
    L::SamplePaneParts::Ptr parts;
    ui::edit::SamplePane pane;
    KickPane()
    {
        root.deleteRecursively();
        const char* const names[] = {"Kick A", "Kick B", "Kick C"};
        for (int i = 0; i < 3; ++i) {
            const juce::File f = root.getChildFile(juce::String(names[i]) + ".zem");
            f.getParentDirectory().createDirectory();
            f.replaceWithText("kit");
            lib::IndexRecord r;
            r.path = f.getFullPathName().toStdString();
            r.name = names[i];
            r.drumType = lib::DrumType::Kick;
            r.provenance = 1;
            snapshot.mutableRecords().push_back(r);
            // The feed's order: C 90, B 70, A 50; B a favourite.
            L::ZemEntry e;
            e.path = r.path;
            e.name = r.name;
            e.matchPercent = 50 + 20 * i;
            e.isFavourite = i == 1;
            library.rows[0].insert(library.rows[0].begin(), e);
        }
        snapshot.generation = 1;
        library.visibleDirty = true;
        library.loadRow = [this](std::int32_t, const L::ZemEntry& e) { loads.push_back(e.name); };
        for (auto* m : {pane.matchModel.get(), pane.browseModel.get()})
            m->snapshot = [this] { return snapshot; };
        parts = new L::SamplePaneParts(pane);
        pane.attachLibrary(parts->parts());
        pane.setBounds(0, 0, 420, 700);
        pane.showLane(0);
        parts->attachLibrary(&library);
    }
    ~KickPane()
    {
        parts->attachLibrary(nullptr);
        pane.attachLibrary({});
    }
    std::vector<std::string> listed()
    {
        std::vector<std::string> out;
        for (int i = 0; i < parts->rankedList.rowCount(); ++i)
            out.push_back(parts->rankedList.rowAt(i).name);
        return out;
    }
    int matchRowOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < pane.matchModel->rows.size(); ++i)
            if (pane.matchModel->rows[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
};

// The sample pane's ranked list lists the library's model in its order and loads through
// it; a dot picked on the map is revealed in the list, the list's click shows on the
// map's model; the favourites chip and the map's lasso narrow the library's list.
TEST_F(RankedReveal, TheSamplePanesRankedListListsTheLibraryModel)
{
    KickPane k;
    RankedPane& list = k.parts->rankedList;
    ASSERT_EQ(list.library, &k.library);
    EXPECT_EQ(k.library.currentClass, 0u);
    EXPECT_EQ(k.listed(), (std::vector<std::string>{"Kick C", "Kick B", "Kick A"}));
    EXPECT_EQ(list.rowData(0).score, 0.9);
    // A map dot: the map's model selects it, the library reveals it with a scroll.
    ui::edit::IndexListModel& match = *k.pane.matchModel;
    const std::uint64_t serial = k.library.revealSerial;
    match.selectedRow = k.matchRowOf("Kick B");
    ASSERT_GE(match.selectedRow, 0);
    ASSERT_NE(list.rowAt(list.selectedIndex()).name, "Kick B");
    k.parts->matchMap.onEntryChosen(match.selectedRow, match.rows[static_cast<std::size_t>(match.selectedRow)].path);
    EXPECT_EQ(list.rowAt(list.selectedIndex()).name, "Kick B");
    EXPECT_EQ(k.library.revealSerial, serial + 1);
    EXPECT_EQ(k.library.scrollSerial, k.library.revealSerial);
    EXPECT_EQ(list.lastRevealSerial, k.library.revealSerial);
    // A click on the list's first row: selected in both models, loaded through the library's.
    const juce::Point<float> first(60.0f, static_cast<float>(list.rowBox(0).getCentreY()));
    list.mouseDown(mouseAt(list, first));
    list.mouseUp(mouseAt(list, first));
    ASSERT_TRUE(pumpUntil([&] { return !k.loads.empty(); }, 5000));
    EXPECT_EQ(k.loads, std::vector<std::string>{"Kick C"});
    EXPECT_EQ(match.selectedRow, k.matchRowOf("Kick C"));
    EXPECT_EQ(k.library.revealSerial, serial + 1) << "the list's own click is no reveal";
    // The favourites chip lists the favourite only.
    k.parts->favourites->onClick();
    EXPECT_TRUE(k.library.favouritesOnly);
    EXPECT_EQ(k.listed(), std::vector<std::string>{"Kick B"});
    k.parts->favourites->onClick();
    EXPECT_EQ(k.listed().size(), 3u);
    // The map's lasso: its files only, counted in the header; its close glyph lists all.
    k.parts->matchMap.onLassoChanged({match.rows[static_cast<std::size_t>(k.matchRowOf("Kick B"))].path});
    EXPECT_EQ(k.listed(), std::vector<std::string>{"Kick B"});
    EXPECT_EQ(list.lassoCount, 1);
    list.mouseDown(mouseAt(list, {static_cast<float>(list.getWidth() - 30), 10.0f}));
    EXPECT_EQ(k.listed().size(), 3u);
    EXPECT_EQ(list.lassoCount, 0);
    // A search typed into the list narrows the library's list and the map's model alike.
    list.searchBox.onTextChanged("kick a");
    EXPECT_EQ(k.listed(), std::vector<std::string>{"Kick A"});
    EXPECT_EQ(match.searchText, "kick a");
}

// Another lane's list gets the selection its pick names: also when the earlier lane's
// selected row stood where that pick stands now (row 0 of both lists, the lists' start).
TEST_F(RankedReveal, ALanesListSelectsItsPickWhereTheLastLanesSelectionStood)
{
    KickPane k;
    // The library lists the kicks in the match model's order, and holds a snare.
    std::reverse(k.library.rows[0].begin(), k.library.rows[0].end());
    const juce::File snareFile = k.root.getChildFile("Snare.zem");
    snareFile.replaceWithText("kit");
    lib::IndexRecord r;
    r.path = snareFile.getFullPathName().toStdString();
    r.name = "Snare";
    r.drumType = lib::DrumType::Snare;
    r.provenance = 1;
    k.snapshot.mutableRecords().push_back(r);
    ++k.snapshot.generation;
    L::ZemEntry snare;
    snare.path = r.path;
    snare.name = r.name;
    snare.matchPercent = 80;
    k.library.rows[1].push_back(snare);
    k.library.visibleDirty = true;
    // Paired with the LIBRARY page's list model, as in the editor: each refresh resolves
    // the held selection again.
    L::LibraryViewModel page;
    k.library.partner = &page;
    page.partner = &k.library;
    RankedPane& list = k.parts->rankedList;
    const ui::edit::IndexListModel& match = *k.pane.matchModel;
    const auto pickedPath = [&] {
        return match.selectedRow >= 0 && match.selectedRow < static_cast<int>(match.rows.size())
                   ? match.rows[static_cast<std::size_t>(match.selectedRow)].path
                   : std::string("(none)");
    };

    k.pane.showLane(1);
    ASSERT_EQ(k.listed(), std::vector<std::string>{"Snare"});
    ASSERT_EQ(list.selectedIndex(), 0);
    k.pane.showLane(0);
    ASSERT_EQ(k.listed(), (std::vector<std::string>{"Kick A", "Kick B", "Kick C"}));
    ASSERT_EQ(list.rowData(0).path, pickedPath()) << "the pick stands where the snare stood";
    ASSERT_GE(list.selectedIndex(), 0) << "a row of the kick list is selected";
    EXPECT_EQ(list.rowData(list.selectedIndex()).path, pickedPath());
    // A feed's apply keeps it (it resolves the held selection again).
    k.library.reapply();
    list.syncFromModel();
    ASSERT_GE(list.selectedIndex(), 0);
    EXPECT_EQ(list.rowData(list.selectedIndex()).path, pickedPath());
    // And back: the snare again.
    k.pane.showLane(1);
    ASSERT_GE(list.selectedIndex(), 0);
    EXPECT_EQ(list.rowAt(list.selectedIndex()).name, "Snare");
}

}  // namespace
}  // namespace kv6::test
