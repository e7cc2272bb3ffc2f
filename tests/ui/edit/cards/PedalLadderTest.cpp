// The hi-hat card's pedal-position ribbon driven by built mouse events over the
// scriptable backend and the page's real history: the default cuts and their limits,
// a cut drag (live writes, one "Pedal position" step, none for a press in place, the
// revert only while nothing else changed the ladder), the double-click reset, section
// reordering, the rung menu, ladders of 1 and 16 rungs, and the picture.
#include "ui/edit/view/PageFixture.h"

#include "ui/edit/cards/ZemCard.h"
#include "ui/widgets/Theme.h"

#include <cmath>
#include <functional>
#include <tuple>

namespace kv6::test::pedalladder {

using namespace kv6::ui;
namespace {

using Cuts = std::array<std::uint8_t, 15>;
using Order = std::array<std::uint8_t, 16>;

// Pixels of the box with any ink.
int inked(const juce::Image& image, juce::Rectangle<int> box)
{
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            n += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return n;
}

class PedalLadderTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The stack gate is closed in the standalone app; the ladder needs it open.
        model().stackingEnabled = [] { return true; };
        loadHat({"Closed", "Half", "Open"});
    }
    void loadHat(std::vector<std::string> names)
    {
        fake.loadKit(2, "Hat", std::move(names));
        viewMode(0);
        page->chooseLane(2);
        refresh();
        page->resized();
        ASSERT_GT(ribbon().getWidth(), 100);
    }
    // The x of a fraction of the ribbon's width.
    float x(float fraction) { return fraction * static_cast<float>(ribbon().getWidth()); }
    edit::ZemCard& card() { return *page->zemCard; }
    edit::PedalPositionRibbon& ribbon() { return card().pedalRibbon; }
    state::EditPanelLane& record() { return model().panels.lanes[2]; }
    std::vector<int> rungs() { return model().ribbonModel(2).rungs; }
    int steps() const { return history.getUndoDescriptions().size(); }
    juce::MouseEvent at(float x, float y = 30.0f, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                        int clicks = 1, juce::Point<float> down = {-1.0f, -1.0f})
    {
        const juce::Point<float> p{x, y};
        return {juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &ribbon(),
                &ribbon(), juce::Time(), down.x < 0.0f ? p : down, juce::Time(), clicks, false};
    }
    // A press at x0, moves through xs and the release at the last one.
    void drag(float x0, std::initializer_list<float> xs, float y = 30.0f)
    {
        ribbon().mouseDown(at(x0, y));
        float last = x0;
        for (const float x : xs) {
            ribbon().mouseDrag(at(x, y, juce::ModifierKeys::leftButtonModifier, 1, {x0, y}));
            last = x;
        }
        ribbon().mouseUp(at(last, y, juce::ModifierKeys(), 1, {x0, y}));
    }
    static Cuts cutsOf(std::initializer_list<int> values)
    {
        Cuts c{};
        std::size_t i = 0;
        for (const int v : values)
            c[i++] = static_cast<std::uint8_t>(v);
        return c;
    }
};

