// The lane card's rows against the layout table, its texts and value mappings, the
// PITCH disclosure, and what its drags and clicks record: parameter steps through the
// shell's real parameter undo over the real parameter table, stack and engine steps
// through the page's history.
#include "ui/edit/view/PageFixture.h"

#include "ui/edit/panels/PanelCommands.h"
#include "ui/edit/cards/ZemCard.h"
#include "ui/edit/ShellParamSteps.h"
#include "ui/shell/ParamUndo.h"
#include "ui/shell/UndoHost.h"
#include "ui/widgets/Fonts.h"

#include <cmath>
#include <functional>
#include <limits>

namespace kv6::test::lanecard {
namespace {

using Rect = juce::Rectangle<int>;


// Rounds the measured width up to a whole pixel, so a text 30.2 px wide counts as 31. The band
// test needs it because the page's card measures its captions with real fonts, while the layout
// tests below pass fixed caption widths.
int ceilWidth(const widgets::FontSpec& spec, const char* text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text).width));
}

// Builds a layout input with fixed caption widths, so the expected rectangles in the layout tests
// don't depend on the fonts installed. The wide-layout tests add column and gap themselves.
edit::CardLayoutInput input(int width, int mode, bool notice = false, bool speed = false)
{
    edit::CardLayoutInput in;
    in.width = width;
    in.mode = mode;
    in.notice = notice;
    in.speedRevealed = speed;
    // The page keeps a panel's height plus 4 px as its gap, so 184 is the gap of a layers panel
    // 180 px tall.
    in.layersGap = 184;
    in.stackGap = 0;
    in.lockCaptionWidth = 26;
    in.speedValueWidth = 40;
    in.autoCaptionWidth = 28;
    in.pitchCaptionWidth = 30;
    in.levelMatchWidth = 100;
    return in;
}

// --- the layout table ------------------------------------------------------------------------

TEST(LaneCardLayout, RowsFollowTheTableInEachMode)
{
    // One line of the table: the input's mode and notice, then the expected top of the
    // articulation controls (e), the height of the block below it and the origin of the lower rows
    // (o).
    struct Row {
        int mode;
        bool notice;
        int e, block, o;
    };
    // d = t0 + S; e = d + 115 (- 16 in mode 0); B 80 / 109 / 12; o = e + B + L.
    const Row rows[] = {
        {0, false, 8 + 184 + 99, 12, 8 + 184 + 99 + 12},
        {1, false, 8 + 184 + 115, 12, 8 + 184 + 115 + 12},
        {2, false, 8 + 184 + 115, 109, 8 + 184 + 115 + 109},
        {3, false, 8 + 184 + 115, 80, 8 + 184 + 115 + 80},
        {1, true, 34 + 184 + 115, 12, 34 + 184 + 115 + 12},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " notice " << r.notice);
        const auto g = edit::layoutCard(input(264, r.mode, r.notice));
        // A notice moves every row down by 26 px: t0 goes from 8 to 34 and d from 192 to 218. All
        // the rectangles below are written relative to these two and to the row's e and o.
        const int t0 = r.notice ? 34 : 8, d = t0 + 184, W = 264;
        EXPECT_EQ(g.e, r.e);
        EXPECT_EQ(g.block, r.block);
        EXPECT_EQ(g.o, r.o);
        EXPECT_EQ(g.blendCaption, Rect(14, t0, W - 28, 20));
        EXPECT_EQ(g.blendSlider, Rect(14, t0 + 22, W - 28, 24));
        EXPECT_EQ(g.blendEnds, Rect(14, t0 + 48, W - 28, 13));
        EXPECT_EQ(g.blendHotspot, Rect(W - 96 - 14, t0 - 1, 96, 22));
        EXPECT_EQ(g.layersTop, t0 + 71);
        EXPECT_EQ(g.articulationCaption, Rect(14, d + 79, W - 28, r.mode >= 1 ? 24 : 14));
        // Caption, toggle and gear share one centre line. In mode 0 the caption spans d + 79 to d
        // + 93, the toggle d + 74 to d + 98 and the gear d + 77 to d + 95, all centred on d + 86;
        // in the other modes the centre is d + 91. Moving one of them alone breaks the alignment.
        EXPECT_EQ(g.autoToggle, Rect(W - 86, r.mode == 0 ? d + 74 : d + 79, 44, 24));
        EXPECT_EQ(g.gear, Rect(W - 33, r.mode == 0 ? d + 77 : d + 82, 18, 18));
        // The caption ends 6 px left of the toggle: with W = 264 it spans x 144 to 172 and the
        // toggle starts at 178.
        EXPECT_EQ(g.autoCaption, Rect(W - 86 - 6 - 28, d + 79, 28, r.mode >= 1 ? 24 : 14));
        // Modes 0 and 1 show the articulation slider, and mode 1 makes it 104 px shorter (132
        // instead of 236 px at W = 264). Modes 2 and 3 put route rows in that place, so its
        // rectangle must be empty there.
        if (r.mode <= 1)
            EXPECT_EQ(g.articulationSlider, Rect(14, r.e - 6, r.mode == 1 ? W - 132 : W - 28, 24));
        else
            EXPECT_TRUE(g.articulationSlider.isEmpty());
        EXPECT_EQ(g.ribbon, r.mode == 2 ? Rect(14, r.e, W - 28, 41) : Rect());
        // The row counts explain the block heights. Mode 2 has a 41 px ribbon, 8 px of space and
        // three rows of 20 px, which is 109; mode 3 has four rows of 20 px and no ribbon, which is
        // 80.
        EXPECT_EQ(g.slotRows, r.mode == 2 ? 3 : r.mode == 3 ? 4 : 0);
        for (int i = 0; i < g.slotRows; ++i) {
            const int y = r.mode == 3 ? r.e + 20 * i : r.e + 49 + 20 * i;
            EXPECT_EQ(g.slotRow[static_cast<std::size_t>(i)].getY(), y);
            // A chip is 18 px tall in a 20 px row, leaving 1 px above and below, and its right
            // edge lands on the 14 px margin: W - 132 + 118 = W - 14.
            EXPECT_EQ(g.slotChip[static_cast<std::size_t>(i)], Rect(W - 132, y + 1, 118, 18));
        }
        // The stack panel starts 12 px under the articulation block, at 291 + 12 + 12 = 315 in
        // mode 0. It is placed from e and block, not from o, because o already contains the stack
        // gap.
        EXPECT_EQ(g.stackTop, r.e + r.block + 12);
        // R is the top of the tracking row. Without the speed row, the pitch row ends the upper
        // part 66 px below o.
        const int o = r.o, R = o + 66;
        EXPECT_EQ(g.pitchCaption, Rect(14, o + 20, W - 28, 14));
        // The hotspot is a little larger than the caption line: it starts 1 px above it and is 16
        // px tall against 14, and its right edge keeps the 14 px margin.
        EXPECT_EQ(g.pitchHotspot, Rect(W - 96 - 14, o + 19, 96, 16));
        EXPECT_EQ(g.pitchSlider, Rect(14, o + 34, W - 28, 24));
        EXPECT_TRUE(g.speedSlider.isEmpty());
        EXPECT_EQ(g.trackingCaption, Rect(14, R, W - 28, 14));
        EXPECT_EQ(g.trackingHotspot, Rect(W - 96 - 14, R - 1, 96, 16));
        EXPECT_EQ(g.trackingSlider, Rect(14, R + 14, W - 28, 24));
        EXPECT_EQ(g.levelMatchCaption, Rect(14, R + 46, W - 28, 28));
        // The group's width comes from the input (100 here) and is laid out from the right margin,
        // so a wider group grows to the left.
        EXPECT_EQ(g.levelMatchGroup, Rect(W - 14 - 100, R + 46, 100, 28));
        EXPECT_EQ(g.roundRobinToggle, Rect(W - 58, R + 86, 44, 24));
        EXPECT_EQ(g.stealthToggle, Rect(W - 58, R + 122, 44, 24));
        EXPECT_EQ(g.stealthToggle.getBottom() + 8, g.height) << "the stealth row ends 8 px above the bottom";
        EXPECT_EQ(g.height, o + 220);
        // The boxes leave room for the panel between them. Without a notice in mode 0 the blend
        // box ends at 75, a 180 px layers panel covers 79 to 259, and the articulation box starts
        // at 263, with 4 px of space on both sides of the panel.
        EXPECT_EQ(g.blendBox, Rect(0, 0, W, t0 + 67));
        // The height is written as bottom minus top. In mode 0 without a notice that is 311 - 263
        // = 48, and the stack panel at 315 again starts 4 px below the box.
        EXPECT_EQ(g.articulationBox, Rect(0, d + 71, W, r.e + r.block + 8 - (d + 71)));
        EXPECT_EQ(g.lowerBox[0], Rect(0, o + 12, W, g.height - (o + 12)));
        // The second lower box belongs to the two-column layout, so a single-column card leaves it
        // empty.
        EXPECT_TRUE(g.lowerBox[1].isEmpty());
    }
}

