// View tabs (layout, underline, dot, clicks), name tips without a display, and the
// hover-name label's placement and automatic detach.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Holds the three-tab strip and the caption font. Expected positions are measured with that font,
// so it has to match the one the strip paints with.
class TabsTest : public WidgetTest {
protected:
    K6ViewTabs tabs{juce::StringArray{"TRIGGER", "MIX", "MIDI"}};
    const juce::Font font = makeFont({14.0f, 700, 2.6f});
};

TEST_F(TabsTest, LayoutCaptionsAndUnderline)
{
    tabs.setSize(300, 28);
    // Two 4 px gaps leave 292 px for three tabs, and 97.33 is cut to 97. The tabs then start at 0,
    // 101 and 202.
    EXPECT_EQ(tabs.tabWidth(), 97);
    EXPECT_EQ(tabs.selected, 0);
    EXPECT_EQ(tabs.enabledCount, 3);
    auto rec = record(tabs);
    const float xs[] = {0, 101, 202};
    const char* names[] = {"TRIGGER", "MIX", "MIDI"};
    for (int i = 0; i < 3; ++i) {
        const auto* run = rec.findText(names[i]);
        ASSERT_NE(run, nullptr) << rec.dump();
        const float cw = textWidth(font, names[i]).width;
        // The caption is centred in its tab, so its start is the tab's left edge plus half of the
        // space left over.
        EXPECT_NEAR(run->origins.front().x, xs[i] + (97 - cw) / 2, 0.6f) << names[i];
        EXPECT_EQ(run->colour(), dark(i == 0 ? ui::textBright : ui::textMuted));
    }
    const float cw = textWidth(font, "TRIGGER").width;
    // The underline is 8 px wider than the caption but never wider than the tab.
    const float uw = std::min(cw + 8, 97.0f);
    const float ux = (97 - uw) / 2;
    const auto bar = rec.findPath(roundedRectPath({ux, 22, uw, 2}, 1));
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0]->colour(), dark(ui::accent));
    // Two 2 px strokes form the glow: the first covers 0 to 2 px outside the bar, the second 2 to
    // 4 px.
    EXPECT_PATH(rec, strokedRoundedRectPath({ux - 1, 21, uw + 2, 4}, 2, 2));
    EXPECT_PATH(rec, strokedRoundedRectPath({ux - 3, 19, uw + 6, 8}, 4, 2));

    ui::Theme::get().setThemeIndex(1);
    auto light = record(tabs);
    // The light theme drops the glow and keeps the bar.
    EXPECT_TRUE(light.findPath(strokedRoundedRectPath({ux - 1, 21, uw + 2, 4}, 2, 2)).empty());
    EXPECT_EQ(light.findPath(roundedRectPath({ux, 22, uw, 2}, 1)).size(), 1u);
}

TEST_F(TabsTest, UnderlineNumbersOfTheParts)
{
    // A 40 px caption in a 97 px tab: bar (24.5, h - 6, 48, 2); a caption wider than
    // tw - 8 gets the tab's width. Measured here with the captions that have those widths
    // is not possible, so the rule is checked through its formula on real captions.
    tabs.setSize(300, 28);
    for (const juce::String caption : {"MIX", "A CAPTION MUCH WIDER THAN A TAB"}) {
        // Replaces the selected tab's caption, so the underline has to be worked out from the
        // label at paint time.
        tabs.labels.set(0, caption);
        const float cw = textWidth(font, caption.toRawUTF8()).width;
        const float uw = std::min(cw + 8, 97.0f);
        auto rec = record(tabs);
        EXPECT_EQ(rec.findPath(roundedRectPath({(97 - uw) / 2, 22, uw, 2}, 1)).size(), 1u) << caption;
        // 89 is the tab's 97 px less the 8 px of extra width, the point where the limit takes
        // over.
        if (cw > 89) {
            EXPECT_EQ(uw, 97.0f);
        }
    }
}

