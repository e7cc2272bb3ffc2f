// What the three sliders share: touch targets, hover and Alt tracking, the value menu's
// items and results, arrow-key brackets, and the thumb painter.
#include "WidgetTest.h"

#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/Painting.h"

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Fixture for all three controls: a visible 400 by 200 parent that wears the widgets' look and
// feel. Tests put their controls on it as locals, so those are gone again before TearDown() runs.
class SliderFamilyTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        parent.setSize(400, 200);
        parent.setVisible(true);  // hit tests only look into visible components
        parent.setLookAndFeel(&lf);
    }
    void TearDown() override
    {
        // The parent lets go of lf while both are alive; JUCE asserts when a look and feel is
        // deleted while components still refer to it.
        parent.setLookAndFeel(nullptr);
        WidgetTest::TearDown();
    }
    // The component that receives a press at a point of the parent.
    juce::Component* hit(juce::Point<int> p) { return parent.getComponentAt(p); }

    // Declared before parent, so it is destroyed after it.
    K6LookAndFeel lf;
    juce::Component parent;
};

TEST_F(SliderFamilyTest, PressesNearASliderReachItRebased)
{
    K6HSlider slider("Level", K6HSlider::Fill::gradient);
    slider.setRange(0.0, 100.0);
    slider.setValue(50.0);
    parent.addAndMakeVisible(slider);
    slider.setBounds(20, 20, 200, 20);
    // The surface is a sibling of the slider, not a child: a child could not receive presses
    // outside the slider's own bounds.
    auto& surface = slider.getTouchTarget().surface();
    EXPECT_EQ(surface.getParentComponent(), &parent);
    // The slider's box grown by 5 px on each side: 20 - 5 = 15 and 200 + 10 = 210 across, 20 + 10
    // = 30 down.
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(15, 15, 210, 30));
    // Last child index means frontmost, so the margin wins over siblings behind it unless the
    // surface declines the point.
    EXPECT_EQ(parent.getIndexOfChildComponent(&surface), parent.getNumChildComponents() - 1);

    EXPECT_EQ(hit({17, 30}), &surface);   // 3 px left of the slider
    // The surface lies in front here too, so this passes because it declines points that the
    // slider covers.
    EXPECT_EQ(hit({40, 30}), &slider);    // inside: the slider itself
    EXPECT_EQ(hit({10, 30}), &parent);    // beyond the 5 px margin

    GestureCount count(slider);
    // Surface (2, 15) is parent (17, 30), which is slider (-3, 10). The press must be rebased by
    // that offset, or it would land at x = 2 of the slider.
    const auto down = mouseAt(surface, {2.0f, 15.0f});
    surface.mouseDown(down);
    surface.mouseUp(down);
    EXPECT_EQ(slider.getValue(), 0.0);  // x = -3 on the slider: the start of the track
    EXPECT_EQ(count.starts, 1);
    EXPECT_EQ(count.ends, 1);

    // The surface follows the slider's moves, visibility and parent.
    slider.setBounds(50, 60, 100, 10);
    // The 5 px margin again, around the new box: 50 - 5, 60 - 5, 100 + 10, 10 + 10.
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(45, 55, 110, 20));
    slider.setVisible(false);
    EXPECT_FALSE(surface.isVisible());
    slider.setVisible(true);
    juce::Component other;
    // Only the slider is added to the new parent; the surface has to leave the old one and follow
    // by itself.
    other.addAndMakeVisible(slider);
    EXPECT_EQ(surface.getParentComponent(), &other);
    EXPECT_EQ(parent.getIndexOfChildComponent(&surface), -1);
}

TEST_F(SliderFamilyTest, TwoSlidersSixPixelsApart)
{
    K6HSlider a("A", K6HSlider::Fill::flat), b("B", K6HSlider::Fill::flat);
    parent.addAndMakeVisible(a);
    parent.addAndMakeVisible(b);
    a.setBounds(20, 20, 100, 20);   // right edge 120
    b.setBounds(126, 20, 100, 20);  // 6 px gap
    auto* sa = &a.getTouchTarget().surface();
    auto* sb = &b.getTouchTarget().surface();
    struct Case {
        int x;
        juce::Component* expected;
    };
    // The surfaces span x 15 to 124 and 121 to 230, so both cover 121 to 124. The nearer slider
    // wins there: 122 is 2 px from A and 4 px from B, 124 is 4 px from A and 2 px from B. 123 is 3
    // px from both.
    const Case cases[] = {{121, sa}, {122, sa}, {123, sa}, {124, sb}, {125, sb}};
    for (const auto& c : cases)
        EXPECT_EQ(hit({c.x, 30}), c.expected) << c.x;
    // The tie at 123 goes to the surface added first, whatever the order of the sliders.
    ASSERT_LT(parent.getIndexOfChildComponent(sa), parent.getIndexOfChildComponent(sb));
}