// Two things move the lower rows independently: the stack gap is added to o itself, while the
// speed row pushes down what comes after the pitch slider.
TEST(LaneCardLayout, TheSpeedRowAndTheStackGap)
{
    auto in = input(264, 1, false, true);
    in.stackGap = 94;
    const auto g = edit::layoutCard(in);
    // With these inputs o is 413 and lockX is 167. The 40 in lockX is the input's speedValueWidth,
    // so a wider value text moves the lock and its caption to the left.
    const int W = 264, o = 8 + 184 + 115 + 12 + 94, lockX = W - 40 - 57;
    EXPECT_EQ(g.o, o);
    EXPECT_EQ(g.speedCaption, Rect(14, o + 66, lockX - 14, 24));
    EXPECT_EQ(g.lockCaption, Rect(lockX - 26 - 6, o + 66, 26, 24));
    EXPECT_EQ(g.lockToggle, Rect(lockX, o + 69, 33, 18));
    // The value's hotspot starts 10 px right of the 33 px toggle. Its width is 264 - 167 - 57 =
    // 40, the value's own width, and it ends at 250, on the right margin.
    EXPECT_EQ(g.speedHotspot, Rect(lockX + 43, o + 65, W - lockX - 57, 26));
    EXPECT_EQ(g.speedSlider, Rect(14, o + 90, W - 28, 24));
    // The speed row costs 56 px: tracking moves from o + 66 to o + 122, and the card's height
    // grows by the same amount, from o + 220 to o + 276.
    EXPECT_EQ(g.trackingCaption.getY(), o + 122);
    EXPECT_EQ(g.height, o + 276);
    // The PITCH click band: x 12 to width("PITCH") + 35, 18 px from 2 px above the caption.
    EXPECT_EQ(g.pitchClick, Rect(12, o + 18, 30 + 35 - 12 + 1, 18));
}