TEST_F(TabsTest, AttentionDot)
{
    tabs.setSize(300, 28);
    // Each bit stands for a tab index. Bit 3 has no tab here and must be ignored.
    tabs.dotMask = 0b10 | 0b1000;  // tab 1, and a bit beyond the tabs
    auto rec = record(tabs);
    const float cw = textWidth(font, "MIX").width;
    const float a = font.getAscent();
    // Tab 1 starts at 101 and its middle is 48.5 further; the dot begins 1 px after the caption's
    // end. Vertically the 8 px dot is centred half an ascent above y = 13.
    const juce::Rectangle<float> dot(101 + 48.5f + cw / 2 + 1, 13 - a / 2 - 4, 8, 8);
    const auto dots = rec.findPath(ellipsePath(dot));
    ASSERT_EQ(dots.size(), 1u) << rec.dump();
    EXPECT_EQ(dots[0]->colour(), dark(ui::accent));
    // The Part's example: a 40 px caption and ascent 10.5 put the dot at (170.5, 3.75).
    EXPECT_FLOAT_EQ(101 + 48.5f + 40 / 2.0f + 1, 170.5f);
    EXPECT_FLOAT_EQ(13 - 10.5f / 2 - 4, 3.75f);
    EXPECT_EQ(rec.ofKind(DrawOp::Kind::fillPath).size(), 4u);  // bar, two glows, one dot
}

TEST_F(TabsTest, Clicks)
{
    tabs.setSize(300, 28);
    std::vector<int> picked;
    tabs.onSelect = [&](int i) { picked.push_back(i); };
    // The third tab is still shown but does not accept clicks.
    tabs.enabledCount = 2;
    struct Case {
        juce::Point<float> at;
        int selectedAfter;
    };
    // Tab 0 covers x 0 to 96 and tab 1 covers 101 to 197, so 99 is in neither. The strip is 28 px
    // high, so y = 27 is the last row inside. The one successful click comes last, since it
    // changes the selection for later cases.
    const Case cases[] = {
        {{10, 10}, 0},    // the selected tab: nothing
        {{99, 10}, 0},    // the gap
        {{210, 10}, 0},   // beyond enabledCount
        {{150, -1}, 0},   // above the strip
        {{150, 28}, 0},   // below it
        {{150, 27}, 1},
    };
    for (const auto& c : cases) {
        tabs.mouseDown(mouseAt(tabs, c.at));
        EXPECT_EQ(tabs.selected, c.selectedAfter) << c.at.toString();
    }
    // One callback in total: clicking the tab that is already selected does not report it again.
    EXPECT_EQ(picked, std::vector<int>{1});
    tabs.setEnabled(false);
    // Tab 0 would be a valid new choice, so the unchanged selection is due to the disabled strip.
    tabs.mouseDown(mouseAt(tabs, {10, 10}));
    EXPECT_EQ(tabs.selected, 1);

    // Without tabs there is no valid index, so the selection is -1; painting and clicking must
    // cope with that.
    K6ViewTabs none{juce::StringArray{}};
    none.setSize(100, 20);
    EXPECT_EQ(none.selected, -1);
    EXPECT_TRUE(record(none).ops.empty());
    none.mouseDown(mouseAt(none, {10, 10}));
    EXPECT_EQ(none.selected, -1);
}

// Builds the nesting that the placement numbers rest on: item at (10, 2) in row, row at (20, 40)
// in host. A point of the item is therefore (30, 42) further on in the host, where the label
// lives.
class HoverNameTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        host.setSize(300, 200);
        // This property is how the host is recognised when the search climbs from a component
        // through its parents.
        host.getProperties().set("kv6HoverNameHost", true);
        // addChildComponent() leaves the label hidden; showing it is the job of the calls under
        // test.
        host.addChildComponent(label);
        host.addAndMakeVisible(row);
        row.setBounds(20, 40, 200, 24);
        row.addAndMakeVisible(item);
        item.setBounds(10, 2, 100, 20);
    }
    juce::Component host, row, item;
    K6HoverName label;
    const juce::Font font = makeFont({14.0f, 400, 0.0f});
};

TEST_F(HoverNameTest, ConstructorDefaults)
{
    K6HoverName fresh;
    EXPECT_EQ(fresh.getName(), "Hover name");
    EXPECT_FALSE(fresh.isVisible());
    EXPECT_TRUE(fresh.isAlwaysOnTop());
    EXPECT_EQ(fresh.colour, 0u);
    EXPECT_EQ(fresh.font.getHeight(), 14.0f);
    // Starting from true proves that the constructor switched both off. A label that took the
    // mouse would cover the very item being hovered.
    bool self = true, children = true;
    fresh.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children);
}

