// The stack panel's input and look over the scriptable backend: a click picks the slot
// the slot panels edit, a name cut short shows whole under the mouse, the rows and the
// well are laid out and drawn where the layout puts them, and the add action follows
// the stack gate.
#include "ui/edit/view/PageFixture.h"

#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Theme.h"

namespace kv6::test {
namespace {

juce::MouseEvent rowsEvent(juce::Component& c, float x, float y)
{
    return mouseAt(c, {x, y}, juce::ModifierKeys::leftButtonModifier);
}

class StackPanelTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        model().stackingEnabled = [this] { return gate; };
    }
    edit::StackPanel& panel() { return *page->stackPanel; }
    edit::StackPanel::Rows& rows() { return page->stackPanel->rowsView; }
    void slots(int n)
    {
        fake.stacks[1].clear();
        for (int i = 0; i < n; ++i)
            fake.stacks[1].push_back({10 + i, "Kit " + std::to_string(i + 1), nullptr, 100, 0,
                                      static_cast<std::uint64_t>(100 + i)});
        refresh();
    }
    bool gate = true;
};

TEST_F(StackPanelTest, AClickPicksTheSlot)
{
    slots(3);
    ASSERT_EQ(panel().shownSlots.size(), 3u);
    // Rows at a 30 px pitch: y 65 is the third row.
    struct Case {
        const char* what;
        float y;
        int slot;
        std::uint64_t key;
        int channelAfter;
    };
    model().selectedChannel = 3;
    const Case cases[] = {
        {"third row", 65.0f, 12, 102, 0},
        {"first row", 5.0f, 10, 100, 0},
        {"below the last slot", 95.0f, 10, 100, 0},
        {"above the rows", -1.0f, 10, 100, 0},
    };
    for (const auto& c : cases) {
        rows().mouseDown(rowsEvent(rows(), 20.0f, c.y));
        EXPECT_EQ(model().selectedSlot, c.slot) << c.what;
        EXPECT_EQ(model().selectedSlotKey, c.key) << c.what;
        EXPECT_EQ(model().selectedChannel, c.channelAfter) << c.what;
    }
    // A click on the selected slot with its kit unchanged keeps the channel and
    // notifies nothing; another slot resets the channel to 0 and notifies.
    model().selectedChannel = 2;
    const auto changes = model().changeCounter;
    rows().mouseDown(rowsEvent(rows(), 20.0f, 5.0f));
    EXPECT_EQ(model().selectedChannel, 2);
    EXPECT_EQ(model().changeCounter, changes);
    rows().mouseDown(rowsEvent(rows(), 20.0f, 35.0f));
    EXPECT_EQ(model().selectedSlot, 11);
    EXPECT_EQ(model().selectedChannel, 0);
    EXPECT_GT(model().changeCounter, changes);
    // The slot's record comes with it.
    state::LayerBlock block;
    block.dynLo = 17;
    fake.layers[{1, 12}] = block;
    rows().mouseDown(rowsEvent(rows(), 20.0f, 65.0f));
    EXPECT_EQ(model().slotSettings.dynLo, 17);
    // A click on a child (a row's slider) is not a row click.
    auto& slider = *rows().rows[0].level;
    rows().mouseDown(rowsEvent(slider, 2.0f, 2.0f).getEventRelativeTo(&slider));
    EXPECT_EQ(model().selectedSlot, 12);
}

TEST_F(StackPanelTest, LayoutAndWell)
{
    struct Case {
        int slots;
        bool well;
        int viewportTop;
    };
    for (const Case c : {Case{0, false, 26}, Case{3, false, 32}, Case{4, true, 36}}) {
        slots(c.slots);
        panel().setBounds(0, 0, 264, 160);
        EXPECT_EQ(panel().needsWell(), c.well) << c.slots;
        EXPECT_EQ(panel().viewport.getY(), c.viewportTop) << c.slots;
        EXPECT_EQ(panel().viewport.getBottom(), 160 - (c.well ? 4 : 0)) << c.slots;
        EXPECT_EQ(panel().addButton.getBounds(), juce::Rectangle<int>(238, 4, 22, 22));
        EXPECT_EQ(rows().getHeight(), 30 * c.slots);
    }
    // Four slots in 160 px: the viewport is 120 high, the rows 120: no scroll bar; six
    // scroll and give up the bar's 8 px.
    EXPECT_EQ(rows().getWidth(), 256);
    slots(6);
    panel().setBounds(0, 0, 264, 160);
    EXPECT_EQ(rows().getWidth(), 248);
    // A lower row limit asks for the well with fewer slots.
    slots(3);
    panel().rowLimit = 2;
    EXPECT_TRUE(panel().needsWell());
    panel().rowLimit = 3;
    // Each row: remove button 14 wide at w - 22, the slider 72 wide at w - 100, both 22
    // high in the 26 px row; the name from 8 to 6 px before the slider.
    rows().setSize(256, 90);
    for (int i = 0; i < 3; ++i) {
        const auto& row = rows().rows[static_cast<std::size_t>(i)];
        const int y = 30 * i + 4;
        EXPECT_EQ(row.remove->getBounds(), juce::Rectangle<int>(234, y + 2, 14, 22)) << i;
        EXPECT_EQ(row.level->getBounds(), juce::Rectangle<int>(156, y + 2, 72, 22)) << i;
        EXPECT_EQ(row.textBounds, juce::Rectangle<int>(8, y, 142, 26)) << i;
    }
    // Too narrow for both: nothing negative.
    for (const int w : {0, 1, 20, 40}) {
        rows().setSize(w, 90);
        for (const auto& row : rows().rows) {
            EXPECT_GE(row.remove->getWidth(), 0) << w;
            EXPECT_GE(row.level->getWidth(), 0) << w;
            EXPECT_GE(row.textBounds.getWidth(), 0) << w;
        }
    }
}