// In the second column the lower rows keep their distances from one another but start at y = 8, so
// nothing in the first column, the speed row included, can move them.
TEST(LaneCardLayout, WideLayoutMovesTheLowerRowsToASecondColumn)
{
    for (bool speed : {false, true}) {
        auto in = input(252, 1, false, speed);
        in.column = 252;
        in.gap = 42;
        const auto g = edit::layoutCard(in);
        const int x2 = 252 + 42;
        EXPECT_EQ(g.trackingCaption, Rect(x2 + 14, 8, 224, 14));
        EXPECT_EQ(g.trackingSlider, Rect(x2 + 14, 22, 224, 24));
        EXPECT_EQ(g.levelMatchCaption, Rect(x2 + 14, 54, 224, 28));
        // The toggle's right edge is 42 + 2 * 252 - 58 + 44 = 532, which is 14 px inside the full
        // width of 546.
        EXPECT_EQ(g.roundRobinToggle, Rect(42 + 2 * 252 - 58, 94, 44, 24));
        EXPECT_EQ(g.stealthToggle, Rect(42 + 2 * 252 - 58, 130, 44, 24));
        // The column's height follows from its last row: the stealth toggle ends at 130 + 24 =
        // 154, plus 8 px of space gives 162.
        EXPECT_EQ(g.lowerBox[1], Rect(x2, 0, 252, 162));
        // The taller column decides. Here o is 319, so the card is 379 px high without the speed
        // row and 435 with it; the difference is the same 56 px as in the single column.
        EXPECT_EQ(g.height, std::max(162, g.o + (speed ? 116 : 60)));
    }
    // A card with no gaps: the second column's 162 px holds.
    auto in = input(252, 0);
    in.layersGap = 0;
    in.column = 252;
    in.gap = 42;
    EXPECT_EQ(edit::layoutCard(in).height, std::max(162, 8 + 99 + 12 + 60));
}

TEST(LaneCardLayout, NarrowWidthsNeverGoNegative)
{
    // The margins alone take 28 px, so W - 28 would be -18 at a width of 10. The widths 27 and 28
    // lie on both sides of the point where the sliders run out of room.
    for (int w : {0, 10, 27, 28, 40, 60}) {
        SCOPED_TRACE(w);
        const auto g = edit::layoutCard(input(w, 3));
        for (const Rect& r : {g.blendSlider, g.autoToggle, g.autoCaption, g.gear, g.pitchSlider, g.trackingSlider,
                              g.levelMatchGroup, g.articulationBox, g.lowerBox[0]}) {
            EXPECT_GE(r.getWidth(), 0);
            EXPECT_GE(r.getHeight(), 0);
        }
        // A narrow card may shrink the toggle below its normal 44 px but must not widen it.
        EXPECT_LE(g.autoToggle.getWidth(), 44);
    }
}

// --- texts and mappings ----------------------------------------------------------------------

TEST(LaneCardTexts, SpeedAndPitchMappings)
{
    struct Case {
        double semitones;
        int percent;
    };
    // The percentage is 100 * 2^(semitones / 12), rounded: 3 st gives 118.92 and reads 119, 5 st
    // gives 133.48 and reads 133, 7 st gives 149.83 and reads 150.
    for (const Case& c : {Case{3, 119}, Case{6, 141}, Case{-12, 50}, Case{7, 150}, Case{5, 133}, Case{0, 100},
                          Case{12, 200}})
        EXPECT_EQ(edit::speedPercentOf(c.semitones), c.percent) << c.semitones;
    // Speeds outside 50 to 200 % are clamped to an octave either way. Unclamped, 300 % would be
    // about 19 st and 10 % about -40 st.
    EXPECT_DOUBLE_EQ(edit::speedSemitonesOf(300), 12.0);
    EXPECT_DOUBLE_EQ(edit::speedSemitonesOf(400), 12.0);
    EXPECT_DOUBLE_EQ(edit::speedSemitonesOf(10), -12.0);
    // The way back is not rounded to whole semitones: 141 % gives about 5.95 st, not the 6 st that
    // displays as 141.
    EXPECT_NEAR(edit::speedSemitonesOf(141), 12.0 * std::log2(1.41), 1e-12);
    // The sign is chosen after rounding to one decimal, so -0.04 shows a plain zero rather than
    // "-0.0", while 0.06 rounds up to 0.1 and gets its plus.
    EXPECT_EQ(edit::pitchText(-0.04), "0.0 st");
    EXPECT_EQ(edit::pitchText(0.06), "+0.1 st");
    EXPECT_EQ(edit::pitchText(3.5), "+3.5 st");
    EXPECT_EQ(edit::pitchText(-12.0), "-12.0 st");
    // NaN must come out as a readable zero, since it compares false with every limit and would
    // slip through a simple range check.
    EXPECT_EQ(edit::pitchText(std::nan("")), "0.0 st");
}

// Two histories are in play: host.history receives the parameter steps made through the shell's
// undo, and the inherited history receives the stack and engine steps. Tests check which one grew,
// so a step recorded in the wrong place fails them.
class LaneCardTest : public PageTest {
protected:
    // The order of these members matters: they are destroyed in reverse, so steps goes before the
    // undo it refers to, and undo before the host it points at.
    ui::shell::UndoHost host;
    std::unique_ptr<ui::shell::ParamUndo> undo;
    std::unique_ptr<ShellParamSteps> steps;

    void SetUp() override
    {
        PageTest::SetUp();
        undo = std::make_unique<ui::shell::ParamUndo>(&processor.state);
        undo->host = &host;
        steps = std::make_unique<ShellParamSteps>(*undo);
        card().paramUndo = steps.get();
        // Lane 1 gets a kit here, so tests that need one on the shown lane select lane 1 and
        // refresh again; the card starts on lane 0.
        fake.loadKit(1, "Tight Snare", {"Center", "Rim"});
        model().selectLane(0);
        refresh();
    }
    edit::ZemCard& card() { return *page->zemCard; }
    // A parameter stores a value from 0 to 1; this converts it back to its own units, so the tests
    // can compare percent and semitones directly.
    float plainOf(const juce::String& id)
    {
        auto* p = processor.state.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }
    // A drag as the slider reports it: start, the values, end; optionally with ⌥ held.
    static void drag(widgets::K6HSlider& s, std::initializer_list<double> values, bool alt = false)
    {
        // The flags are set before onDragStart because whether the drag covers all lanes is
        // settled when it starts.
        s.hovering = alt;
        s.optionDown = alt;
        s.onDragStart();
        // The synchronous notification makes each value reach the card before the next one is set,
        // and the last before onDragEnd closes the step.
        for (double v : values)
            s.setValue(v, juce::sendNotificationSync);
        s.onDragEnd();
        s.hovering = s.optionDown = false;
    }
    // Lists the shell's steps alone. An empty list therefore means no parameter step, even when
    // the page's own history has grown.
    juce::StringArray stepNames() const { return host.history.getUndoDescriptions(); }
};