TEST_F(SliderFamilyTest, OverlappingButtonKeepsItsClicksAndDisabledMarginsDecline)
{
    K6HSlider slider("S", K6HSlider::Fill::flat);
    parent.addAndMakeVisible(slider);
    slider.setBounds(20, 20, 200, 20);
    juce::TextButton button("B");
    parent.addAndMakeVisible(button);
    // The surface ends at x = 225 and the button starts at 222, so they share three columns.
    button.setBounds(222, 10, 30, 40);  // covers part of the right margin
    auto& surface = slider.getTouchTarget().surface();
    surface.toFront(false);  // above the button, so the surface itself has to decline
    EXPECT_EQ(hit({223, 30}), &button);
    // One pixel past the slider's right edge and one short of the button: still margin.
    EXPECT_EQ(hit({221, 30}), &surface);
    EXPECT_EQ(hit({100, 17}), &surface);

    slider.setEnabled(false);
    // A disabled slider gives up its margin, so the press goes to whatever lies behind.
    EXPECT_NE(hit({100, 17}), &surface);
    slider.setEnabled(true);
    parent.setEnabled(false);
    // The slider itself is enabled again, but a JUCE component counts as disabled while its parent
    // is. Surface (85, 2) is the parent's (100, 17), the point that hit above.
    EXPECT_FALSE(surface.hitTest(85, 2));
}

TEST_F(SliderFamilyTest, AltOverAnAllLanesControlShowsTheMarkAndRunsTheHook)
{
    K6Knob knob;
    knob.setSize(40, 40);
    // Opt-in flag: the last part of this test clears it and expects neither mark nor hook.
    knob.allLanesCapable = true;
    int armedCalls = 0;
    knob.onAllLanesArmedChange = [&] { ++armedCalls; };
    // The first of two linked rings in the top right corner. The mark fills a 7.8 px square from x
    // = 30.6 to 38.4, which leaves 1.6 px to the right and top edges of the 40 px knob.
    const juce::Path ring = ellipseOutlinePath({30.6f, 1.6f, 4.68f, 4.68f}, 1.1f);

    knob.mouseMove(mouseAt(knob, {10, 10}, juce::ModifierKeys::altModifier));
    EXPECT_TRUE(knob.allLanesArmed());
    EXPECT_EQ(armedCalls, 1);
    auto marked = record(knob);
    EXPECT_PATH(marked, ring);
    EXPECT_PATH(marked, ellipseOutlinePath({33.72f, 4.72f, 4.68f, 4.68f}, 1.1f));
    // The link runs from one ring's centre to the other's: 30.6 + 2.34 = 32.94 and 33.72 + 2.34 =
    // 36.06.
    EXPECT_PATH(marked, thickLinePath(32.94f, 3.94f, 36.06f, 7.06f, 1.1f));
    // Alpha 0x99 is 153 of 255, or 60 percent.
    EXPECT_EQ(marked.findPath(ring).front()->colour(), dark(ui::accent).withAlpha(static_cast<juce::uint8>(0x99)));

    // Alt can be released or pressed without any mouse movement, so the key callback has to update
    // the state as well as mouseMove().
    knob.modifierKeysChanged(juce::ModifierKeys());
    EXPECT_FALSE(knob.allLanesArmed());
    EXPECT_EQ(armedCalls, 2);
    EXPECT_TRUE(record(knob).findPath(ring).empty());

    knob.modifierKeysChanged(juce::ModifierKeys::altModifier);
    EXPECT_EQ(armedCalls, 3);
    // Leaving with Alt still down runs no hook: the count stays at 3 although allLanesArmed()
    // turns false. Code behind the hook cannot use it as a notice that the mouse has left.
    knob.mouseExit(mouseAt(knob, {50, 50}, juce::ModifierKeys::altModifier));
    EXPECT_FALSE(knob.allLanesArmed());  // still armed, but no longer hovering
    EXPECT_EQ(armedCalls, 3);

    // A control that cannot edit all lanes never shows the mark nor runs the hook.
    knob.allLanesCapable = false;
    knob.mouseMove(mouseAt(knob, {10, 10}, juce::ModifierKeys::altModifier));
    EXPECT_FALSE(knob.allLanesArmed());
    EXPECT_EQ(armedCalls, 3);
}

