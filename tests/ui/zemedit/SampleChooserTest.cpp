// The sample chooser over kits the tests write: its columns and range lines, the
// layout at ordinary, tall and narrow sizes, the mouse, wheel and Escape, the preview
// hooks, its paint (chip colours, labels, the current sample's ring, the thumb) and
// kits that cannot be read.
#include "OverlayFixture.h"

#include "support/MessagePump.h"
#include "ui/zemedit/SampleChooser.h"

#include <fstream>

namespace kv6::test::zem {
namespace {

using ui::zemedit::SampleChooser;
using ui::zemedit::SampleChooserDeps;

// Records what the chooser reports, in order.
struct Calls {
    // Entries read "pick N" or "close" in the order they arrive, so comparing the whole vector
    // checks the order of the callbacks as well as their arguments.
    std::vector<std::string> seen;
};

// The preview player's play, recorded.
struct FakePreview {
    std::vector<std::pair<std::string, int>> played;
    // The returned function keeps a pointer to this object, so a FakePreview has to outlive the
    // chooser that holds the hook. The tests declare it before the chooser, which is then
    // destroyed first.
    std::function<bool(const std::string&, int)> hook()
    {
        return [this](const std::string& path, int sel) {
            played.emplace_back(path, sel);
            return true;
        };
    }
};

class Chooser : public WidgetTest {
protected:
    Calls calls;