TEST_F(LaneCardTest, ControlsCarryTheirTexts)
{
    auto& c = card();
    EXPECT_EQ(c.getName(), "Zem card");
    EXPECT_TRUE(c.blendSlider.getTooltip().startsWith(juce::String::fromUTF8("0% = the untouched track \xC2\xB7 100%")));
    EXPECT_TRUE(c.pitchSlider.getTooltip().contains("the triangle reveals SPEED"));
    EXPECT_TRUE(c.speedSlider.getTooltip().contains("50 % to 200 % of the original speed"));
    EXPECT_TRUE(c.trackingSlider.getTooltip().contains("0% holds at 50% level"));
    for (auto* s : {&c.blendSlider, &c.pitchSlider, &c.speedSlider, &c.trackingSlider}) {
        EXPECT_TRUE(s->allLanesCapable) << s->getName();
        EXPECT_TRUE(s->getTooltip().endsWith("\xE2\x8C\xA5-drag: all lanes.")) << s->getName();
    }
    EXPECT_TRUE(c.lockToggle.getTooltip().startsWith("Locked: SPEED follows PITCH"));
    EXPECT_EQ(c.articulationSlider.getTooltip(), "Which of the zem's articulations every hit plays");
    EXPECT_EQ(c.roundRobinToggle.getTooltip(),
              "Truly random selection rather than a repeating pattern; avoids immediate repeats. Formerly Random "
              "Multisample");
    EXPECT_EQ(c.stealthToggle.getTooltip(),
              juce::String::fromUTF8("Replaces only the hits \xE2\x80\x94 the track passes through between them"));
    EXPECT_TRUE(c.levelMatch.getHelpText().startsWith("How each hit's loudness is measured"));
    EXPECT_EQ(c.pedalRibbon.getName(), "Pedal position ladder");
    EXPECT_EQ(c.blendHotspot.getName(), "Blend value");
    EXPECT_EQ(c.trackingHotspot.getName(), "Dynamic tracking value");
    // Hidden until revealed.
    EXPECT_FALSE(c.speedSlider.isVisible());
    EXPECT_FALSE(c.lockToggle.isVisible());
    EXPECT_FALSE(c.speedHotspot.isVisible());
    // The speed slider's text is the percentage; a typed one maps back to semitones.
    EXPECT_EQ(c.speedSlider.valueText(7.0), "150");
    EXPECT_EQ(c.speedSlider.unit, "%");
    // Typed text is a percentage while the slider holds semitones. Entering 300 therefore gives
    // 12, the top of the range, and not 300 semitones.
    EXPECT_DOUBLE_EQ(c.speedSlider.entryMapping(300.0), 12.0);
    EXPECT_DOUBLE_EQ(c.trackingSlider.getDoubleClickReturnValue(), 100.0);
    EXPECT_DOUBLE_EQ(c.pitchSlider.getDoubleClickReturnValue(), 0.0);
}

TEST_F(LaneCardTest, TheCardsChildrenSitWhereTheLayoutPutsThem)
{
    auto& c = card();
    const auto& g = c.geometry;
    ASSERT_GT(c.getWidth(), 200);
    EXPECT_EQ(c.blendSlider.getBounds(), g.blendSlider);
    EXPECT_EQ(c.pitchSlider.getBounds(), g.pitchSlider);
    EXPECT_EQ(c.trackingSlider.getBounds(), g.trackingSlider);
    EXPECT_EQ(c.levelMatch.getBounds(), g.levelMatchGroup);
    EXPECT_EQ(c.roundRobinToggle.getBounds(), g.roundRobinToggle);
    EXPECT_EQ(c.stealthToggle.getBounds(), g.stealthToggle);
    // The panels sit in the gaps the card keeps for them.
    EXPECT_EQ(page->layersPanel->getY(), g.layersTop);
    EXPECT_EQ(page->layersPanel->getY(), 79);
    // d is the top offset moved down by the gap, not the panel's bottom edge: a 180 px panel gives
    // 8 + 180 + 4 = 192. Everything below the panel depends on this, so the page has to lay the
    // card out again when the panel's height changes.
    EXPECT_EQ(g.d, 8 + page->layersPanel->getHeight() + 4);
    EXPECT_EQ(c.getHeight(), g.height);
    EXPECT_EQ(page->stackPanel->getY(), g.stackTop);
    EXPECT_EQ(g.o, g.e + g.block + page->stackPanel->getHeight() + 4);
    // The scrolled content must follow the card's height, or the last rows could not be reached
    // after the card grows.
    EXPECT_EQ(page->railContent.getHeight(), c.getHeight() + 4);
    EXPECT_EQ(c.blendSlider.getY(), 30);
}

