// The ARA track window's hint on the virtual display (run under xvfb-run): the
// window's picture has the window's size and the hint inside the 24-pixel
// inset, and the X11 frames the room is decided by are read back.
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/StubProcessor.h"
#include "support/WindowShots.h"

#include "ui/editor/AraTrackWindow6.h"

namespace kv6::test {
namespace {

struct ViewProcessor : StubProcessor<>, ara::ProcessorAraExtension {
    ViewProcessor() { bindToARA(nullptr, nullptr, nullptr, true); }
};

class AraTrackWindowDisplay : public WidgetTest {};

TEST_F(AraTrackWindowDisplay, TheHintWindowOnScreen)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    ViewProcessor processor;
    ara::AraDocumentController6 controller;
    ara::AraHostType studio;
    studio.studioOne = true;
    ara::AraTrackWindow6 window(processor, controller, {}, false, studio, ui::nativeWindowOps(), {480, 160});
    window.setTopLeftPosition(40, 40);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }, 5000));

    // Without a window manager the window is a child of the root: no superview.
    EXPECT_EQ(ui::nativeWindowOps().windowSize(window), (ui::FrameSize{480, 160}));
    EXPECT_EQ(ui::nativeWindowOps().superviewSize(window), (ui::FrameSize{-1, -1}));

    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ara-track-window-hint-xvfb.png");
    const juce::Image image = shootShownWindowUntil(window, file, [](const juce::Image& shot) {
        return !inkBounds(shot, shot.getPixelAt(0, 0)).isEmpty();
    });
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 480);
    EXPECT_EQ(image.getHeight(), 160);
    const juce::Rectangle<int> ink = inkBounds(image, image.getPixelAt(0, 0));
    ASSERT_FALSE(ink.isEmpty()) << "the hint is on screen";
    EXPECT_TRUE(image.getBounds().reduced(24).contains(ink)) << ink.toString();
    window.removeFromDesktop();
}

}  // namespace
}  // namespace kv6::test
