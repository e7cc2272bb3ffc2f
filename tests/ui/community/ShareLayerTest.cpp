// The share layer: one sheet at a time, deleted before the next appears, a deferred
// close that a later show or close overrides, and every key swallowed.
#include "ui/community/ShareLayer.h"

#include "WidgetTest.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace share_layer_test {

using kv6::ui::community::ShareLayer;

// The tally is held by reference because it must outlive the sheet: a test reads it after the
// layer has deleted the object, when nothing inside the sheet may be touched.
struct CountingSheet : juce::Component {
    explicit CountingSheet(int& liveCount) : live(liveCount)
    {
        ++live;
        setWantsKeyboardFocus(true);
    }
    ~CountingSheet() override { --live; }
    bool keyPressed(const juce::KeyPress&) override
    {
        // Counting and then declining the key means a true result from the layer's keyPressed
        // cannot have come from the sheet.
        ++keys;
        return false;
    }
    int& live;
    int keys = 0;
};

class ShareLayerTest : public WidgetTest {
protected:
    juce::Component editor;
    ShareLayer layer;
    int live = 0;
    int closed = 0;

    void SetUp() override
    {
        WidgetTest::SetUp();
        editor.setSize(800, 600);
        // addChildComponent leaves the layer hidden, unlike addAndMakeVisible, so a later
        // isVisible() of true has to be the work of show().
        editor.addChildComponent(layer);
        layer.setBounds(0, 0, 800, 600);
        layer.onClosed = [this] { ++closed; };
    }
    // Lets every posted call run.
    void settle() { pumpFor(30); }
};

TEST_F(ShareLayerTest, ShowReplacesTheSheetAndNullHidesTheLayer)
{
    // The raw pointer is kept because ownership moves into the layer on the next line. It may be
    // dereferenced only while the layer still holds this sheet.
    auto* first = new CountingSheet(live);
    layer.show(std::unique_ptr<juce::Component>(first));
    EXPECT_TRUE(layer.isVisible());
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(0, 0, 800, 600));
    EXPECT_EQ(layer.holds(), first);

    int liveWhenSecondMade = -1;
    auto second = std::make_unique<CountingSheet>(live);
    // Taken before show(), this proves both sheets exist at once. The drop from 2 to 1 is then
    // checked without pumping messages, so show() must delete the old sheet before it returns.
    liveWhenSecondMade = live;
    layer.show(std::move(second));
    EXPECT_EQ(liveWhenSecondMade, 2);
    EXPECT_EQ(live, 1);  // the first is gone

    layer.show(nullptr);
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(layer.isVisible());
    EXPECT_EQ(layer.holds(), nullptr);
}

TEST_F(ShareLayerTest, AShowAfterCloseSoonKeepsTheNewSheet)
{
    layer.show(std::make_unique<CountingSheet>(live));
    // The close is still pending when the second sheet is shown. Settling afterwards gives it its
    // chance to run, so the checks prove that it was overridden and not merely late.
    layer.closeSoon();
    auto* second = new CountingSheet(live);
    layer.show(std::unique_ptr<juce::Component>(second));
    settle();
    EXPECT_EQ(layer.holds(), second);
    EXPECT_TRUE(layer.isVisible());
    EXPECT_EQ(closed, 0);
}

TEST_F(ShareLayerTest, TwoClosesRunOnClosedOnce)
{
    layer.show(std::make_unique<CountingSheet>(live));
    layer.closeSoon();
    // Both requests are made before any message is pumped, so they have to collapse into one
    // close: closed ends at 1, not 2.
    layer.closeSoon();
    settle();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(layer.isVisible());
}

TEST_F(ShareLayerTest, ACloseFromInsideTheSheetsOwnHandlerIsSafe)
{
    // Its mouseUp asks for the close while it is itself on the call stack. Deleting the sheet
    // right there would destroy the object whose method is still running, which is why the
    // deletion has to wait for a posted call.
    struct SelfClosing : CountingSheet {
        SelfClosing(int& n, ShareLayer& l) : CountingSheet(n), owner(l) {}
        void mouseUp(const juce::MouseEvent&) override { owner.closeSoon(); }
        ShareLayer& owner;
    };
    auto* sheet = new SelfClosing(live, layer);
    layer.show(std::unique_ptr<juce::Component>(sheet));
    sheet->mouseUp(mouseAt(*sheet, {5, 5}));
    EXPECT_EQ(live, 1);  // still there while its handler runs
    settle();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(closed, 1);
}

TEST(ShareLayerLifetime, ACloseOutlivingTheLayerDoesNothing)
{
    // Declared outside the inner scope so that a callback arriving after the layer's death would
    // still write to a living int and show up as a failed count.
    int closed = 0;
    {
        ShareLayer layer;
        layer.onClosed = [&closed] { ++closed; };
        layer.closeSoon();
    }
    pumpFor(30);
    EXPECT_EQ(closed, 0);
}

// The layer consumes every key, so the peer's dispatch stops there and never walks on to
// the editor's own key handling.
TEST_F(ShareLayerTest, TheLayerConsumesEveryKeyAndOnlyAPlainEscapeReachesTheSheet)
{
    auto* sheet = new CountingSheet(live);
    layer.show(std::unique_ptr<juce::Component>(sheet));
    // Shift+Escape and Command+Escape are in the list because a test of the key code alone would
    // take them for a plain Escape and pass them on to the sheet.
    const juce::KeyPress keys[] = {
        juce::KeyPress('a'),
        juce::KeyPress(juce::KeyPress::tabKey),
        juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0),
        juce::KeyPress(juce::KeyPress::spaceKey),
        juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0),
        juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::commandModifier, 0),
    };
    for (const auto& k : keys) EXPECT_TRUE(layer.keyPressed(k)) << k.getTextDescription();
    EXPECT_EQ(sheet->keys, 0);
    // The sheet returns false for this key, yet the layer must still report it as consumed.
    EXPECT_TRUE(layer.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(sheet->keys, 1);
}

}  // namespace share_layer_test
}  // namespace kv6::test