    // Both callbacks capture the fixture and write to calls, which the tests clear between steps.
    // A test that needs preview hooks sets them on the returned value before passing it to open,
    // which moves it into the chooser.
    SampleChooserDeps depsOf(const std::string& path, int current = 0, bool pinned = false)
    {
        SampleChooserDeps d;
        d.hooks.kitPath = path;
        d.currentSample = current;
        d.pinned = pinned;
        d.onPick = [this](int pin) { calls.seen.push_back("pick " + std::to_string(pin)); };
        d.onClose = [this] { calls.seen.push_back("close"); };
        return d;
    }
    std::unique_ptr<SampleChooser> open(SampleChooserDeps d, int w = 1480, int h = 804)
    {
        auto c = std::make_unique<SampleChooser>(std::move(d));
        // The chooser is never put on the desktop. Giving it a size makes JUCE call its resized
        // method at once, so the layout can be read as soon as open returns.
        c->setBounds(0, 0, w, h);
        return c;
    }
    // Calls the handler directly, with a point in the chooser's own coordinates, so the callbacks
    // have run by the time it returns and no message needs pumping.
    void press(SampleChooser& c, juce::Point<int> at) { c.mouseDown(mouseAt(c, at.toFloat())); }
    // Runs what the message queue holds (a button's click is posted).
    static void drain()
    {
        // Passing true makes the call return false on an empty queue instead of waiting for a
        // message, which is what ends the loop.
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
    }
};

// A kit of four named groups; group g holds counts[g] samples.
std::string groupedKit(std::vector<int> counts, std::optional<std::string> name = std::string("Snare Studio"))
{
    KitSpec spec;
    spec.name = std::move(name);
    spec.layers = {layer(1, std::string("Direct"), 0)};
    spec.articulations = {articulation(1, std::string("Center")), articulation(7, std::string("Rim"))};
    spec.dynamics = fourGroups();
    // Keeps the first counts.size() groups. The kept groups still cover velocities up to 127: a
    // single group reads 1 to 127, and with two the second runs from 34 to 127.
    spec.dynamics.resize(counts.size());
    for (std::size_t g = 0; g < counts.size(); ++g)
        for (int k = 0; k < counts[g]; ++k) {
            KitSample s;
            s.band = g + 1;
            // The second group alone uses articulation 7, so a test can tell an articulation id
            // from a pin or from the usual 1.
            s.articulation = g == 1 ? 7 : 1;
            // Samples are added group by group, and pins count from 1 in that order. With {3, 3}
            // the second group holds pins 4 to 6, so its third chip is pin 6.
            spec.samples.push_back(s);
        }
    return writeZemKit(spec);
}

TEST_F(Chooser, ColumnsFollowTheGroupsWithTheirRangesAndChipsInSerialOrder)
{
    // Samples alternate between the groups, so a group's chips are not adjacent in the kit.
    const auto c = open(depsOf(writeZemKit(spreadKit(10))));
    ASSERT_EQ(c->columns.size(), 4u);
    const char* names[] = {"Ghost", "Soft", "Medium", "Hard"};
    // The literals are split before the digits because a hex escape takes every hex digit after
    // it: written as one piece, "34" would become part of the escape. Neighbouring ranges share
    // their boundary number, as 34 does here.
    const char* ranges[] = {"vel 1\xE2\x80\x93" "34  \xC2\xB7  3 samples", "vel 34\xE2\x80\x93" "68  \xC2\xB7  3 samples",
                            "vel 68\xE2\x80\x93" "100  \xC2\xB7  2 samples",
                            "vel 100\xE2\x80\x93" "127  \xC2\xB7  2 samples"};
    for (int i = 0; i < 4; ++i) {
        const auto& column = c->columns[static_cast<std::size_t>(i)];
        EXPECT_EQ(column.name, names[i]);
        EXPECT_EQ(c->rangeText(i), juce::String::fromUTF8(ranges[i])) << i;
        for (std::size_t k = 0; k < column.chips.size(); ++k) {
            // Ten samples dealt over four groups give 3, 3, 2 and 2. Column 1 therefore holds pins
            // 2, 6 and 10: for k = 2, 1 + 1 + 4 x 2 = 10, labelled "Soft 3".
            EXPECT_EQ(column.chips[k].pin, i + 1 + 4 * static_cast<int>(k));
            EXPECT_EQ(column.chips[k].label, std::string(names[i]) + " " + std::to_string(k + 1));
        }
    }
    EXPECT_EQ(c->titleLabel.getText(), "CHOOSE SAMPLE");
    EXPECT_EQ(c->kitNameLabel.getText(), "Test kit");
    EXPECT_EQ(c->hintLabel.getText(),
              juce::String::fromUTF8("click a sample to use it for this hit  \xC2\xB7  \xE2\x96\xB6 previews it"));
    EXPECT_EQ(c->getName(), "Sample chooser");
    EXPECT_TRUE(c->getWantsKeyboardFocus());
    // A click on either button leaves the keyboard focus where it was, so the chooser can go on
    // receiving Escape.
    EXPECT_FALSE(c->closeButton->getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(c->automaticButton.getMouseClickGrabsKeyboardFocus());
    EXPECT_EQ(c->closeButton->getTooltip(), "Close (Esc)");
    EXPECT_EQ(c->automaticButton.getTooltip(), "Let the lane's dynamics + round-robin choose the sample for this hit");
}

TEST_F(Chooser, OneGroupRunsOverTheWholeVelocityRangeAndCountsOneSample)
{
    const auto one = open(depsOf(groupedKit({1})));
    ASSERT_EQ(one->columns.size(), 1u);
    EXPECT_EQ(one->rangeText(0), juce::String::fromUTF8("vel 1\xE2\x80\x93" "127  \xC2\xB7  1 sample"));
    const auto two = open(depsOf(groupedKit({2})));
    EXPECT_EQ(two->rangeText(0), juce::String::fromUTF8("vel 1\xE2\x80\x93" "127  \xC2\xB7  2 samples"));
}

TEST_F(Chooser, AutomaticIsOnOnlyForAnUnpinnedHit)
{
    const std::string kit = groupedKit({2, 2});
    // The current sample is 1 in both lines and only the pinned flag differs, so the button's
    // state must come from that flag and not from there being a current sample.
    EXPECT_TRUE(open(depsOf(kit, 1, false))->automaticButton.selected);
    EXPECT_FALSE(open(depsOf(kit, 1, true))->automaticButton.selected);
}

// The layout rules at three sizes: W x H, columns, rows per column.
struct LayoutCase {
    int W, H;
    // Samples per group, one entry per column. At least two entries are needed, because the test
    // reads the first chip of the second column.
    std::vector<int> counts;
    juce::Rectangle<int> panel, list;
    int columnWidth;
    juce::Rectangle<int> secondColumnFirstChip;
};

TEST_F(Chooser, LayoutFollowsTheSizeAndTheLargestColumn)
{
    // The expected heights are the content (26 per row plus 52) plus 92, held between 220 and H -
    // 24. Two rows give 104 + 92 = 196, raised to 220; forty give 1184, cut to 780; three give 130
    // + 92 = 222. In the narrow case the columns share the list less three 10 px gaps: (248 - 30)
    // / 4 = 54.5, truncated to 54.
    const LayoutCase cases[] = {
        // Two rows at most: the short panel, e capped at 208.
        {1480, 804, {2, 2, 2, 2}, {289, 292, 902, 220}, {303, 344, 874, 136}, 208, {521, 384, 208, 22}},
        // Forty rows: the panel takes the height less 24.
        {1480, 804, {40, 3, 3, 3}, {289, 12, 902, 780}, {303, 64, 874, 696}, 208, {521, 104, 208, 22}},
        // Narrow: e stays 136, the panel is W - 24 wide and the columns follow the list.
        {300, 500, {3, 3, 3, 3}, {12, 139, 276, 222}, {26, 191, 248, 138}, 54, {90, 231, 54, 22}},
    };
    for (const auto& t : cases) {
        const auto c = open(depsOf(groupedKit(t.counts)), t.W, t.H);
        SCOPED_TRACE(t.W);
        EXPECT_EQ(c->panelBounds, t.panel);
        EXPECT_EQ(c->listBounds, t.list);
        EXPECT_EQ(c->columnWidth, t.columnWidth);
        // One rectangle checks two offsets. In the first case x is 303 + 208 + 10 = 521, one
        // column and one gap along, and y is 344 + 40 = 384, below the column's header.
        EXPECT_EQ(c->columns[1].chips[0].bounds, t.secondColumnFirstChip);
        const auto p = t.panel;
        // The header is checked as a chain from the right: the close button 14 px from the panel's
        // edge, the automatic button 8 px left of it, and the kit name filling what remains after
        // the title.
        EXPECT_EQ(c->closeButton->getBounds(), juce::Rectangle<int>(p.getRight() - 48, p.getY() + 11, 34, 34));
        EXPECT_EQ(c->automaticButton.getRight(), c->closeButton->getX() - 8);
        EXPECT_EQ(c->automaticButton.getY(), p.getY() + 13);
        EXPECT_EQ(c->automaticButton.getHeight(), 30);
        EXPECT_EQ(c->titleLabel.getPosition(), juce::Point<int>(p.getX() + 14, p.getY() + 8));
        EXPECT_EQ(c->kitNameLabel.getX(), c->titleLabel.getRight());
        EXPECT_EQ(c->kitNameLabel.getRight(), c->automaticButton.getX());
        EXPECT_EQ(c->hintLabel.getBounds(), juce::Rectangle<int>(p.getX() + 14, p.getBottom() - 30, p.getWidth() - 28, 20));
        int rows = 0;
        for (int n : t.counts)
            rows = std::max(rows, n);
        // The longest column sets the height for all of them, whatever the list can show. Forty
        // rows make 1092 px over a list of 696, and the rest is reached by scrolling.
        EXPECT_EQ(c->contentHeight, 26 * rows + 52);
    }
}

TEST_F(Chooser, TheWheelScrollsATallColumnWithinItsRangeAndTheThumbShows)
{
    auto c = open(depsOf(groupedKit({40})));
    ASSERT_EQ(c->contentHeight, 26 * 40 + 52);
    const int most = c->contentHeight - c->listBounds.getHeight();
    ASSERT_GT(most, 0);
    // The braces zero the fields the test does not set; without them they would hold indeterminate
    // values.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = -1.0f;  // 120 px down
    c->mouseWheelMove(mouseAt(*c, {500, 300}), wheel);
    EXPECT_EQ(c->scroll, 120);
    // Scrolling moves the chips' stored bounds, not just the drawing, so hit tests and paint use
    // the same rectangles. Here the first chip lies 80 px above the top of the list.
    EXPECT_EQ(c->columns[0].chips[0].bounds.getY(), c->listBounds.getY() - 120 + 40);
    for (int i = 0; i < 20; ++i)
        c->mouseWheelMove(mouseAt(*c, {500, 300}), wheel);
    // The 21 steps ask for 2520 px, more than the whole content, so the offset must stop at the
    // last full view. The large upward step below checks the other end, where it stops at 0.
    EXPECT_EQ(c->scroll, most);
    wheel.deltaY = 100.0f;
    c->mouseWheelMove(mouseAt(*c, {500, 300}), wheel);
    EXPECT_EQ(c->scroll, 0);

    // The thumb: 6 px wide at the list's right edge, its height in proportion.
    const auto rec = record(*c);
    // The cast picks the 8-bit overload of withAlpha. A plain int would be ambiguous between that
    // one and the float overload.
    const juce::Colour thumb = role(ui::borderBright).withAlpha(static_cast<std::uint8_t>(0x99));
    const auto found = rec.inColour(thumb);
    ASSERT_FALSE(found.empty()) << rec.dump();
    const auto box = found.front()->path.getBounds();
    const float lh = static_cast<float>(c->listBounds.getHeight());
    EXPECT_NEAR(box.getX(), c->listBounds.getRight() - 7, 0.01);
    EXPECT_NEAR(box.getWidth(), 6.0f, 0.01);
    // The thumb takes the same share of the list as the list takes of the content: a list of 696
    // px over 1092 px gives a thumb of about 443.6 px.
    EXPECT_NEAR(box.getHeight(), lh * lh / c->contentHeight, 0.01);

    // A short kit draws no thumb.
    const auto shortKit = open(depsOf(groupedKit({2})));
    EXPECT_TRUE(record(*shortKit).inColour(thumb).empty());
}

TEST_F(Chooser, ClicksPickPreviewOrCloseAndEscapeCloses)
{
    FakePreview service;
    auto d = depsOf(groupedKit({3, 3}), 2, true);
    d.hooks.playPreview = service.hook();
    auto c = open(std::move(d));
    const auto chip = c->columns[1].chips[2];  // pin 6, on articulation 7

    // On the chip's body: the pick first, then the close.
    press(*c, chip.bounds.getPosition() + juce::Point<int>(4, 10));
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"pick 6", "close"}));