TEST_F(PedalLadderTest, DefaultCutsAndTheirLimits)
{
    ASSERT_EQ(card().routeMode, edit::RouteMode::hatAuto);
    ASSERT_TRUE(ribbon().isVisible());
    EXPECT_EQ(ribbon().getName(), "Pedal position ladder");
    EXPECT_EQ(ribbon().content.rungs, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ribbon().content.cuts, (std::vector<float>{0.25f, 0.75f}));
    struct Case {
        const char* what;
        Cuts stored;
        int cut, percent, allowed;
    };
    const Case cases[] = {
        {"first towards the second stops 4 points before it", {}, 0, 90, 71},
        {"first never below 1", {}, 0, 1, 1},
        {"last never above 99", {}, 1, 99, 99},
        {"last towards the first", {}, 1, 20, 29},
        {"inside its room", {}, 0, 50, 50},
        {"stored neighbours", cutsOf({40, 60}), 0, 70, 56},
        {"stored neighbours, the second", cutsOf({40, 60}), 1, 30, 44},
        {"no such cut", {}, 2, 50, 0},
        {"negative cut", {}, -1, 50, 0},
    };
    for (const auto& c : cases) {
        record().ladderCuts = c.stored;
        EXPECT_EQ(card().constrainLadderCut(c.cut, c.percent), c.allowed) << c.what;
    }
    // The hit tests: within 8 px of a cut, sections and drop gaps.
    record().ladderCuts = {};
    EXPECT_EQ(ribbon().cutAt(x(0.25f)), 0);
    EXPECT_EQ(ribbon().cutAt(x(0.25f) + 8.0f), 0);
    EXPECT_EQ(ribbon().cutAt(x(0.25f) + 8.5f), -1);
    EXPECT_EQ(ribbon().cutAt(NAN), -1);
    EXPECT_EQ(ribbon().sectionAt(x(0.25f) - 1.0f), 0);
    EXPECT_EQ(ribbon().sectionAt(x(0.25f)), 1);
    EXPECT_EQ(ribbon().sectionAt(10000.0f), 2);
    EXPECT_EQ(ribbon().dropGapAt(x(0.025f)), 0);
    EXPECT_EQ(ribbon().dropGapAt(x(0.15f)), 1);
    EXPECT_EQ(ribbon().dropGapAt(x(0.975f)), 3);
}

TEST_F(PedalLadderTest, CutDragIsOnePedalPositionStep)
{
    detected(2, 48000);
    detected(2, 96000);
    model().selectHit(edit::HitKey{2, 48000});
    // A press and release in place, and a move under half a pixel, record nothing.
    drag(x(0.25f), {});
    drag(x(0.25f), {x(0.25f) + 0.3f});
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(record().ladderCuts, Cuts{});

    // Dragged towards the second cut: live writes, clamped 4 points short of it.
    ribbon().mouseDown(at(x(0.25f)));
    ribbon().mouseDrag(at(x(0.5f), 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.25f), 30.0f}));
    EXPECT_EQ(record().ladderCuts[0], 50);
    EXPECT_EQ(ribbon().lastSentValue, 50);
    ribbon().mouseDrag(at(x(0.975f), 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.25f), 30.0f}));
    EXPECT_EQ(record().ladderCuts[0], 71);
    EXPECT_EQ(steps(), 0);
    ribbon().mouseUp(at(x(0.975f)));
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Pedal position");
    EXPECT_EQ(ribbon().content.cuts[0], 0.71f);

    // Undo puts the cuts and that moment's selection back; redo re-applies the cuts.
    model().selectHit(edit::HitKey{2, 96000});
    history.undo();
    EXPECT_EQ(record().ladderCuts, Cuts{});
    ASSERT_TRUE(model().selection.has_value());
    EXPECT_EQ(model().selection->frame, 48000);
    history.redo();
    EXPECT_EQ(record().ladderCuts, cutsOf({71}));

    // The first cut never goes below 1 %.
    drag(x(0.71f), {-50.0f});
    EXPECT_EQ(record().ladderCuts[0], 1);
    EXPECT_EQ(steps(), 2);
}

TEST_F(PedalLadderTest, CancelRevertsOnlyAnUnchangedLadder)
{
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        Cuts expected;
    };
    const Case cases[] = {
        {"nothing else: the cuts go back", [] {}, Cuts{}},
        {"another edit wrote the cuts: kept", [this] { model().setPanelField(2, 18, 1, 90.0f); }, cutsOf({60, 90})},
        {"the view mode changed: kept", [this] { viewMode(1); }, cutsOf({60})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        viewMode(0);
        record().ladderCuts = {};
        refresh();
        history.clearUndoHistory();
        ribbon().mouseDown(at(x(0.25f)));
        ribbon().mouseDrag(at(x(0.6f), 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.25f), 30.0f}));
        ASSERT_EQ(record().ladderCuts[0], 60);
        c.meanwhile();
        ribbon().cancelDrag();
        EXPECT_EQ(record().ladderCuts, c.expected);
        ribbon().mouseUp(at(x(0.6f)));
        EXPECT_EQ(steps(), 0);
        EXPECT_FALSE(card().ribbonGestureActive);
    }
    // A rung change under a running drag: the next move cancels it, the release records
    // nothing.
    viewMode(0);
    record().ladderCuts = {};
    ribbon().mouseDown(at(x(0.25f)));
    record().ladderOrder = {3, 1, 2};
    ribbon().mouseDrag(at(x(0.6f), 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.25f), 30.0f}));
    EXPECT_EQ(record().ladderCuts, Cuts{});
    EXPECT_EQ(ribbon().draggedCut, -1);
    ribbon().mouseUp(at(x(0.6f)));
    EXPECT_EQ(steps(), 0);
}