TEST_F(LaneCardTest, APitchClickInItsBandRevealsSpeed)
{
    juce::PropertySet settings;
    page->setSettings(&settings);
    auto& c = card();
    model().selectLane(1);  // a lane with a kit
    refresh();
    ASSERT_FALSE(c.zemInfo.missing);
    // y is the band's first pixel row, 2 px above the caption. The band is 18 px tall, so y + 17
    // is still inside and y + 18 is not.
    const int y = c.geometry.pitchCaption.getY() - 2;
    // The band's last x that still counts; xEnd + 1 is the first one past it. It is computed from
    // the measured text so that the test holds with any font.
    const int xEnd = ceilWidth({10.5f, 800, 0.0f}, "PITCH") + 35;
    int layouts = 0;
    c.onLayoutChanged = [&layouts] { ++layouts; };
    c.mouseDown(mouseAt(c, {11.0f, static_cast<float>(y + 5)}));
    EXPECT_FALSE(c.speedRevealed) << "1 px left of the band";
    c.mouseDown(mouseAt(c, {static_cast<float>(xEnd - 8), static_cast<float>(y + 17)}));
    ASSERT_TRUE(c.speedRevealed) << "the triangle";
    // The miss to the left must not have asked for a new layout, and the hit must ask exactly
    // once, because the revealed row changes the card's height.
    EXPECT_EQ(layouts, 1);
    EXPECT_TRUE(settings.getBoolValue("ui.edit.speedRevealed", false));
    EXPECT_TRUE(c.speedSlider.isVisible());
    EXPECT_TRUE(c.lockToggle.isVisible());
    EXPECT_EQ(c.speedSlider.getBounds(), c.geometry.speedSlider);
    c.mouseDown(mouseAt(c, {static_cast<float>(xEnd + 1), static_cast<float>(y + 5)}));
    EXPECT_TRUE(c.speedRevealed) << "past the band";
    c.mouseDown(mouseAt(c, {12.0f, static_cast<float>(y + 18)}));
    EXPECT_TRUE(c.speedRevealed) << "below the band";
    // The band's top left pixel, which also shows that a second click hides the row again.
    c.mouseDown(mouseAt(c, {12.0f, static_cast<float>(y)}));
    EXPECT_FALSE(c.speedRevealed);
    // The fallback is true here and false in the earlier check, so a missing setting could not
    // pass for the stored one.
    EXPECT_FALSE(settings.getBoolValue("ui.edit.speedRevealed", true));
    // No kit on the lane: the click does nothing.
    model().selectLane(4);
    refresh();
    ASSERT_TRUE(c.zemInfo.missing);
    c.mouseDown(mouseAt(c, {12.0f, static_cast<float>(c.geometry.pitchCaption.getY())}));
    EXPECT_FALSE(c.speedRevealed);
    // A stored reveal shows the row when the page takes its settings.
    settings.setValue("ui.edit.speedRevealed", true);
    // The stored value is read when the settings are handed over, so changing the property alone
    // is not enough and the page has to take them again.
    page->setSettings(&settings);
    EXPECT_TRUE(c.speedRevealed);
}

// Typed speeds and pitches: text that is not a number leaves the value and records
// nothing; numbers out of range are clamped (0 % to the slowest, 1e9 % to the fastest),
// each as one step.
TEST_F(LaneCardTest, TypedSpeedsAndPitchesClampOrAreRefused)
{
    juce::PropertySet settings;
    settings.setValue("ui.edit.speedRevealed", true);
    page->setSettings(&settings);
    auto& c = card();
    model().selectLane(1);
    refresh();
    ASSERT_TRUE(c.speedRevealed);
    ASSERT_TRUE(c.speedSlider.isEnabled());
    // The cases run in order on the same card, so each one starts from the value the previous one
    // left, and steps is a running total.
    struct Case {
        widgets::K6HSlider& slider;
        const char* typed;
        bool finished;
        double semitones;  // the slider's value afterwards
        int steps;         // steps recorded so far
    };
    // Without a clamp 0 % would be minus infinity in semitones and 1e9 % about 279. The text "nan"
    // has to be refused even though a number parser may accept it, since it would leave the slider
    // without a usable value.
    const Case cases[] = {
        {c.speedSlider, "abc", false, 0.0, 0},  {c.speedSlider, "0", true, -12.0, 1},
        {c.speedSlider, "1e9", true, 12.0, 2},  {c.speedSlider, "100", true, 0.0, 3},
        {c.pitchSlider, "nan", false, 0.0, 3},  {c.pitchSlider, "-99", true, -12.0, 4},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.typed);
        widgets::openSliderValueEntry(t.slider);
        auto* editor = t.slider.valueEntry.getEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(t.typed, juce::dontSendNotification);
        // commit reports whether the text was accepted. The entry is closed afterwards in either
        // case, so the next round opens a fresh editor.
        EXPECT_EQ(t.slider.valueEntry.commit(), t.finished);
        t.slider.valueEntry.close();
        EXPECT_TRUE(std::isfinite(t.slider.getValue()));
        EXPECT_NEAR(t.slider.getValue(), t.semitones, 1e-9);
        EXPECT_EQ(stepNames().size(), t.steps);
    }
}

TEST_F(LaneCardTest, OneStepPerDragAndAltForAllSixLanes)
{
    auto& c = card();
    setParameter("kick.blend", 20.0f);
    drag(c.blendSlider, {30.0, 45.0, 60.0});
    EXPECT_FLOAT_EQ(plainOf("kick.blend"), 60.0f);
    // Three values arrived during the drag but there is one step, and undoing it returns to the 20
    // from before the drag rather than to 45.
    ASSERT_EQ(stepNames(), juce::StringArray{"Blend"});
    host.history.undo();
    EXPECT_FLOAT_EQ(plainOf("kick.blend"), 20.0f);

    // ⌥ at the start: the step covers every lane's blend.
    drag(c.blendSlider, {70.0}, true);
    for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
        EXPECT_FLOAT_EQ(plainOf(juce::String(lane) + ".blend"), 70.0f) << lane;
    EXPECT_EQ(host.history.getUndoDescription(), "Blend");
    host.history.undo();
    // Undo has to restore each lane's own earlier value: the kick had 20 while the crash still had
    // its 100.
    EXPECT_FLOAT_EQ(plainOf("kick.blend"), 20.0f);
    EXPECT_FLOAT_EQ(plainOf("crash.blend"), 100.0f);
}