TEST_F(HoverNameTest, AttachToMarksTheHostAndAddsTheLabelHidden)
{
    juce::Component page, inner;
    page.addAndMakeVisible(inner);
    // A null label is allowed: the page is marked, but no child is added and the lookup from
    // inside it finds none.
    K6HoverName::attachTo(nullptr, page);  // only marks
    EXPECT_TRUE(page.getProperties()["kv6HoverNameHost"]);
    EXPECT_EQ(page.getNumChildComponents(), 1);
    EXPECT_EQ(hoverNameOf(&inner), nullptr);
    K6HoverName hover;
    K6HoverName::attachTo(&hover, page);
    EXPECT_EQ(hover.getParentComponent(), &page);
    EXPECT_FALSE(hover.isVisible());
    // The lookup starts at a child and climbs to the marked page.
    EXPECT_EQ(hoverNameOf(&inner), &hover);
}

TEST_F(HoverNameTest, PlacementWithAndWithoutAnchor)
{
    const juce::String name = "Snare Top Room 01";
    const int tw = static_cast<int>(std::ceil(textWidth(font, name.toRawUTF8()).width));
    // The item's name area (4, 0, 60, 20) is at (34, 42) in the host.
    findHoverNameHost(&item, {4, 0, 60, 20}, {}, name, font, 0xFFFFFFFF);
    ASSERT_TRUE(label.isVisible());
    const int height = std::max(static_cast<int>(std::ceil(font.getHeight())) + 8, 20);
    // The text starts 6 px inside the box, so the box begins at 34 - 6 = 28 to lay the text over
    // the name. The height is centred on the name area's middle, 42 + 10.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(28, 42 + 10 - height / 2, std::min(292, tw + 12), height));
    EXPECT_EQ(label.text, name);
    EXPECT_EQ(label.target.getComponent(), &item);

    // With an anchor reaching further right, the label reaches it.
    findHoverNameHost(&item, {4, 0, 60, 20}, {0, -2, 180, 24}, "S", font, 0xFF00FF00);
    // The anchor is (30, 40, 180, 24) in the host. The label keeps its left edge at 28, ends at
    // the anchor's right edge of 210, and takes over the anchor's top and height.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(28, 40, 30 + 180 - 28, 24));
    EXPECT_EQ(label.colour, 0xFF00FF00u);

    // Clamped into the host: at least 4 from the left, width at most W - 8.
    findHoverNameHost(&item, {-40, 0, 10, 20}, {}, juce::String::repeatedString("long ", 40), font, 0xFFFFFFFF);
    EXPECT_EQ(label.getX(), 4);
    EXPECT_EQ(label.getWidth(), 292);

    // Empty text, no host or no label: nothing happens.
    label.setVisible(false);
    findHoverNameHost(&item, {4, 0, 60, 20}, {}, "", font, 0xFFFFFFFF);
    EXPECT_FALSE(label.isVisible());
    // No parent carries the mark; the call has to return without doing anything.
    juce::Component lone;
    findHoverNameHost(&lone, {0, 0, 10, 10}, {}, "x", font, 0xFFFFFFFF);
}

TEST_F(HoverNameTest, ShowForAnAnchorWithOrWithoutAClip)
{
    const juce::String name = "Stack \xE2\x80\x94 Maple \xC2\xB7 Brass";
    const int tw = static_cast<int>(std::ceil(textWidth(font, name.toRawUTF8()).width));
    // The anchor (4, 3, 60, 14) of the item is at (34, 45) in the host; no clip.
    K6HoverName::showFor(item, {4, 3, 60, 14}, name, font, 0xFFFFFFFF, {});
    ASSERT_TRUE(label.isVisible());
    // The larger of the anchor's 14 px and the font's height plus 8 px wins.
    const int height = std::max(14, static_cast<int>(std::ceil(font.getHeight())) + 8);
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(28, 45 + 7 - height / 2, tw + 12, height));
    EXPECT_EQ(label.target.getComponent(), &item);
    // A clip reaching further right: the label reaches its right edge, its top and height.
    K6HoverName::showFor(item, {4, 3, 60, 14}, "S", font, 0xFF00FF00, {4, -2, 200, 24});
    // The clip is (34, 40, 200, 24) in the host, so even a one-letter name gives a label that
    // reaches 234.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(28, 40, 34 + 200 - 28, 24));
    EXPECT_EQ(label.colour, 0xFF00FF00u);
    // Kept inside the host: at least 4 from the left, at most W - 8 wide, 4 from the right.
    K6HoverName::showFor(item, {-60, 3, 10, 14}, juce::String::repeatedString("long ", 40), font, 0xFFFFFFFF, {});
    EXPECT_EQ(label.getX(), 4);
    EXPECT_EQ(label.getWidth(), 292);
    // The anchor starts at 280 in the host, where the text would run past the edge. The label is
    // moved left until it ends 4 px before the host's right side.
    K6HoverName::showFor(item, {250, 3, 10, 14}, "Kick", font, 0xFFFFFFFF, {});
    EXPECT_EQ(label.getRight(), 300 - 4);
    // No host: nothing.
    juce::Component lone, child;
    lone.addAndMakeVisible(child);
    // The child has a parent, but no ancestor is marked as a host.
    K6HoverName::showFor(child, {0, 0, 10, 10}, "x", font, 0xFFFFFFFF, {});
}