TEST_F(PedalLadderTest, DoubleClickResetIsOneStep)
{
    record().ladderCuts = cutsOf({40});
    refresh();
    const float cutX = x(0.4f);
    // As the mouse sends it: press, release, press, double-click, release.
    ribbon().mouseDown(at(cutX));
    ribbon().mouseUp(at(cutX));
    ribbon().mouseDown(at(cutX, 30.0f, juce::ModifierKeys::leftButtonModifier, 2));
    ribbon().mouseDoubleClick(at(cutX, 30.0f, juce::ModifierKeys::leftButtonModifier, 2));
    ribbon().mouseUp(at(cutX, 30.0f, juce::ModifierKeys(), 2));
    EXPECT_EQ(record().ladderCuts, Cuts{});
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Pedal position");
    EXPECT_EQ(ribbon().content.cuts[0], 0.25f);
    history.undo();
    EXPECT_EQ(record().ladderCuts, cutsOf({40}));
    history.redo();
    // A cut already at its default place, or no cut under the mouse: nothing.
    ribbon().mouseDoubleClick(at(x(0.25f), 30.0f, juce::ModifierKeys::leftButtonModifier, 2));
    ribbon().mouseDoubleClick(at(x(0.5f), 30.0f, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ(steps(), 1);
}

TEST_F(PedalLadderTest, SectionDragsReorder)
{
    struct Case {
        const char* what;
        float from, to, y;
        Order order;  // empty: nothing recorded
    };
    const Case cases[] = {
        {"3 px is no drag", x(0.125f), x(0.125f) + 3.0f, 30.0f, {}},
        {"the first to the last gap", x(0.125f), x(0.9875f), 30.0f, {2, 3, 1}},
        {"the last to the first gap", x(0.875f), x(0.0125f), 30.0f, {3, 1, 2}},
        {"the middle one onto its own gap", x(0.5f), x(0.3f), 30.0f, {}},
        {"the middle one onto the gap after it", x(0.5f), x(0.725f), 30.0f, {}},
        {"a press in the header band", x(0.125f), x(0.9875f), 8.0f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record().ladderOrder = {};
        history.clearUndoHistory();
        refresh();
        ribbon().mouseDown(at(c.from, c.y));
        ribbon().mouseDrag(at(c.to, c.y, juce::ModifierKeys::leftButtonModifier, 1, {c.from, c.y}));
        ribbon().mouseUp(at(c.to, c.y, juce::ModifierKeys(), 1, {c.from, c.y}));
        EXPECT_EQ(record().ladderOrder, c.order);
        EXPECT_EQ(record().ladderCuts, Cuts{});  // the cuts stay where they are
        if (c.order == Order{}) {
            EXPECT_EQ(steps(), 0);
        } else {
            ASSERT_EQ(steps(), 1);
            EXPECT_EQ(history.getUndoDescription(), "Reorder ladder");
            history.undo();
            EXPECT_EQ(record().ladderOrder, Order{});
        }
    }
    // 4 px starts the drag and its drop gap.
    ribbon().mouseDown(at(x(0.125f)));
    ribbon().mouseDrag(at(x(0.125f) + 4.0f, 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.125f), 30.0f}));
    EXPECT_TRUE(ribbon().sectionDragActive);
    EXPECT_EQ(ribbon().dropGap, 1);
    ribbon().mouseUp(at(x(0.125f) + 4.0f));
    EXPECT_FALSE(ribbon().sectionDragActive);
}

TEST_F(PedalLadderTest, RungMenu)
{
    const juce::PopupMenu menu = ribbon().rungMenu();
    juce::PopupMenu::MenuItemIterator items(menu);
    std::vector<std::tuple<int, juce::String, bool, bool>> seen;
    while (items.next()) {
        const auto& item = items.getItem();
        seen.emplace_back(item.itemID, item.text, item.isTicked, item.isSectionHeader);
    }
    EXPECT_EQ(seen, (std::vector<std::tuple<int, juce::String, bool, bool>>{{0, "LADDER RUNGS", false, true},
                                                                          {101, "Closed", true, false},
                                                                          {102, "Half", true, false},
                                                                          {103, "Open", true, false}}));
    struct Case {
        const char* what;
        int result;
        std::vector<int> rungs;
        const char* step;  // nullptr: nothing recorded
    };
    record().ladderCuts = cutsOf({30, 80});
    const Case cases[] = {
        {"drop Half", 102, {1, 3}, "Drop ladder rung"},
        {"drop Closed", 101, {3}, "Drop ladder rung"},
        {"the last rung stays", 103, {3}, nullptr},
        {"restore Closed by id", 101, {1, 3}, "Restore ladder rung"},
        {"restore Half by id", 102, {1, 2, 3}, "Restore ladder rung"},
        {"outside 101..116", 100, {1, 2, 3}, nullptr},
        {"past the last id", 117, {1, 2, 3}, nullptr},
        {"not an articulation of the kit", 104, {1, 2, 3}, nullptr},
        {"dismissed", 0, {1, 2, 3}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = steps();
        ribbon().rungMenuChosen(c.result);
        EXPECT_EQ(rungs(), c.rungs);
        if (c.step == nullptr) {
            EXPECT_EQ(steps(), before);
        } else {
            EXPECT_EQ(steps(), before + 1);
            EXPECT_EQ(history.getUndoDescription(), c.step);
        }
    }
    // Dropping a rung cleared the cuts past the new last gap.
    EXPECT_EQ(record().ladderCuts, Cuts{});
    history.undo();
    history.undo();
    EXPECT_EQ(rungs(), (std::vector<int>{3}));
}

TEST_F(PedalLadderTest, LaddersOfOneAndSixteenRungs)
{
    loadHat({"Closed"});
    EXPECT_EQ(rungs(), (std::vector<int>{1}));
    EXPECT_TRUE(ribbon().content.cuts.empty());
    drag(x(0.5f), {x(0.75f)});
    ribbon().mouseDoubleClick(at(x(0.5f), 30.0f, juce::ModifierKeys::leftButtonModifier, 2));
    ribbon().rungMenuChosen(101);
    EXPECT_EQ(card().constrainLadderCut(0, 50), 0);
    EXPECT_EQ(steps(), 0);

    std::vector<std::string> names;
    for (int i = 1; i <= 16; ++i)
        names.push_back("Rung " + std::to_string(i));
    loadHat(names);
    ASSERT_EQ(rungs().size(), 16u);
    ASSERT_EQ(ribbon().content.cuts.size(), 15u);
    EXPECT_FLOAT_EQ(ribbon().content.cuts[14], 14.5f / 15.0f);
    // The last cut drags up to 99 and keeps every other cut at its default.
    const float last = ribbon().cutX(14);
    drag(last, {last + 100.0f});
    EXPECT_EQ(record().ladderCuts[14], 99);
    EXPECT_EQ(steps(), 1);
    // Moving a section keeps the 15 cuts (at this width every press lands on a cut).
    card().moveLadderSection(0, 15);
    EXPECT_EQ(record().ladderOrder[15], 1);
    EXPECT_EQ(record().ladderCuts[14], 99);
    EXPECT_EQ(history.getUndoDescription(), "Reorder ladder");
}

TEST_F(PedalLadderTest, RefusedGesturesReportNothing)
{
    // A disabled ribbon takes no press, drag or double-click.
    ribbon().setEnabled(false);
    drag(x(0.25f), {x(0.75f)});
    ribbon().mouseDoubleClick(at(x(0.25f), 30.0f, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(record().ladderCuts, Cuts{});
    ribbon().setEnabled(true);
    // A move to no position reports nothing.
    ribbon().mouseDown(at(x(0.25f)));
    ribbon().mouseDrag(at(NAN, 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.25f), 30.0f}));
    ribbon().mouseDrag(at(INFINITY, 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.25f), 30.0f}));
    ribbon().mouseUp(at(x(0.25f)));
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(record().ladderCuts, Cuts{});
}