TEST_F(LaneCardTest, LockedPitchDragMovesSpeedInOneStep)
{
    auto& c = card();
    model().selectLane(1);
    refresh();
    setParameter("snare.pitchlock", 1.0f);
    // The toggle must follow a lock set through the parameter, not just one made by a click,
    // before the drag can be expected to move both values.
    ASSERT_TRUE(c.lockToggle.getToggleState());
    drag(c.pitchSlider, {1.0, 3.0});
    EXPECT_FLOAT_EQ(plainOf("snare.pitch"), 3.0f);
    EXPECT_FLOAT_EQ(plainOf("snare.speed"), 3.0f);
    EXPECT_EQ(edit::speedPercentOf(plainOf("snare.speed")), 119);
    // Setting the lock parameter directly records nothing, so the list holds the drag alone. The
    // speed change belongs to that same step, which is why one undo returns both values to 0.
    ASSERT_EQ(stepNames(), juce::StringArray{"Pitch"});
    host.history.undo();
    EXPECT_FLOAT_EQ(plainOf("snare.pitch"), 0.0f);
    EXPECT_FLOAT_EQ(plainOf("snare.speed"), 0.0f);
}

TEST_F(LaneCardTest, LockClickSetsSpeedAndUndoesAsOneStep)
{
    auto& c = card();
    model().selectLane(1);
    refresh();
    setParameter("snare.pitch", -12.0f);
    setParameter("snare.speed", 4.0f);
    // A real click flips the state first and then calls onClick, so the test sets the state
    // silently and calls the handler itself.
    c.lockToggle.setToggleState(true, juce::dontSendNotification);
    c.lockToggle.onClick();
    EXPECT_FLOAT_EQ(plainOf("snare.pitchlock"), 1.0f);
    // Locking copies the pitch to the speed, replacing the 4 st set above; undo has to bring back
    // that 4 together with the lock's old state.
    EXPECT_FLOAT_EQ(plainOf("snare.speed"), -12.0f);
    ASSERT_EQ(stepNames(), juce::StringArray{"Lock pitch and speed"});
    EXPECT_FALSE(c.speedSlider.isEnabled());
    host.history.undo();
    EXPECT_FLOAT_EQ(plainOf("snare.pitchlock"), 0.0f);
    EXPECT_FLOAT_EQ(plainOf("snare.speed"), 4.0f);
}

TEST_F(LaneCardTest, AStackSlotPitchDragIsOneStackStep)
{
    // The entry's id 5 and key 77 are the ones selected below. With both matching, the pitch
    // slider edits this slot instead of the lane's pitch parameter.
    fake.stacks[1] = {{5, "Brass", nullptr, 100, 0, 77, true, 3.0f, -2.0f, false}};
    fake.pitches[1] = {1.0f, 1.5f, false};
    model().selectLane(1);
    model().selectedSlot = 5;
    model().selectedSlotKey = 77;
    refresh();
    auto& c = card();
    ASSERT_EQ(c.selectedRow, 5);
    const auto undoBefore = history.getUndoDescriptions().size();
    // Alt is held on purpose: a slot's pitch has no counterpart on the other lanes, so the drag
    // must still be a single stack step and leave snare.pitch at 0.
    drag(c.pitchSlider, {5.0, 11.0, 12.0}, true);
    EXPECT_TRUE(stepNames().isEmpty()) << "no parameter step";
    ASSERT_EQ(history.getUndoDescriptions().size(), undoBefore + 1);
    EXPECT_EQ(history.getUndoDescription(), "Stack setting");
    EXPECT_FLOAT_EQ(plainOf("snare.pitch"), 0.0f);
    const auto writes = fake.writes("setStackMix");
    ASSERT_FALSE(writes.empty());
    // The drag changes the pitch field alone; the slot's -2 is written back as it was.
    EXPECT_EQ(writes.back(), "setStackMix 1 5 1 12.000000 -2.000000 0");
    // Beyond ±12 st the slot keeps ±12000 thousandths.
    c.pitchSlider.setRange(-24.0, 24.0, 0.0);
    drag(c.pitchSlider, {20.0});
    EXPECT_EQ(fake.writes("setStackMix").back(), "setStackMix 1 5 1 12.000000 -2.000000 0");
}

TEST_F(LaneCardTest, AnArticulationDragThatEndsWhereItStartedRecordsNothing)
{
    fake.loadKit(1, "Snare Set", {"Center", "Rim", "Edge"});
    model().selectLane(1);
    refresh();
    auto& c = card();
    ASSERT_EQ(c.articulationSlider.getMaximum(), 3.0);
    // The slider is moved to 2 before the count is taken, so whatever this change records is not
    // counted against the drags.
    c.articulationSlider.setValue(2.0, juce::sendNotificationSync);
    const auto before = history.getUndoDescriptions().size();
    // What counts is the value at the start and at the end: passing through 3 and returning to 2
    // is no change, while the next drag ends on 3 and is one.
    drag(c.articulationSlider, {3.0, 2.0});
    EXPECT_EQ(history.getUndoDescriptions().size(), before);
    drag(c.articulationSlider, {3.0});
    ASSERT_EQ(history.getUndoDescriptions().size(), before + 1);
    EXPECT_EQ(history.getUndoDescription(), "Zem setting");
    EXPECT_EQ(c.articulationLabel, "Edge");
}

TEST_F(LaneCardTest, TogglesAndChipsWriteTheirFields)
{
    auto& c = card();
    model().selectLane(1);
    refresh();
    const auto before = history.getUndoDescriptions().size();
    // The test flips whatever the lane starts with, so it does not depend on the default.
    const bool was = model().laneEngine[1].roundRobin;
    c.roundRobinToggle.setToggleState(!was, juce::dontSendNotification);
    c.roundRobinToggle.onClick();
    EXPECT_EQ(model().laneEngine[1].roundRobin, !was);
    EXPECT_EQ(c.roundRobinToggle.getToggleState(), !was);
    EXPECT_EQ(history.getUndoDescriptions().size(), before + 1);
    EXPECT_EQ(history.getUndoDescription(), "Zem setting");
    c.levelMatch.pick(1);
    EXPECT_TRUE(model().laneEngine[1].detGauge);
    EXPECT_EQ(c.levelMatch.selected, 1);

    // The tom card's route chip: an articulation id picks that articulation for the slot.
    fake.loadKit(3, "Maple Toms", {"Floor Tom", "Low Tom", "Mid Tom", "High Tom"});
    model().selectLane(3);
    refresh();
    ASSERT_EQ(c.routeMode, edit::RouteMode::tomAuto);
    auto& low = *c.routeChips[1];
    ASSERT_TRUE(low.isVisible());
    low.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(history.getUndoDescription(), "Panel setting");
    // The chip's id 4 is stored as 3, one less than the id. Changing either side without the other
    // would select a neighbouring articulation.
    EXPECT_FLOAT_EQ(edit::readPanelValue(model(), 3, 17, 1), 3.0f);
}