    // Its last 20 px preview through the service with the articulation's id, and stay open.
    calls.seen.clear();
    // Right - 20 is the leftmost pixel of the preview area, so this press tests the boundary
    // itself. The right edge is exclusive, which makes right - 1 the last pixel.
    press(*c, {chip.bounds.getRight() - 20, chip.bounds.getY() + 10});
    EXPECT_TRUE(calls.seen.empty());
    ASSERT_EQ(service.played.size(), 1u);
    EXPECT_EQ(service.played[0].second, 7);

    // Inside the panel off the chips: nothing. The backdrop: close only.
    press(*c, {c->panelBounds.getX() + 3, c->panelBounds.getBottom() - 3});
    EXPECT_TRUE(calls.seen.empty());
    press(*c, {3, 3});
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"close"}));

    calls.seen.clear();
    // Returning false leaves the key unused, and JUCE can then offer it to other components.
    EXPECT_FALSE(c->keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(calls.seen.empty());
    EXPECT_TRUE(c->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"close"}));

    calls.seen.clear();
    // triggerClick only posts a message, so nothing is recorded until drain runs. The automatic
    // button reports pin 0, which no sample has because pins start at 1, and then closes; the
    // close button adds a single "close".
    c->automaticButton.triggerClick();
    c->closeButton->triggerClick();
    drain();
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"pick 0", "close", "close"}));
}

