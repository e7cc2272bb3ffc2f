// The first screen a user meets: the built standalone application on a 1600 x 1000
// virtual display (run under xvfb-run) opens at its saved size of 1480 x 920 on the
// TRIGGER page in the dark palette, with its four file buttons in the title bar.
// The picture and the geometry found in it go to the build folder.
#include "WidgetTest.h"
#include "support/TestEnv.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "audio/settings/AppSettings.h"
#include "processor/EditorGeometry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv6::test {
namespace {

// The file buttons' rectangles in shell coordinates.
juce::Point<int> findShell(const juce::Image& image) { return findShellWithLine(image, dark(ui::border)); }

const juce::Rectangle<int> kFileButtons[] = {{412, 12, 133, 32}, {549, 12, 133, 32}, {686, 12, 32, 32}, {722, 12, 32, 32}};

TEST(FirstScreen, StandaloneOpensAtTheSavedSizeOnTrigger)
{
    if (!kv6::test::displayGiven())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    const juce::ScopedJuceInitialiser_GUI juce;
    {
        // The child process shares this process's private XDG folders.
        auto settings = settings::openSettings();
        settings->setValue("ui.window.w", 1480);
        settings->setValue("ui.window.deliberate", 1);
        ASSERT_TRUE(settings->saveIfNeeded());
    }
    const juce::File app(KV6_STANDALONE_APP);
    ASSERT_TRUE(app.existsAsFile()) << app.getFullPathName();
    RunningApp running;
    ASSERT_TRUE(running.start(app));
    const juce::String wid = findAppWindow();
    ASSERT_TRUE(wid.isNotEmpty()) << "no window";

    // The window as soon as the shell shows (a loaded machine paints late: up to 20 s).
    const juce::File shot = dumpFolder().getChildFile("first-screen-standalone-xvfb.png");
    juce::Image image;
    juce::Point<int> at{-1, -1};
    for (int i = 0; i < 100 && at.y < 0; ++i) {
        juce::Thread::sleep(200);
        image = shootWindow(wid, shot);
        at = image.isValid() ? findShell(image) : juce::Point<int>{-1, -1};
    }
    ASSERT_GE(at.y, 0) << "no shell in the window";
    juce::Thread::sleep(500);  // the first poll's repaint
    image = shootWindow(wid, shot);
    ASSERT_EQ(findShell(image), at);
    const auto [winW, winH] = windowGeometry(wid);
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
    juce::File(KV6_SCREENSHOT_DIR)
        .getChildFile("first-screen-standalone-xvfb.txt")
        .replaceWithText("window " + juce::String(winW) + " x " + juce::String(winH) + "\nshell at " +
                         juce::String(at.x) + ", " + juce::String(at.y) + "\n");
#endif

    // 1480 x 920 inside the standalone frame: the title bar's line runs 1480 px and the
    // frame's border below the shell is as wide as the side borders.
    const juce::Colour line = dark(ui::border);
    int right = image.getWidth() - 1;
    while (right > at.x && image.getPixelAt(right, at.y + 75).withAlpha(1.0f) != line)
        --right;
    EXPECT_EQ(right - at.x + 1, 1480) << "client width";
    EXPECT_EQ(winH - at.y - (winW - 1480) / 2, 920) << "client height";

    // TRIGGER is the page shown: its tab's accent mark.
    int accent = 0;
    for (int y = at.y + 76; y < at.y + 116; ++y)
        for (int x = at.x + 18; x < at.x + 18 + 105; ++x)
            accent += image.getPixelAt(x, y).withAlpha(1.0f) == dark(ui::accent) ? 1 : 0;
    EXPECT_GT(accent, 0) << "TRIGGER is not the page shown";

    // Each file button draws inside its rectangle; the gap before the first one is
    // title-bar background.
    for (const auto& r : kFileButtons)
        EXPECT_GT(pixelsOffBackground(image, r.translated(at.x, at.y), at.x + 400), 0) << r.toString();
    EXPECT_EQ(pixelsOffBackground(image, juce::Rectangle<int>(401, 12, 10, 32).translated(at.x, at.y), at.x + 400), 0);
}

}  // namespace
}  // namespace kv6::test