TEST_F(LaneCardTest, AutoArticulationWritesTheLanesSwitch)
{
    auto& c = card();
    fake.loadKit(3, "Maple Toms", {"Floor Tom", "Low Tom", "Mid Tom", "High Tom"});
    midi::NoteMapState stored;
    std::vector<midi::NoteMap> written;
    c.getNoteMap = [&stored] { return stored.map; };
    // The setter stores the map as well as recording it, so when the card asks for the map again
    // it gets the changed one, as it would from a real owner.
    c.onNoteMapChanged = [&](const midi::NoteMap& m) {
        written.push_back(m);
        stored.map = m;
    };
    model().selectLane(3);
    refresh();
    ASSERT_TRUE(c.autoToggle.isVisible());
    ASSERT_TRUE(c.autoToggle.getToggleState());
    c.autoToggle.setToggleState(false, juce::dontSendNotification);
    c.autoToggle.onClick();
    ASSERT_EQ(written.size(), 1u);
    // Turning AUTO off on the tom lane clears the toms' switch, leaves the hi-hat's alone and
    // moves the map's mode from 0 to 3.
    EXPECT_EQ(written[0].tomsAuto, 0);
    EXPECT_EQ(written[0].hatAuto, 1);
    EXPECT_EQ(written[0].mode, 3);
    EXPECT_EQ(c.routeMode, edit::RouteMode::manual);
    // Without the setter the click only refreshes.
    c.onNoteMapChanged = nullptr;
    c.autoToggle.setToggleState(true, juce::dontSendNotification);
    c.autoToggle.onClick();
    EXPECT_EQ(written.size(), 1u);
}

TEST_F(LaneCardTest, WithoutAStoredMapTheCardReadsTheDefaultNoteMap)
{
    // The default map, field by field: a card read through a page without a note map
    // hook, and a bare card that has read nothing, both hold it.
    const auto expectDefaults = [](const midi::NoteMap& m, const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ((std::array<int, 4>{m.mode, m.switchA, m.opennessCc, m.switchB}), (std::array<int, 4>{0, 1, 4, 0}));
        const std::array<int, 6> notes{36, 38, 42, 45, 51, 49};
        for (std::size_t lane = 0; lane < 6; ++lane) {
            // The arrays are in lane order, so this also pins which lane each default note belongs
            // to, for example 42 to lane 2.
            EXPECT_EQ(m.laneNotes[lane].note, notes[lane]) << "lane " << lane;
            EXPECT_EQ(m.laneNotes[lane].channel, 10) << "lane " << lane;
        }
        EXPECT_EQ(m.tomsAuto, 1);
        EXPECT_EQ(m.hatAuto, 1);
        EXPECT_EQ(m.tomNotes, (std::array<std::uint8_t, 4>{41, 45, 47, 50}));
        EXPECT_EQ(m.hatNotes, (std::array<std::uint8_t, 3>{42, 44, 46}));
        EXPECT_EQ(m.tomSplitsHz, (std::array<float, 3>{115.0f, 155.0f, 210.0f}));
        EXPECT_EQ(m.hatSplits, (std::array<float, 2>{0.465f, 0.798f}));
    };
    // Without its hook the page still gives the card a getter, and that getter answers with the
    // default map.
    page->noteMapHook = nullptr;
    ASSERT_TRUE(card().getNoteMap);
    expectDefaults(card().getNoteMap(), "the page's hook");
    model().selectLane(3);
    refresh();
    expectDefaults(card().noteMap, "the card's copy after a refresh");
    edit::ZemCard bare(processor.state, model());
    EXPECT_FALSE(bare.getNoteMap);
    expectDefaults(bare.noteMap, "a bare card");
    // Binding a lane reads the note map where a getter exists. A bare card has none, so these
    // calls must test for it first and keep the defaults.
    bare.setLane(2);
    bare.attachLanePitch();
    expectDefaults(bare.noteMap, "a bare card after binding a lane");
}