TEST_F(Chooser, ThePreviewHookTakesThePinAndAKitWithoutPathPreviewsNothing)
{
    FakePreview service;
    std::vector<std::pair<std::string, int>> hooked;
    const std::string kit = groupedKit({2});
    auto d = depsOf(kit);
    d.hooks.playPreview = service.hook();
    // With both hooks set, previewKitSample takes precedence and playPreview must stay silent.
    d.hooks.previewKitSample = [&hooked](const std::string& path, int pin) { hooked.emplace_back(path, pin); };
    auto c = open(std::move(d));
    const auto chip = c->columns[0].chips[1];
    press(*c, {chip.bounds.getRight() - 1, chip.bounds.getCentreY()});
    ASSERT_EQ(hooked.size(), 1u);
    // The second value is the pin: this chip's articulation is 1, so a 2 cannot be the
    // articulation id.
    EXPECT_EQ(hooked[0], std::make_pair(kit, 2));
    EXPECT_TRUE(service.played.empty());

    // No path: a new empty kit with Ghost, Soft, Medium and Hard, and no chip to preview.
    auto blank = depsOf("");
    blank.hooks.playPreview = service.hook();
    auto empty = open(std::move(blank));
    ASSERT_EQ(empty->columns.size(), 4u);
    EXPECT_EQ(empty->columns[0].name, "Ghost");
    EXPECT_TRUE(empty->columns[0].chips.empty());
    // The empty kit has no chip to press, so one is built by hand and passed straight to preview.
    // The service hook is set, which leaves the missing path as the reason nothing plays.
    SampleChooser::Chip ghost{1, "x", {}, 0};
    empty->preview(ghost);
    EXPECT_TRUE(service.played.empty());
}