TEST_F(HoverNameTest, DetachOnHideReparentDeleteAndDismiss)
{
    // One way for the target to stop being shown, with a name for the failure trace.
    struct Case {
        const char* what;
        std::function<void(juce::Component&)> act;
    };
    juce::Component elsewhere;
    const Case cases[] = {
        {"hide", [](juce::Component& c) { c.setVisible(false); }},
        {"re-parent", [&elsewhere](juce::Component& c) { elsewhere.addAndMakeVisible(c); }},
        {"dismiss", [](juce::Component& c) { K6HoverName::dismissFor(&c); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case: the item may be hidden or may sit in the other parent by now.
        row.addAndMakeVisible(item);
        findHoverNameHost(&item, {4, 0, 60, 20}, {}, "Kick In", font, 0xFFFFFFFF);
        ASSERT_TRUE(label.isVisible());
        c.act(item);
        EXPECT_FALSE(label.isVisible());
        // The target must be cleared too, not just the label hidden, so that nothing still points
        // at the old item.
        EXPECT_EQ(label.target.getComponent(), nullptr);
    }

    // Held by pointer so that it can be deleted while the label is showing its name.
    auto doomed = std::make_unique<juce::Component>();
    row.addAndMakeVisible(*doomed);
    doomed->setBounds(0, 0, 50, 20);
    findHoverNameHost(doomed.get(), {0, 0, 50, 20}, {}, "Tom", font, 0xFFFFFFFF);
    ASSERT_TRUE(label.isVisible());
    doomed.reset();
    EXPECT_FALSE(label.isVisible());

    // Dismissing another component leaves the label alone; a visible target changes nothing.
    row.addAndMakeVisible(item);
    juce::Component other;
    row.addAndMakeVisible(other);
    findHoverNameHost(&item, {4, 0, 60, 20}, {}, "Ride", font, 0xFFFFFFFF);
    K6HoverName::dismissFor(&other);
    // Setting a visible item visible again must not be mistaken for hiding it.
    item.setVisible(true);
    EXPECT_TRUE(label.isVisible());
}

TEST_F(HoverNameTest, PaintsABoxAndElidedText)
{
    // 60 px is too narrow for the text below, which forces the shortening.
    label.setBounds(0, 0, 60, 22);
    label.text = "A rather long sample name";
    label.font = font;
    label.colour = 0xFFDCE6F5;
    auto rec = record(label);
    EXPECT_PATH(rec, roundedRectPath({0, 0, 60, 22}, 10));
    ASSERT_FALSE(rec.textRuns().empty());
    EXPECT_TRUE(rec.textRuns().back()->text.endsWith("..."));  // JUCE's ellipsis
    // The same 6 px inset that the placement tests subtract; if one changes, the label's text no
    // longer lies over the item's own.
    EXPECT_NEAR(rec.textRuns().front()->origins.front().x, 6.0f, 0.01f);
}

TEST_F(HoverNameTest, NameTipsFromSourcesAndPropertiesOnly)
{
    K6NameTipWindow window(nullptr, 600);
    EXPECT_EQ(window.getName(), "Name tips");
    // Implements the tip interface directly, with an answer the test can change between lookups.
    struct Segmented : juce::Component, NameTipSource {
        juce::String nameTipAt(juce::Point<int>) override { return answer; }
        juce::String answer;
    } segmented;
    segmented.answer = "Round robin";
    EXPECT_EQ(window.getTipFor(segmented), "Round robin");
    // An empty answer from the source means it has no tip, and the property is used instead.
    segmented.answer = "";
    segmented.getProperties().set("kv6NameTip", "Fallback");
    EXPECT_EQ(window.getTipFor(segmented), "Fallback");

    juce::TextButton plain("B");
    plain.setTooltip("An ordinary tooltip");
    // Ordinary tooltips are ignored, so the same button yields a tip only once the property is
    // set.
    EXPECT_EQ(window.getTipFor(plain), "");
    plain.getProperties().set("kv6NameTip", "Bounce");
    EXPECT_EQ(window.getTipFor(plain), "Bounce");
}

}  // namespace
}  // namespace kv6::test