TEST_F(SliderFamilyTest, ValueMenuItemsAndChoices)
{
    K6Fader fader("Volume");
    fader.setRange(-60.0, 6.0);
    fader.setValue(-6.0);
    fader.unit = "dB";
    parent.addAndMakeVisible(fader);
    fader.setBounds(10, 10, 30, 150);

    struct Case {
        bool resetEnabled;
        bool enabled;
        juce::String resetText;
        bool item1, item2;
    };
    // Typing needs an enabled fader; resetting needs that and a default value. The second case has
    // no default, so its text loses the brackets too.
    const Case cases[] = {
        {true, true, "Reset to default (0)", true, true},
        {false, true, "Reset to default", true, false},
        {true, false, "Reset to default (0)", false, false},
    };
    for (const auto& c : cases) {
        fader.setDoubleClickReturnValue(c.resetEnabled, 0.0);
        fader.setEnabled(c.enabled);
        // The default text comes from the fader's own formatting and carries no unit: "0", not "0
        // dB". An empty string stands for no default.
        const juce::String defaultText = fader.isDoubleClickReturnEnabled() ? fader.valueText(0.0) : "";
        const auto menu = makeSliderValueMenu(fader, defaultText);
        juce::PopupMenu::MenuItemIterator it(menu);
        ASSERT_TRUE(it.next());
        // The text is built with fromUTF8() because a juce::String made from a plain char pointer
        // expects ASCII.
        EXPECT_EQ(it.getItem().text, juce::String::fromUTF8("Type a value\xE2\x80\xA6"));
        EXPECT_EQ(it.getItem().isEnabled, c.item1);
        ASSERT_TRUE(it.next());
        EXPECT_EQ(it.getItem().text, c.resetText);
        EXPECT_EQ(it.getItem().isEnabled, c.item2);
        // Exactly two entries; the iterator would also report a separator.
        EXPECT_FALSE(it.next());
    }
    // The last case left the fader disabled, so both settings are restored before the choices are
    // applied.
    fader.setEnabled(true);
    fader.setDoubleClickReturnValue(true, 0.0);

    GestureCount count(fader);
    // Result 2 resets from -6 to 0 as one complete gesture, with one start, one change and one
    // end.
    applySliderValueMenuChoice(2, fader.valueEntry, fader, "-6", "Volume", "dB", {});
    EXPECT_EQ(fader.getValue(), 0.0);
    EXPECT_EQ(count.starts, 1);
    EXPECT_EQ(count.ends, 1);
    EXPECT_EQ(count.changes, 1);

    // JUCE reports 0 when a menu is dismissed without a choice, so nothing may happen.
    applySliderValueMenuChoice(0, fader.valueEntry, fader, "0", "Volume", "dB", {});
    EXPECT_FALSE(fader.valueEntry.isOpen());
    // Result 1 opens the editor filled with the text passed in. The tooltip states the range and
    // the unit, and opening starts no gesture: the count below is still 1.
    applySliderValueMenuChoice(1, fader.valueEntry, fader, "0", "Volume", "dB", {});
    ASSERT_TRUE(fader.valueEntry.isOpen());
    EXPECT_EQ(fader.valueEntry.getEditor()->getText(), "0");
    EXPECT_EQ(fader.valueEntry.getEditor()->getTooltip(), juce::String::fromUTF8("-60 \xE2\x80\x93 6 dB"));
    EXPECT_EQ(count.starts, 1);
}