TEST_F(LaneCardTest, ANoteMapWithOutOfRangeBytesIsReadAsAValidOne)
{
    fake.loadKit(2, "Hat", {"Closed", "Half", "Open"});
    fake.loadKit(3, "Maple Toms", {"Floor Tom", "Low Tom", "Mid Tom", "High Tom"});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int lane;
        // Each case damages a default map in a few fields and leaves the rest valid, so the card
        // can be checked for repairing one part without losing the others.
        std::function<void(midi::NoteMap&)> spoil;
        edit::RouteMode shown;  // what the card shows for the spoiled map
    };
    const Case cases[] = {
        {"mode 200", 2, [](midi::NoteMap& m) { m.mode = 200; }, edit::RouteMode::hatAuto},
        {"hi-hat auto 200", 2, [](midi::NoteMap& m) { m.hatAuto = 200; }, edit::RouteMode::hatAuto},
        {"tom auto 255", 3, [](midi::NoteMap& m) { m.tomsAuto = 255; }, edit::RouteMode::tomAuto},
        {"tom auto 255, hat auto off", 3,
         [](midi::NoteMap& m) {
             // The hi-hat's switch is off here and the tom card still shows its automatic routes,
             // since it goes by the toms' switch.
             m.tomsAuto = 255;
             m.hatAuto = 0;
         },
         edit::RouteMode::tomAuto},
        {"notes 200 and 255", 3,
         [](midi::NoteMap& m) {
             m.laneNotes[2].note = 200;
             m.tomNotes[1] = 255;
             // 128 is the first value above MIDI's highest note, 127, so this catches a limit that
             // is off by one.
             m.hatNotes[2] = 128;
         },
         edit::RouteMode::tomAuto},
        {"channel 0 and 200", 2,
         [](midi::NoteMap& m) {
             // Channels count from 1 to 16, so 0 is too low and 200 too high; both ends need a
             // check.
             m.laneNotes[0].channel = 0;
             m.laneNotes[5].channel = 200;
         },
         edit::RouteMode::hatAuto},
        {"openness controller 200, switches 255", 2,
         [](midi::NoteMap& m) {
             m.opennessCc = 200;
             m.switchA = 255;
             m.switchB = 255;
         },
         edit::RouteMode::hatAuto},
        {"hi-hat splits NaN and reversed", 2, [nan](midi::NoteMap& m) { m.hatSplits = {nan, 0.2f}; },
         edit::RouteMode::hatAuto},
        {"hi-hat splits above 1", 2, [](midi::NoteMap& m) { m.hatSplits = {0.5f, 200.0f}; }, edit::RouteMode::hatAuto},
        {"tom splits out of order and range", 3, [](midi::NoteMap& m) { m.tomSplitsHz = {300.0f, 100.0f, 5000.0f}; },
         edit::RouteMode::tomAuto},
    };
    auto& c = card();
    const midi::NoteMap defaults;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        midi::NoteMap stored;
        k.spoil(stored);
        std::vector<midi::NoteMap> written;
        // The getter hands out the damaged map each time it is called, so the card has to correct
        // its own copy on every read rather than rely on an earlier repair.
        c.getNoteMap = [&stored] { return stored; };
        c.onNoteMapChanged = [&written](const midi::NoteMap& m) { written.push_back(m); };
        model().selectLane(k.lane);
        refresh();
        // Binding the lane's pitch is a second way to the note map, so it has to give the same
        // corrected result as the refresh.
        c.attachLanePitch();
        // Reading the bad map writes nothing back.
        EXPECT_TRUE(written.empty());
        const midi::NoteMap& m = c.noteMap;
        EXPECT_LE(m.mode, 3);
        EXPECT_LE(m.tomsAuto, 1);
        EXPECT_LE(m.hatAuto, 1);
        EXPECT_LE(m.opennessCc, 127);
        EXPECT_EQ(m.switchA, 1);
        EXPECT_LE(m.switchB, 1);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_LE(m.laneNotes[i].note, 127) << i;
            EXPECT_GE(m.laneNotes[i].channel, 1) << i;
            EXPECT_LE(m.laneNotes[i].channel, 16) << i;
        }
        for (auto n : m.tomNotes)
            EXPECT_LE(n, 127);
        for (auto n : m.hatNotes)
            EXPECT_LE(n, 127);
        // Comparisons with NaN are false, so this one condition rejects NaN as well as reversed,
        // equal or too large splits.
        EXPECT_TRUE(m.hatSplits[0] >= 0.0f && m.hatSplits[0] < m.hatSplits[1] && m.hatSplits[1] <= 1.0f);
        // The three splits must rise strictly within 70 to 320 Hz; a stored 300, 100, 5000 breaks
        // both the order and the upper limit.
        EXPECT_TRUE(m.tomSplitsHz[0] >= 70.0f && m.tomSplitsHz[0] < m.tomSplitsHz[1] &&
                    m.tomSplitsHz[1] < m.tomSplitsHz[2] && m.tomSplitsHz[2] <= 320.0f);
        // Fields the spoiling left alone are read as stored.
        EXPECT_EQ(m.laneNotes[1], defaults.laneNotes[1]);
        EXPECT_EQ(c.routeMode, k.shown);
        EXPECT_TRUE(c.autoToggle.isVisible());
        // An out-of-range switch counts as on: 200 or 255 shows the automatic routes with the
        // toggle lit.
        EXPECT_EQ(c.autoToggle.getToggleState(), k.shown == edit::RouteMode::hatAuto || k.shown == edit::RouteMode::tomAuto);
        for (int r = 0; r < edit::routeChipCount(c.routeMode); ++r)
            EXPECT_TRUE(c.routeChips[static_cast<std::size_t>(r)]->isVisible()) << "chip " << r;
        // AUTO off writes the valid map with the lane's switch, none of the bad bytes.
        c.autoToggle.setToggleState(false, juce::dontSendNotification);
        c.autoToggle.onClick();
        ASSERT_EQ(written.size(), 1u);
        // m refers to the card's own map, so this copy is taken after the click and may already
        // hold the new switch. Setting the two fields gives the expected map in either case.
        midi::NoteMap expected = m;
        (k.lane == 2 ? expected.hatAuto : expected.tomsAuto) = 0;
        expected.mode = 3;
        EXPECT_EQ(written[0], expected);
        // Correcting a map that is already valid must change nothing, or it would drift with each
        // read and write.
        EXPECT_EQ(edit::validNoteMap(written[0]), written[0]);
    }
    // A valid map is read as it is.
    midi::NoteMap valid;
    // The fields below include values right at their limits, such as channel 16 and tom splits of
    // exactly 70 and 320 Hz. The limits are inclusive, so none of them may be moved.
    valid.mode = 2;
    valid.hatAuto = 0;
    valid.laneNotes[3] = {60, 16};
    valid.hatSplits = {0.1f, 0.9f};
    valid.tomSplitsHz = {70.0f, 200.0f, 320.0f};
    EXPECT_EQ(edit::validNoteMap(valid), valid);
}

}  // namespace
}  // namespace kv6::test::lanecard
