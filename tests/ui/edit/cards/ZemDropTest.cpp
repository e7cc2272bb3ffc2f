// Kits and audio files dragged inside the editor onto the edit page: the drag's
// description, which drops are taken as lane or slot loads, the highlight while the
// drag hovers (one repaint per change) and the hooks a drop calls.
#include "ui/edit/view/PageFixture.h"
#include "ui/edit/cards/ZemDrop.h"

#include <optional>
#include <tuple>

namespace kv6::test {
namespace {

namespace libl = ui::library::logic;
using edit::DropSpot;
using edit::ZemDropDecision;

// Builds the same kind of object that parseZemDrag reads. The kind is a parameter so that the
// tests can pass wrong ones, and art and type go in unclamped so that out-of-range values reach
// the parser.
juce::var description(const juce::String& kind, const juce::String& path, int art, int type, const juce::String& name = {})
{
    // The raw pointer needs no delete: DynamicObject is reference counted and the returned var
    // holds the reference.
    auto* o = new juce::DynamicObject();
    o->setProperty("kind", kind);
    o->setProperty("path", path);
    o->setProperty("art", art);
    o->setProperty("type", type);
    o->setProperty("name", name);
    return juce::var(o);
}

TEST(ZemDragParse, OnlyTheEditorsOwnDescriptionIsADrag)
{
    // The right text as a plain string is still refused, since the kind has to be a property of an
    // object.
    EXPECT_FALSE(libl::parseZemDrag(juce::var("kv6.zemDrag")).has_value());
    // The kind is matched exactly: a different case or a trailing space is enough to refuse the
    // drag.
    EXPECT_FALSE(libl::parseZemDrag(description("kv6.zemdrag", "/k/a.zem", 1, 1)).has_value());
    EXPECT_FALSE(libl::parseZemDrag(description("kv6.zemDrag ", "/k/a.zem", 1, 1)).has_value());
    // Parsing folds a type outside the range, here 9 and below -1, to 5, but leaves art 17 as it
    // came. The art range is applied later, by acceptZemDrop.
    const auto nine = libl::parseZemDrag(description("kv6.zemDrag", "/k/a.zem", 17, 9, "Snare A"));
    ASSERT_TRUE(nine.has_value());
    EXPECT_EQ(nine->type, 5);
    EXPECT_EQ(nine->art, 17);
    EXPECT_EQ(nine->name, "Snare A");
    EXPECT_EQ(libl::parseZemDrag(description("kv6.zemDrag", "/k/a.zem", 0, -1))->type, 5);
    EXPECT_EQ(libl::parseZemDrag(description("kv6.zemDrag", "/k/a.zem", 0, 3))->type, 3);
    // With only the kind set the drag still parses. A missing type reads as 0, which is not the 5
    // an out-of-range type gets.
    auto* bare = new juce::DynamicObject();
    bare->setProperty("kind", "kv6.zemDrag");
    const auto empty = libl::parseZemDrag(juce::var(bare));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->path, "");
    EXPECT_EQ(empty->art, 0);
    EXPECT_EQ(empty->type, 0);
    // Describing a drag and parsing the result must give back all four fields, so a change to one
    // side has to be matched in the other.
    const auto back = libl::parseZemDrag(libl::describeZemDrag({"/k/b.zem", 4, 2, "Hat"}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::tie(back->path, back->art, back->type, back->name),
              std::make_tuple(std::string("/k/b.zem"), 4, 2, std::string("Hat")));
}

// A table of path, art, type and spot against the decision. A slot row needs a kit whose type
// equals the lane and a row which that lane has; a lane load ignores the type.
TEST(ZemDropAccept, LaneLoadsTakeKitsAndAudioSlotLoadsOnlyKitsOfThatDrum)
{
    struct Case {
        const char* what;
        std::string path;
        int art, type;
        DropSpot spot;
        ZemDropDecision expected;
    };
    // The expected values read kind, lane, row, art: kind 1 loads a lane, 2 loads a slot and 0
    // refuses. A refusal resets the rest to -1, -1, 0, so callers see no half-filled decision.
    const Case cases[] = {
        {"a wav on the card loads the lane", "/s/hit.wav", 3, 1, {DropSpot::CardArea, 1, -1}, {1, 1, -1, 3}},
        {"a wav on a slot row is refused", "/s/hit.wav", 3, 3, {DropSpot::CardRow, 3, 0}, {0, -1, -1, 0}},
        {".ZEM is a kit", "/k/HAT.ZEM", 2, 2, {DropSpot::CardRow, 2, 2}, {2, 2, 2, 2}},
        {"row 3 of the hi-hat card does not exist", "/k/hat.zem", 2, 2, {DropSpot::CardRow, 2, 3}, {0, -1, -1, 0}},
        {"row 3 of the tom card does", "/k/tom.zem", 1, 3, {DropSpot::CardRow, 3, 3}, {2, 3, 3, 1}},
        {"type 9 reads as 5: no tom entry", "/k/tom.zem", 1, 5, {DropSpot::CardRow, 3, 0}, {0, -1, -1, 0}},
        {"art 17 on a lane is none (0)", "/k/a.zem", 17, 1, {DropSpot::LaneRow, 4, -1}, {1, 4, -1, 0}},
        {"art 17 on a slot is none (-1)", "/k/hat.zem", 17, 2, {DropSpot::CardRow, 2, 1}, {2, 2, 1, -1}},
        {"a slot row of another lane", "/k/a.zem", 1, 1, {DropSpot::CardRow, 1, 0}, {0, -1, -1, 0}},
        {"x.zem.txt is no kit", "/k/x.zem.txt", 1, 1, {DropSpot::CardArea, 1, -1}, {0, -1, -1, 0}},
        {"an empty path", "", 1, 1, {DropSpot::CardArea, 1, -1}, {0, -1, -1, 0}},
        {"a dot before the last slash is no extension", "/k.zem/file", 1, 1, {DropSpot::CardArea, 1, -1}, {0, -1, -1, 0}},
        {"lane -1", "/k/a.zem", 1, 1, {DropSpot::CardArea, -1, -1}, {0, -1, -1, 0}},
        {"lane 6", "/k/a.zem", 1, 1, {DropSpot::LaneRow, 6, -1}, {0, -1, -1, 0}},
        {"nowhere", "/k/a.zem", 1, 1, {DropSpot::None, 1, -1}, {0, -1, -1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = edit::acceptZemDrop({c.path, c.art, c.type, ""}, c.spot);
        EXPECT_EQ(std::tie(d.kind, d.lane, d.row, d.art),
                  std::tie(c.expected.kind, c.expected.lane, c.expected.row, c.expected.art));
    }
}

// Sets the page up with the hi-hat card showing and records what the two drop hooks receive. The
// helpers turn a slot row or an overview row into the view coordinates that the drag callbacks
// take.
class ZemDropPage : public PageTest {
protected:
    std::vector<std::pair<int, libl::ZemDrag>> laneDrops;
    std::vector<std::tuple<int, int, std::string, int>> slotDrops;

    void SetUp() override
    {
        PageTest::SetUp();
        page->onZemDroppedOnLane = [this](int lane, const libl::ZemDrag& d) { laneDrops.emplace_back(lane, d); };
        page->onZemDroppedOnSlot = [this](int lane, int slot, const std::string& path, int art) {
            slotDrops.emplace_back(lane, slot, path, art);
        };
        page->setVisible(true);  // hit tests look only at visible components
        // A hi-hat kit: the card shows its three slot rows.
        fake.loadKit(2, "Hat", {"Closed", "Half", "Open"});
        // The overview takes drops only in view mode 0, so the tests start there.
        viewMode(0);
        page->chooseLane(2);
        refresh();
        page->resized();
    }
    juce::DragAndDropTarget::SourceDetails at(const juce::var& d, juce::Point<int> p)
    {
        // The source component is null: the description and the position are all these tests
        // supply.
        return {d, nullptr, p};
    }
    // A point of the card's hi-hat slot row, in view coordinates.
    juce::Point<int> slotRow(int row)
    {
        // The card sits in the rail's scrolling column: from card to view coordinates.
        const auto& rows = page->zemCard->geometry.slotRow;
        // 10 px below the row's top is about the middle of the 18 px box that the card draws for
        // it.
        return page->getLocalPoint(page->zemCard.get(),
                                   juce::Point<int>(40, rows[static_cast<std::size_t>(row)].getY() + 10));
    }
    // A point of the overview's row i, in view coordinates.
    juce::Point<int> overviewRow(int i)
    {
        // Rows are 21/130 of the overview's height, and the point is the row's middle. At a height
        // of 130, row 4 gives 84 + 10.5, cut to 94.
        const auto b = page->laneOverview.getBounds();
        const double r = b.getHeight() * 21.0 / 130.0;
        return {b.getX() + b.getWidth() / 2, b.getY() + static_cast<int>(r * i + r / 2)};
    }
    int repaintsOf(const juce::Component& c) const
    {
        // Compares addresses, so a repaint recorded for a child does not count for its parent.
        return static_cast<int>(std::count(repainted.begin(), repainted.end(), &c));
    }
};

TEST_F(ZemDropPage, TheHighlightFollowsTheDragAndADropCallsItsHook)
{
    ASSERT_NE(page->zemCard, nullptr);
    ASSERT_TRUE(page->zemCard->isVisible());
    ASSERT_EQ(page->zemCard->lane, 2);
    const auto hat = description("kv6.zemDrag", "/k/hat.zem", 2, 2, "Hat");
    EXPECT_TRUE(page->isInterestedInDragSource(at(hat, {})));
    EXPECT_FALSE(page->isInterestedInDragSource(at(description("other", "/k/hat.zem", 2, 2), {})));

    // Checks the helper's point against the page's own hit test first, so a layout change fails
    // here and not as a missing highlight.
    const DropSpot spot = page->laneAt(slotRow(1));
    ASSERT_EQ(spot.kind, DropSpot::CardRow);
    ASSERT_EQ(spot.row, 1);
    recordRepaints();
    page->itemDragEnter(at(hat, slotRow(1)));
    EXPECT_EQ(page->zemCard->dropRow, 1);
    page->itemDragMove(at(hat, slotRow(1)));
    EXPECT_EQ(repaintsOf(*page->zemCard), 1);  // unchanged: no second repaint

    // Over the overview: the card clears, the overview's row lights, each repainted once.
    const int overviewLane = page->laneOverview.state.rows[4].lane;
    // -1 is also the value for no target, so without this check the comparison below could pass
    // with nothing lit.
    ASSERT_GE(overviewLane, 0);
    // Cleared so that the counts below cover only the next move, which has to unlight one
    // component and light the other without an exit between them.
    repainted.clear();
    page->itemDragMove(at(hat, overviewRow(4)));
    EXPECT_EQ(page->zemCard->dropRow, -1);
    EXPECT_FALSE(page->zemCard->dropOnCard);
    EXPECT_EQ(page->laneOverview.dropTargetLane, overviewLane);
    EXPECT_EQ(repaintsOf(*page->zemCard), 1);
    EXPECT_EQ(repaintsOf(page->laneOverview), 1);

    // An audio file over a slot row is refused: nothing lights.
    page->itemDragMove(at(description("kv6.zemDrag", "/s/hit.wav", 0, 2), slotRow(0)));
    EXPECT_EQ(page->zemCard->dropRow, -1);
    EXPECT_EQ(page->laneOverview.dropTargetLane, -1);

    // A drop decides from its own position: the last hover was refused, yet this one loads slot 2.
    page->itemDropped(at(hat, slotRow(2)));
    ASSERT_EQ(slotDrops.size(), 1u);
    EXPECT_EQ(slotDrops[0], std::make_tuple(2, 2, std::string("/k/hat.zem"), 2));
    // Art 17 is out of range, so the lane hook gets the drag with art 0 and the name untouched.
    page->itemDropped(at(description("kv6.zemDrag", "/k/a.zem", 17, 2, "A"), overviewRow(4)));
    ASSERT_EQ(laneDrops.size(), 1u);
    EXPECT_EQ(laneDrops[0].first, overviewLane);
    EXPECT_EQ(laneDrops[0].second.art, 0);
    EXPECT_EQ(laneDrops[0].second.name, "A");
    EXPECT_EQ(page->zemCard->dropRow, -1);

    // Outside view mode 0 the overview is no target.
    viewMode(1);
    EXPECT_EQ(page->laneAt(overviewRow(4)).kind, DropSpot::None);
    page->itemDropped(at(hat, overviewRow(4)));
    // Still one: a drop on no target calls no hook.
    EXPECT_EQ(laneDrops.size(), 1u);
    page->itemDragExit(at(hat, {}));
    EXPECT_EQ(page->laneOverview.dropTargetLane, -1);
}

TEST_F(ZemDropPage, TheCardDrawsItsHighlightOverTheWholeCardOrTheSlotRowItHitTests)
{
    auto& card = *page->zemCard;
    const int W = card.getWidth(), H = card.getHeight();
    ASSERT_GT(W, 28);
    // Paints afresh on each call, so it shows the card's current dropRow, dropOnCard and
    // routeMode.
    const auto highlight = [&card] {
        return recordWith([&card](juce::Graphics& g) { card.paintOverChildren(g); }).inColour(role(ui::accentSoft));
    };
    const auto boxAt = [](juce::Rectangle<float> r, float radius) {
        juce::Path p;
        p.addRoundedRectangle(r, radius);
        return p;
    };
    card.routeMode = edit::RouteMode::hatAuto;
    // The slot rows are worked out in the layout, so a new routeMode counts only after resized().
    card.resized();
    ASSERT_EQ(card.geometry.slotRows, 3);
    for (int row = 0; row < 3; ++row) {
        card.dropRow = row;
        const int top = card.geometry.slotRow[static_cast<std::size_t>(row)].getY();
        // The row drawn is the row the drop lands on.
        EXPECT_EQ(card.slotRowAt({40, top + 10}), row);
        const auto rec = recordWith([&card](juce::Graphics& g) { card.paintOverChildren(g); });
        EXPECT_PATH(rec, boxAt(juce::Rectangle<int>(10, top + 1, W - 20, 18).toFloat(), 9.0f));
    }
    card.dropRow = 3;  // no fourth hi-hat row
    EXPECT_TRUE(highlight().empty());
    // Row 1 was drawn above, so the empty result below comes from the route mode and not from the
    // row number.
    card.dropRow = 1;
    card.routeMode = edit::RouteMode::manual;  // no slot rows shown
    card.resized();
    EXPECT_TRUE(highlight().empty());
    // dropRow is still 1 here; without slot rows only the box around the whole card is expected,
    // inset by 1 px on each side.
    card.dropOnCard = true;
    const auto rec = recordWith([&card](juce::Graphics& g) { card.paintOverChildren(g); });
    EXPECT_PATH(rec, boxAt(juce::Rectangle<int>(1, 1, W - 2, H - 2).toFloat(), 10.0f));
    EXPECT_FALSE(rec.inColour(role(ui::accent)).empty());
    card.dropOnCard = false;
    card.dropRow = -1;
    EXPECT_TRUE(highlight().empty());
}

}  // namespace
}  // namespace kv6::test