TEST_F(StackPanelTest, HoverNames)
{
    fake.stacks[1] = {{10, "Short", nullptr, 100, 0, 100},
                      {11, "A very long name of a stacked kit that cannot fit", nullptr, 100, 0, 101}};
    refresh();
    juce::Component host;
    host.getProperties().set("kv6HoverNameHost", true);
    widgets::K6HoverName label;
    host.addChildComponent(label);
    host.setBounds(0, 0, 600, 400);
    host.addAndMakeVisible(panel());
    panel().setBounds(0, 0, 264, 160);
    rows().setSize(256, 60);
    ASSERT_EQ(widgets::hoverNameOf(&rows()), &label);
    // Over the long name's text: the whole name shows; over the short one, or beside
    // the text, it goes.
    rows().mouseMove(rowsEvent(rows(), 20.0f, 45.0f));
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(label.text, "A very long name of a stacked kit that cannot fit");
    rows().mouseMove(rowsEvent(rows(), 20.0f, 15.0f));
    EXPECT_FALSE(label.isVisible());
    rows().mouseEnter(rowsEvent(rows(), 20.0f, 45.0f));
    EXPECT_TRUE(label.isVisible());
    rows().mouseMove(rowsEvent(rows(), 200.0f, 45.0f));
    EXPECT_FALSE(label.isVisible());
    rows().mouseMove(rowsEvent(rows(), 20.0f, 45.0f));
    rows().mouseExit(rowsEvent(rows(), 20.0f, 100.0f));
    EXPECT_FALSE(label.isVisible());
    host.removeChildComponent(&panel());
}

TEST_F(StackPanelTest, Picture)
{
    slots(4);
    rows().mouseDown(rowsEvent(rows(), 20.0f, 35.0f));  // the second slot
    panel().setBounds(0, 0, 264, 160);
    rows().setSize(256, 120);
    const auto& theme = ui::Theme::get();
    juce::Image image(juce::Image::ARGB, 264, 160, true);
    {
        juce::Graphics g(image);
        panel().paint(g);
    }
    // The well below the header, in the inset colour.
    EXPECT_EQ(image.getPixelAt(130, 150).withAlpha(1.0f).toString(), theme.colour(ui::bgInset).withAlpha(1.0f).toString());
    juce::Image rowsImage(juce::Image::ARGB, 256, 120, true);
    {
        juce::Graphics g(rowsImage);
        rows().paint(g);
    }
    // The selected row: the accent bar at its left edge and the soft accent fill; the
    // others the raised fill.
    const auto bar = rowsImage.getPixelAt(1, 47);
    EXPECT_LT(std::abs(bar.getRed() - theme.colour(ui::accent).getRed()), 30) << bar.toString();
    const auto soft = rowsImage.getPixelAt(200, 36);
    const auto raised = rowsImage.getPixelAt(200, 6);
    EXPECT_NE(soft.toString(), raised.toString());
    EXPECT_EQ(raised.withAlpha(1.0f).toString(), theme.colour(ui::bgRaised).withAlpha(1.0f).toString());
}

TEST_F(StackPanelTest, TheGateClosesTheAddAction)
{
    for (const bool open : {true, false}) {
        gate = open;
        fake.log.clear();
        refresh();
        panel().addButton.onClick();
        const bool added = std::find(fake.log.begin(), fake.log.end(), "addStackSlot 1") != fake.log.end();
        EXPECT_EQ(added, open);
        if (!open) {
            EXPECT_FALSE(panel().addButton.isEnabled());
        }
    }
}

}  // namespace
}  // namespace kv6::test