TEST_F(SliderFamilyTest, ArrowKeysAreOneGesture)
{
    K6Knob knob;
    // The interval of 1 is what an arrow key adds: 5 becomes 6.
    knob.setRange(0.0, 10.0, 1.0);
    knob.setValue(5.0);
    parent.addAndMakeVisible(knob);
    knob.setBounds(10, 10, 40, 40);
    GestureCount count(knob);
    EXPECT_TRUE(knob.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(knob.getValue(), 6.0);
    EXPECT_EQ(count.starts, 1);
    EXPECT_EQ(count.ends, 1);

    // Shift + Up goes to the base handling unwrapped (which ignores modified keys).
    EXPECT_FALSE(knob.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(count.starts, 1);
    // Other keys are not wrapped either.
    knob.keyPressed(juce::KeyPress('a'));
    EXPECT_EQ(count.starts, 1);
    // A disabled control gets no bracket.
    knob.setEnabled(false);
    knob.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(count.starts, 1);
}

TEST_F(SliderFamilyTest, ValueMenuClickTest)
{
    K6Knob knob;
    EXPECT_TRUE(K6SliderBase::isValueMenuClick(mouseAt(knob, {1, 1}, juce::ModifierKeys::rightButtonModifier)));
    // Ctrl with the left button counts on every platform here, whereas JUCE's own isPopupMenu()
    // accepts it on macOS alone.
    EXPECT_TRUE(K6SliderBase::isValueMenuClick(
        mouseAt(knob, {1, 1}, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier))));
    EXPECT_FALSE(K6SliderBase::isValueMenuClick(mouseAt(knob, {1, 1}, juce::ModifierKeys::leftButtonModifier)));
}

TEST_F(SliderFamilyTest, ThumbRings)
{
    struct Case {
        int themeIndex;
        bool rings;
    };
    // Themes 0 and 2 draw the rings; theme 1 draws the bare thumb.
    for (const auto& c : {Case{0, true}, Case{2, true}, Case{1, false}}) {
        ui::Theme::get().setThemeIndex(c.themeIndex);
        auto rec = recordWith([](juce::Graphics& g) { paintSliderThumb(g, {50.0f, 10.0f}, 14.0f); });
        // Read after the theme switch, because the role's colour depends on the current theme.
        const juce::Colour curve = role(ui::curve);
        EXPECT_PATH(rec, ellipsePath({43, 3, 14, 14}));
        // The thumb is painted last, over the rings.
        EXPECT_EQ(rec.ops.back().colour(), curve);
        EXPECT_EQ(rec.ops.size(), c.rings ? 3u : 1u);
        if (c.rings) {
            // Two 1.5 px strokes that touch: the first covers radius 7 to 8.5 around the 7 px
            // thumb, the second 8.5 to 10.
            EXPECT_PATH(rec, strokedRoundedRectPath({42.25f, 2.25f, 15.5f, 15.5f}, 7.75f, 1.5f));
            EXPECT_PATH(rec, strokedRoundedRectPath({40.75f, 0.75f, 18.5f, 18.5f}, 9.25f, 1.5f));
            EXPECT_EQ(rec.ops[0].colour(), withAlphaTimes(curve, 0.3f));
            EXPECT_EQ(rec.ops[1].colour(), withAlphaTimes(curve, 0.15f));
        }
    }
}

TEST_F(SliderFamilyTest, HotspotBindsAndOpens)
{
    ValueTextHotspot hotspot;
    K6HSlider slider("Decay", K6HSlider::Fill::flat);
    int opened = 0;
    hotspot.bind(&slider, "Decay", [&] { ++opened; });
    EXPECT_EQ(hotspot.getTitle(), "Decay value");
    EXPECT_EQ(hotspot.getName(), "Decay value");
    hotspot.mouseDoubleClick(mouseAt(hotspot, {1, 1}, {}, 2));
    EXPECT_EQ(opened, 1);
    // Binding again replaces both the name and the callback. A null callback must be tolerated:
    // the double click below leaves the count at 1.
    hotspot.bind(&slider, "", nullptr);
    EXPECT_EQ(hotspot.getTitle(), "Value");
    hotspot.mouseDoubleClick(mouseAt(hotspot, {1, 1}, {}, 2));
    EXPECT_EQ(opened, 1);
}

TEST_F(SliderFamilyTest, ConstructionSettings)
{
    K6HSlider h("Pan", K6HSlider::Fill::fromCentre);
    EXPECT_EQ(h.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(h.getTitle(), "Pan");
    EXPECT_EQ(h.getName(), "Pan");
    EXPECT_EQ(h.getTextBoxPosition(), juce::Slider::NoTextBox);
    K6Fader f("Level");
    EXPECT_EQ(f.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_FALSE(f.getSliderSnapsToMousePosition());
    // JUCE takes this as the pixels of drag that cover the whole range, so a larger number means a
    // finer control.
    EXPECT_EQ(f.getMouseDragSensitivity(), 125);
    K6Knob k;
    EXPECT_EQ(k.getTitle(), "K6Knob");
    EXPECT_EQ(k.getMouseDragSensitivity(), 140);
    EXPECT_FALSE(k.getVelocityBasedMode());
    const auto rotary = k.getRotaryParameters();
    // JUCE measures clockwise from twelve o'clock: 1.25 pi is 225 degrees, at the lower left, and
    // 2.75 pi is 495, or 135 after a full turn, at the lower right. The sweep is 270 degrees.
    EXPECT_FLOAT_EQ(rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ(rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
    EXPECT_TRUE(rotary.stopAtEnd);

    // Without a formatter this value shows two decimals; a formatter replaces the whole text,
    // suffix included.
    h.setValue(0.126);
    EXPECT_EQ(h.currentValueText(), "0.13");
    h.valueFormatter = [](double v) { return juce::String(v, 1) + " L"; };
    EXPECT_EQ(h.currentValueText(), "0.1 L");
    k.setRange(-10, 10);
    k.setValue(-2.5);
    // Halves round up, not away from zero: -2.5 gives -2, while 2.5 gives 3.
    EXPECT_EQ(k.currentValueText(), "-2");  // floor(-2.5 + 0.5)
    k.setValue(2.5);
    EXPECT_EQ(k.currentValueText(), "3");
}

}  // namespace
}  // namespace kv6::test