TEST_F(PedalLadderTest, Picture)
{
    const auto& theme = Theme::get();
    const int W = ribbon().getWidth();
    const auto px = [this](float fraction) { return static_cast<int>(x(fraction)); };
    const auto picture = [this, W] {
        juce::Image image(juce::Image::ARGB, W, 41, true);
        juce::Graphics g(image);
        ribbon().paint(g);
        return image;
    };
    const auto near = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) <= 12 && std::abs(a.getGreen() - b.getGreen()) <= 12 &&
               std::abs(a.getBlue() - b.getBlue()) <= 12;
    };
    juce::Image image = picture();
    // The default cuts in their colour at reduced alpha, above the bar (y 17..18).
    EXPECT_TRUE(near(image.getPixelAt(px(0.25f), 18), theme.colour(curve)));
    EXPECT_EQ(image.getPixelAt(px(0.25f), 18).getAlpha(), 0xA6);
    EXPECT_EQ(image.getPixelAt(px(0.1f), 17).getAlpha(), 0);
    // The bar's gradient: further from the hat colour on the closed side than the open.
    const juce::Colour hat = theme.colour(laneHat);
    const auto distance = [&hat](juce::Colour c) {
        return std::abs(c.getRed() - hat.getRed()) + std::abs(c.getGreen() - hat.getGreen()) +
               std::abs(c.getBlue() - hat.getBlue());
    };
    EXPECT_GT(distance(image.getPixelAt(20, 22)), distance(image.getPixelAt(W - 20, 22)));
    // The header's "PEDAL POSITION" on the left; nothing on the right at rest.
    EXPECT_GT(inked(image, {0, 0, W / 2, 14}), 20);
    EXPECT_EQ(inked(image, {W / 2, 0, W - W / 2, 14}), 0);
    // A dragged cut: lit in the accent colour, its value in the header.
    ribbon().mouseDown(at(x(0.25f)));
    ribbon().mouseDrag(at(x(0.4f), 30.0f, juce::ModifierKeys::leftButtonModifier, 1, {x(0.25f), 30.0f}));
    image = picture();
    EXPECT_TRUE(near(image.getPixelAt(px(0.4f), 18), theme.colour(accent)));
    EXPECT_GT(inked(image, {W - 50, 0, 50, 14}), 20);
    ribbon().mouseUp(at(x(0.4f)));
    // The live marker fills up to the openness, its line at m x w - 1.
    record().ladderCuts = {};
    refresh();
    const auto before = picture();
    card().setPedalPosition(0.5f, 1.0f);
    image = picture();
    EXPECT_NE(image.getPixelAt(px(0.3f), 22), before.getPixelAt(px(0.3f), 22));
    EXPECT_EQ(image.getPixelAt(px(0.85f), 22), before.getPixelAt(px(0.85f), 22));
    EXPECT_TRUE(near(image.getPixelAt(px(0.5f), 22), hat));
    // NaN and infinite markers paint without one; no rungs say "NO LADDER".
    for (const float bad : {NAN, INFINITY}) {
        card().setPedalPosition(bad, bad);
        picture();
    }
    card().setPedalPosition(-1.0f, 0.0f);
    ribbon().setContent({}, {}, {});
    image = picture();
    EXPECT_GT(inked(image, {W - 70, 0, 70, 14}), 20);
    // Disabled, the whole picture is drawn at 35 %.
    ribbon().setEnabled(false);
    image = picture();
    EXPECT_LT(image.getPixelAt(px(0.5f), 30).getAlpha(), 0x70);
}

}  // namespace
}  // namespace kv6::test::pedalladder
