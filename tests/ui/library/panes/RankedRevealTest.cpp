// The ranked list over the library's model: when a selection made elsewhere scrolls
// into view (the model's reveal and scroll serials, the visible rows' hash).
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include "ui/edit/samples/SamplePaneLists.h"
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

}  // namespace
}  // namespace kv6::test
