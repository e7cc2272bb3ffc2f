// The plug-in's editor as a DAW opens it (run under xvfb-run): the built VST3 loaded
// through JUCE's VST3 hosting, its view embedded in an X window of the host's own on a
// 1600 x 1000 display. It shows the shell on TRIGGER in the dark palette, and none of
// the standalone file buttons: their band is title-bar background. The picture goes
// to the build folder.
#include "HostHarness.h"
#include "support/TestEnv.h"

#include "support/WindowShots.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::hosting {
namespace {

// The fit rule's width on a 1600 x 1000 display without a saved size, over 1480.
constexpr float kScale = 1383.0f / 1480.0f;

juce::Colour darkRole(int role) { return juce::Colour(ui::Theme::darkPalette[static_cast<std::size_t>(role)]); }

TEST(Vst3Editor, OpensWithoutTheFileButtons)
{
    if (!kv6::test::displayGiven())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    XSetErrorHandler(test::xserver::reportXError);
    Host host;
    auto plugin = host.instantiate();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    HostWindow window(*plugin);
    juce::AudioProcessorEditor* view = window.view();
    ASSERT_NE(view, nullptr);
    const juce::String wid = window.id();
    ASSERT_TRUE(wid.isNotEmpty());

#ifdef KV6_SCREENSHOT_DIR
    const juce::File folder(KV6_SCREENSHOT_DIR);
#else
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
#endif
    const juce::File shot = folder.getChildFile("first-screen-vst3-xvfb.png");
    juce::Image image;
    juce::Point<int> at{-1, -1};
    const juce::Colour line = darkRole(ui::border);
    ASSERT_TRUE(pumpUntil([&] {
        image = test::shootWindow(wid, shot);
        at = image.isValid() ? test::findShellWithLine(image, line, kScale, 40) : juce::Point<int>{-1, -1};
        return at.y >= 0;
    }, 20000)) << "the editor never showed its shell; window " << view->getWidth() << " x " << view->getHeight();
    pumpMessages(500);  // the first poll's repaint
    image = test::shootWindow(wid, shot);
    ASSERT_EQ(test::findShellWithLine(image, line, kScale, 40), at);
    folder.getChildFile("first-screen-vst3-xvfb.txt")
        .replaceWithText("view " + juce::String(view->getWidth()) + " x " + juce::String(view->getHeight()) +
                         "\nshell at " + juce::String(at.x) + ", " + juce::String(at.y) + "\n");

    // The view is the editor at its size for this display (the fit rule: 1383 x 860 on
    // 1600 x 1000 without a saved size), the content scaled by width / 1480.
    EXPECT_EQ(view->getWidth(), 1383);
    EXPECT_EQ(view->getHeight(), 860);
    const float s = kScale;
    auto px = [&](int shellX, int shellY) {
        return juce::Point<int>(at.x + juce::roundToInt(shellX * s), at.y + juce::roundToInt(shellY * s));
    };
    // TRIGGER is the page shown: its tab's accent mark.
    int accent = 0;
    for (int y = px(0, 76).y; y < px(0, 116).y; ++y)
        for (int x = px(18, 0).x; x < px(123, 0).x; ++x)
            accent += test::nearColour(image.getPixelAt(x, y), darkRole(ui::accent), 8) ? 1 : 0;
    EXPECT_GT(accent, 0) << "TRIGGER is not the page shown";
    // The band of the file buttons (412..754, 12..44) is title-bar background.
    const juce::Rectangle<int> band(px(412, 12), px(754, 44));
    EXPECT_EQ(test::pixelsOffBackground(image, band, px(400, 0).x), 0) << "file chrome in a plug-in host";
}

}  // namespace
}  // namespace kv6::hosting