TEST_F(Chooser, HoverFollowsThePointerOnlyInsideTheList)
{
    auto c = open(depsOf(groupedKit({2, 2})));
    const auto chip = c->columns[0].chips[1];
    c->mouseMove(mouseAt(*c, chip.bounds.getPosition().toFloat() + juce::Point<float>(3, 3)));
    EXPECT_EQ(c->hoveredChip, chip.pin);
    EXPECT_EQ(c->hoveredPreview, 0);
    // Five pixels from the right edge lies within the 20 px preview area, while the first move, 3
    // px from the left, hovered the chip alone.
    c->mouseMove(mouseAt(*c, {static_cast<float>(chip.bounds.getRight() - 5), static_cast<float>(chip.bounds.getY() + 3)}));
    EXPECT_EQ(c->hoveredPreview, chip.pin);
    c->mouseMove(mouseAt(*c, {2, 2}));
    EXPECT_EQ(c->hoveredChip, 0);
    EXPECT_EQ(c->hoveredPreview, 0);
    // Hovers the chip again first, so that the exit has something to clear.
    c->mouseMove(mouseAt(*c, chip.bounds.getCentre().toFloat()));
    c->mouseExit(mouseAt(*c, {2, 2}));
    EXPECT_EQ(c->hoveredChip, 0);
}

TEST_F(Chooser, ColourRules)
{
    // The sixteen column colours repeat.
    EXPECT_EQ(SampleChooser::columnColour(0), juce::Colour(0xFF006C60u));
    EXPECT_EQ(SampleChooser::columnColour(14), juce::Colour(0xFFFEE292u));
    // Index 17 wraps round to entry 1.
    EXPECT_EQ(SampleChooser::columnColour(17), juce::Colour(0xFFDC9A27u));
    // Label colour: dark only above 150,999 (299 R + 587 G + 114 B).
    const struct {
        std::uint32_t rgb;
        bool dark;
    } labels[] = {{0xFEE292, true}, {0x006C60, false}, {0x979797, true} /* 151,000 */,
                  {0x969696, false} /* 150,000 */};
    for (const auto& t : labels) {
        const juce::Colour c(0xFF000000u | t.rgb);
        // The weights add up to 1000, so a grey's value is its level times 1000: 0x97 is 151 and
        // gives 151,000, just over the limit, while 0x96 gives 150,000. 0x006C60 comes to 63,396 +
        // 10,944 = 74,340 and takes a white label.
        const int luma = 299 * c.getRed() + 587 * c.getGreen() + 114 * c.getBlue();
        const juce::Colour want = (luma > 150999 ? juce::Colour(0xFF141414u) : juce::Colours::white)
                                      .withAlpha(static_cast<std::uint8_t>(0xEB));
        EXPECT_EQ(SampleChooser::labelColourOn(c), want) << std::hex << t.rgb;
        // Checks the table's own flag against the sum, so a wrongly entered row fails here.
        EXPECT_EQ(luma > 150999, t.dark) << std::hex << t.rgb;
    }
    // Lightening: 255 - (255 - v) x f, truncated; hover 0.8474576, outline 0.7407407.
    EXPECT_EQ(SampleChooser::lightened(juce::Colour(0xFF006C60u), 0.8474576), juce::Colour(38, 130, 120));
    // Red starts at 0: 255 - 255 x 0.7407407 = 66.1, which gives 66. The hover factor gives 38.9
    // and so 38, where rounding would give 39.
    EXPECT_EQ(SampleChooser::lightened(juce::Colour(0xFF006C60u), 0.7407407), juce::Colour(66, 146, 137));
}

TEST_F(Chooser, PaintShowsTheColumnsChipsRingAndHover)
{
    // The current sample is pin 2, the second chip, and the pointer goes to the first. Ring and
    // hover thus fall on different chips, and the second still shows the plain column colour.
    auto c = open(depsOf(groupedKit({2, 1}), 2));
    c->mouseMove(mouseAt(*c, c->columns[0].chips[0].bounds.getCentre().toFloat()));
    const auto rec = record(*c);
    ASSERT_NE(rec.findText("Ghost"), nullptr) << rec.dump();
    // The range lines (the recorder has no glyph for the middle dot).
    const auto runWith = [&rec](const char* start, const char* end) {
        // The recorded runs are matched without spaces, hence "vel1", "2samples" and "Ghost1" in
        // the searches.
        for (const auto* run : rec.textRuns())
            if (run->text.startsWith(juce::String::fromUTF8(start)) && run->text.endsWith(end))
                return run;
        // The cast gives both return statements the same pointer type. A bare nullptr would make
        // the lambda's deduced return types conflict.
        return static_cast<const DrawOp*>(nullptr);
    };
    const auto* range = runWith("vel1\xE2\x80\x93" "34", "2samples");
    ASSERT_NE(range, nullptr) << rec.dump();
    EXPECT_EQ(range->colour(), role(ui::textMuted));
    EXPECT_NE(runWith("vel34\xE2\x80\x93" "127", "1sample"), nullptr);
    const auto* label = rec.findText("Ghost1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->colour(), juce::Colours::white.withAlpha(static_cast<std::uint8_t>(0xEB)));
    // The hovered chip is lightened, the other keeps the column colour.
    const juce::Colour col = SampleChooser::columnColour(0);
    EXPECT_FALSE(rec.inColour(SampleChooser::lightened(col, 0.8474576)).empty());
    EXPECT_FALSE(rec.inColour(col).empty());
    EXPECT_FALSE(rec.inColour(col.withAlpha(static_cast<std::uint8_t>(0x2E))).empty());
    // The current sample (pin 2) is ringed in white, around its chip.
    const auto rings = rec.inColour(juce::Colours::white);
    const auto b = c->columns[0].chips[1].bounds.toFloat();
    bool ringed = false;
    // A ring may lie up to 2 px inside the chip's edge, and the 0.01 absorbs floating-point error.
    // Other white shapes may be recorded too, so one match is enough.
    for (const auto* op : rings)
        ringed = ringed || op->path.getBounds().expanded(0.01f).contains(b.reduced(2.0f));
    EXPECT_TRUE(ringed) << rec.dump();
    // Backdrop and panel.
    EXPECT_FALSE(rec.inColour(role(ui::scrim)).empty());
    EXPECT_FALSE(rec.inColour(role(ui::popup)).empty());
}

TEST_F(Chooser, AKitThatCannotBeReadShowsWhyAndStillCloses)
{
    const std::string good = groupedKit({2});
    const std::string dir = makeTempDir("bad");
    const std::string truncated = dir + "/truncated.zem", empty = dir + "/empty.zem";
    {
        std::ifstream in(good, std::ios::binary);
        // The empty braces become a default iterator, which marks the end of the stream, so the
        // whole file is read. Binary mode keeps the bytes unaltered.
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        writeFile(truncated, bytes.substr(0, bytes.size() / 2));
        writeFile(empty, "");
    }
    // Three ways to fail: a path that was never written, the first half of a good kit, and a file
    // of zero bytes.
    for (const std::string& path : {dir + "/missing.zem", truncated, empty}) {
        SCOPED_TRACE(path);
        calls.seen.clear();
        auto c = open(depsOf(path));
        // State 2 is a failed read. It differs from the 1 that an empty path gives, where the
        // chooser shows a new kit with four empty columns.
        EXPECT_EQ(c->viewModel.loadState, 2);
        EXPECT_TRUE(c->columns.empty());
        EXPECT_FALSE(c->kitNameLabel.getText().isEmpty());
        // With no columns the panel falls back to its minimum height, and the backdrop press below
        // still has to close it.
        EXPECT_EQ(c->panelBounds.getHeight(), 220);
        press(*c, {2, 2});
        EXPECT_EQ(calls.seen, (std::vector<std::string>{"close"}));
        (void)record(*c);
    }
}

}  // namespace
}  // namespace kv6::test::zem
